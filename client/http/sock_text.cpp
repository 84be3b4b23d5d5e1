#include "client/http/sock_text.h"

#include <string>

namespace {

void (*OutputFlusher)() = nullptr;

void FlushOutput() {
  if (OutputFlusher != nullptr) OutputFlusher();
}

// The failure of the last send or recv, told before anything else can
// change the system's error number.
TStreamFailure SocketStreamFailure(TSocketDirection direction) {
  const int number = LastSocketErrorNumber(direction);
  return {number, std::string("connection error while ") +
                      (direction == TSocketDirection::Reading ? "reading" : "sending") + " (error " +
                      std::to_string(number) + ")"};
}

void SendAll(TSockTextOut& out, std::string_view data) {
  while (!out.Failure && !data.empty()) {
    const long sent = out.Tls != nullptr ? TlsSendSome(*out.Tls, data.data(), data.size())
                                         : SendSome(out.Socket, data.data(), data.size());
    if (sent < 0) {
      out.Failure = SocketStreamFailure(TSocketDirection::Writing);
      return;
    }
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

// The error number of a peer silent past the idle limit: as for a failed read.
constexpr int kSilentPeerNumber = 100;

// Before a read that would wait: the output so far shows meanwhile. False,
// with the failure kept, when the peer stays silent past the idle limit.
bool BeforeWaiting(TSockTextIn& in) {
  FlushOutput();
  if (in.IdleSeconds <= 0 || WaitForSocketData(in.Socket, in.IdleSeconds * 1000)) return true;
  in.Failure = TStreamFailure{
      kSilentPeerNumber, "no answer from " + in.Peer + " for " + std::to_string(in.IdleSeconds) + " seconds"};
  return false;
}

// Only before a read that would wait, and not per line: output shows as it
// arrives, yet data that streams in fast costs no write per line.
long ReceiveSome(TSockTextIn& in, char* buffer, size_t capacity) {
  if (in.Tls != nullptr) {
    if (!TlsHasBuffered(*in.Tls) && !SocketHasData(in.Socket) && !BeforeWaiting(in)) return -1;
    return TlsRecvSome(*in.Tls, buffer, capacity);
  }
  const long got = RecvReady(in.Socket, buffer, capacity);
  if (got != kRecvWouldWait) return got;
  if (!BeforeWaiting(in)) return -1;
  return RecvSome(in.Socket, buffer, capacity);
}

// What a refill of the reader gets: nothing once the stream has failed.
size_t Receive(TSockTextIn& in, char* buffer, size_t capacity) {
  const long got = ReceiveSome(in, buffer, capacity);
  if (got >= 0) return static_cast<size_t>(got);
  if (!in.Failure) in.Failure = SocketStreamFailure(TSocketDirection::Reading);
  return 0;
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

void StreamCarryAnyByte(TSockTextIn& in) { in.Reader.CarryAnyByte(); }

bool StreamAtEnd(TSockTextIn& in) { return in.Reader.AtEnd(); }

void StreamClose(TSockTextOut& out) { Flush(out); }
