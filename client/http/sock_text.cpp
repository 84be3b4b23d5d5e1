#include "client/http/sock_text.h"

#include <algorithm>
#include <array>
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

// The shape alone: 7 to 15 bytes of digits and exactly three dots.
bool HasDottedQuadShape(std::string_view text) {
  if (text.size() < 7 || text.size() > 15) return false;
  int dots = 0;
  for (char c : text) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

// The four groups of a dotted quad, first group first, or nothing when
// `text` is not one (a group empty or above 255).
std::optional<std::array<uint8_t, 4>> DottedQuadGroups(std::string_view text) {
  if (!HasDottedQuadShape(text)) return std::nullopt;
  std::array<uint8_t, 4> groups{};
  size_t group = 0;  // the shape holds exactly three dots: at most 3
  int digits = 0;
  int value = 0;
  for (char c : text) {
    if (c == '.') {
      if (digits == 0) return std::nullopt;
      groups[group++] = static_cast<uint8_t>(value);
      digits = 0;
      value = 0;
    } else {
      ++digits;
      value = value * 10 + (c - '0');
      if (value > 255) return std::nullopt;
    }
  }
  if (digits == 0) return std::nullopt;
  groups[group] = static_cast<uint8_t>(value);
  return groups;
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

bool IsDottedQuad(std::string_view text) { return DottedQuadGroups(text).has_value(); }

void DottedQuadToAddress(std::string_view text, uint8_t address[4]) {
  const std::array<uint8_t, 4> groups = DottedQuadGroups(text).value_or(std::array<uint8_t, 4>{});
  std::copy(groups.begin(), groups.end(), address);
}

TSocketAddress ResolveHost(const std::string& host, uint16_t port, std::string* problem) {
  TSocketAddress result;
  result.Port[0] = static_cast<uint8_t>(port >> 8);
  result.Port[1] = static_cast<uint8_t>(port & 0xFF);
  TSocketFailure failure{TSocketFailureKind::HostNotFound};
  if (HasDottedQuadShape(host)) {
    DottedQuadToAddress(host, result.Address);
  } else if (!LookupHostName(host, result.Address)) {  // leaves 0.0.0.0
    failure = LastLookupFailure();
  }
  const TSocketAddress unresolved;
  if (problem != nullptr && std::equal(result.Address, result.Address + 4, unresolved.Address)) {
    *problem = SocketFailureText(failure);
  }
  return result;
}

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
