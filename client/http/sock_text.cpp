#include "client/http/sock_text.h"

#include <cstdio>
#include <cstdlib>

namespace {

void (*OutputFlusher)() = nullptr;

void FlushOutput() {
  if (OutputFlusher != nullptr) OutputFlusher();
}

[[noreturn]] void EndOnStreamError(TSocketDirection direction) {
  const int number = LastSocketErrorNumber(direction);
  FlushOutput();
  std::fprintf(stderr, "kiln: connection error while %s (error %d)\n",
               direction == TSocketDirection::Reading ? "reading" : "sending", number);
  std::exit(number);
}

void SendAll(const TSockTextOut& out, std::string_view data) {
  while (!data.empty()) {
    const long sent = out.Tls != nullptr ? TlsSendSome(*out.Tls, data.data(), data.size())
                                         : SendSome(out.Socket, data.data(), data.size());
    if (sent < 0) EndOnStreamError(TSocketDirection::Writing);
    data.remove_prefix(static_cast<size_t>(sent));
  }
}

void Flush(TSockTextOut& out) {
  SendAll(out, out.Buffer);
  out.Buffer.clear();
}

void Append(TSockTextOut& out, std::string_view data) {
  while (!data.empty()) {
    const size_t room = kSockTextBufferSize - out.Buffer.size();
    const std::string_view piece = data.substr(0, room);
    out.Buffer.append(piece);
    data.remove_prefix(piece.size());
    if (out.Buffer.size() == kSockTextBufferSize) Flush(out);
  }
}

// kiln's exit status when the peer stays silent past the idle limit: as for a failed read.
constexpr int kSilentPeerStatus = 100;

// Before a read that would wait: the output so far shows meanwhile, and a
// peer silent past the idle limit ends the program.
void BeforeWaiting(const TSockTextIn& in) {
  FlushOutput();
  if (in.IdleSeconds <= 0 || WaitForSocketData(in.Socket, in.IdleSeconds * 1000)) return;
  std::fprintf(stderr, "kiln: no answer from %s for %d seconds\n", in.Peer.c_str(), in.IdleSeconds);
  std::exit(kSilentPeerStatus);
}

// Only before a read that would wait, and not per line: output shows as it
// arrives, yet data that streams in fast costs no write per line.
long ReceiveSome(const TSockTextIn& in, char* buffer, size_t capacity) {
  if (in.Tls != nullptr) {
    if (!TlsHasBuffered(*in.Tls) && !SocketHasData(in.Socket)) BeforeWaiting(in);
    return TlsRecvSome(*in.Tls, buffer, capacity);
  }
  const long got = RecvReady(in.Socket, buffer, capacity);
  if (got != kRecvWouldWait) return got;
  BeforeWaiting(in);
  return RecvSome(in.Socket, buffer, capacity);
}

size_t Receive(const TSockTextIn& in, char* buffer, size_t capacity) {
  const long got = ReceiveSome(in, buffer, capacity);
  if (got < 0) EndOnStreamError(TSocketDirection::Reading);
  return static_cast<size_t>(got);
}

}  // namespace

void SetOutputFlusher(void (*flush)()) { OutputFlusher = flush; }

void SetIdleLimit(TSockTextIn& in, int seconds, const std::string& peer) {
  in.IdleSeconds = seconds;
  in.Peer = peer;
}

TSockTextIn::TSockTextIn(TSocketHandle s, size_t refill_size)
    : Socket(s),
      Reader([this](char* buffer, size_t capacity) { return Receive(*this, buffer, capacity); },
             refill_size) {}

TSockTextOut::TSockTextOut(TSocketHandle s) : Socket(s) { Buffer.reserve(kSockTextBufferSize); }

bool ConnectStreams(TSocketHandle socket, const TSocketAddress& address, std::optional<TSockTextIn>& in,
                    std::optional<TSockTextOut>& out, std::string* problem) {
  if (!ConnectSocket(socket, address)) {
    if (problem != nullptr) *problem = SocketFailureText(LastConnectFailure());
    return false;
  }
  in.emplace(socket);
  out.emplace(socket);
  return true;
}

void SecureStreams(TSockTextIn& in, TSockTextOut& out, TTlsSession& session) {
  in.Tls = &session;
  out.Tls = &session;
}

void StreamWriteLine(TSockTextOut& out, std::string_view text) {
  Append(out, text);
  Append(out, "\r\n");
  Flush(out);
}

std::string StreamReadLine(TSockTextIn& in) { return in.Reader.ReadLine(); }

bool StreamReadLinePiece(TSockTextIn& in, std::string& line) { return in.Reader.ReadLinePiece(line); }

bool StreamAtEnd(TSockTextIn& in) { return in.Reader.AtEnd(); }

void StreamClose(TSockTextOut& out) { Flush(out); }
