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

[[noreturn]] void EndOnStreamError(SocketDirection direction) {
  const int number = LastSocketErrorNumber(direction);
  FlushOutput();
  std::fprintf(stderr, "kiln: connection error while %s (error %d)\n",
               direction == SocketDirection::kReading ? "reading" : "sending", number);
  std::exit(number);
}

void SendAll(const SockTextOut& out, std::string_view data) {
  while (!data.empty()) {
    const long sent = out.tls != nullptr ? TlsSendSome(*out.tls, data.data(), data.size())
                                         : SendSome(out.socket, data.data(), data.size());
    if (sent < 0) EndOnStreamError(SocketDirection::kWriting);
    data.remove_prefix(static_cast<size_t>(sent));
  }
}

void Flush(SockTextOut& out) {
  SendAll(out, out.buffer);
  out.buffer.clear();
}

void Append(SockTextOut& out, std::string_view data) {
  while (!data.empty()) {
    const size_t room = kSockTextBufferSize - out.buffer.size();
    const std::string_view piece = data.substr(0, room);
    out.buffer.append(piece);
    data.remove_prefix(piece.size());
    if (out.buffer.size() == kSockTextBufferSize) Flush(out);
  }
}

// kiln's exit status when the peer stays silent past the idle limit: as for a failed read.
constexpr int kSilentPeerStatus = 100;

// Before a read that would wait: the output so far shows meanwhile, and a
// peer silent past the idle limit ends the program.
void BeforeWaiting(const SockTextIn& in) {
  FlushOutput();
  if (in.idle_seconds <= 0 || WaitForSocketData(in.socket, in.idle_seconds * 1000)) return;
  std::fprintf(stderr, "kiln: no answer from %s for %d seconds\n", in.peer.c_str(), in.idle_seconds);
  std::exit(kSilentPeerStatus);
}

// Only before a read that would wait, and not per line: output shows as it
// arrives, yet data that streams in fast costs no write per line.
long ReceiveSome(const SockTextIn& in, char* buffer, size_t capacity) {
  if (in.tls != nullptr) {
    if (!TlsHasBuffered(*in.tls) && !SocketHasData(in.socket)) BeforeWaiting(in);
    return TlsRecvSome(*in.tls, buffer, capacity);
  }
  const long got = RecvReady(in.socket, buffer, capacity);
  if (got != kRecvWouldWait) return got;
  BeforeWaiting(in);
  return RecvSome(in.socket, buffer, capacity);
}

size_t Receive(const SockTextIn& in, char* buffer, size_t capacity) {
  const long got = ReceiveSome(in, buffer, capacity);
  if (got < 0) EndOnStreamError(SocketDirection::kReading);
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

void SetIdleLimit(SockTextIn& in, int seconds, const std::string& peer) {
  in.idle_seconds = seconds;
  in.peer = peer;
}

SockTextIn::SockTextIn(SocketHandle s, size_t refill_size)
    : socket(s),
      reader([this](char* buffer, size_t capacity) { return Receive(*this, buffer, capacity); },
             refill_size) {}

SockTextOut::SockTextOut(SocketHandle s) : socket(s) { buffer.reserve(kSockTextBufferSize); }

bool IsDottedQuad(std::string_view text) { return DottedQuadGroups(text).has_value(); }

void DottedQuadToAddress(std::string_view text, uint8_t address[4]) {
  const std::array<uint8_t, 4> groups = DottedQuadGroups(text).value_or(std::array<uint8_t, 4>{});
  std::copy(groups.begin(), groups.end(), address);
}

SocketAddress ResolveHost(const std::string& host, uint16_t port, std::string* problem) {
  SocketAddress result;
  result.port[0] = static_cast<uint8_t>(port >> 8);
  result.port[1] = static_cast<uint8_t>(port & 0xFF);
  SocketFailure failure{SocketFailure::kHostNotFound};
  if (HasDottedQuadShape(host)) {
    DottedQuadToAddress(host, result.address);
  } else if (!LookupHostName(host, result.address)) {  // leaves 0.0.0.0
    failure = LastLookupFailure();
  }
  const SocketAddress unresolved;
  if (problem != nullptr && std::equal(result.address, result.address + 4, unresolved.address)) {
    *problem = SocketFailureText(failure);
  }
  return result;
}

bool ConnectStreams(SocketHandle socket, const SocketAddress& address, std::optional<SockTextIn>& in,
                    std::optional<SockTextOut>& out, std::string* problem) {
  if (!ConnectSocket(socket, address)) {
    if (problem != nullptr) *problem = SocketFailureText(LastConnectFailure());
    return false;
  }
  in.emplace(socket);
  out.emplace(socket);
  return true;
}

void SecureStreams(SockTextIn& in, SockTextOut& out, TlsSession& session) {
  in.tls = &session;
  out.tls = &session;
}

void StreamWriteLine(SockTextOut& out, std::string_view text) {
  Append(out, text);
  Append(out, "\r\n");
  Flush(out);
}

std::string StreamReadLine(SockTextIn& in) { return in.reader.ReadLine(); }

bool StreamReadLinePiece(SockTextIn& in, std::string& line) { return in.reader.ReadLinePiece(line); }

bool StreamAtEnd(SockTextIn& in) { return in.reader.AtEnd(); }

void StreamClose(SockTextOut& out) { Flush(out); }
