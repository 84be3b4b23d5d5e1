#include "client/http/sock_text.h"

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void EndOnStreamError(SocketDirection direction) {
  const int number = LastSocketErrorNumber(direction);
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

size_t Receive(const SockTextIn& in, char* buffer, size_t capacity) {
  const long got = in.tls != nullptr ? TlsRecvSome(*in.tls, buffer, capacity)
                                     : RecvSome(in.socket, buffer, capacity);
  if (got < 0) EndOnStreamError(SocketDirection::kReading);
  return static_cast<size_t>(got);
}

}  // namespace

SockTextIn::SockTextIn(SocketHandle s)
    : socket(s),
      reader([this](char* buffer, size_t capacity) { return Receive(*this, buffer, capacity); },
             kSockTextBufferSize) {}

SockTextOut::SockTextOut(SocketHandle s) : socket(s) { buffer.reserve(kSockTextBufferSize); }

bool IsDottedQuad(std::string_view text) {
  if (text.size() < 7 || text.size() > 15) return false;
  int dots = 0;
  int group_digits = 0;
  int group_value = 0;
  for (char c : text) {
    if (c == '.') {
      if (group_digits == 0) return false;
      ++dots;
      group_digits = 0;
      group_value = 0;
    } else if (c >= '0' && c <= '9') {
      ++group_digits;
      group_value = group_value * 10 + (c - '0');
      if (group_value > 255) return false;
    } else {
      return false;
    }
  }
  return dots == 3 && group_digits > 0;
}

void DottedQuadToAddress(std::string_view text, uint8_t address[4]) {
  int group = 0;
  int value = 0;
  for (char c : text) {
    if (c == '.') {
      address[group++] = static_cast<uint8_t>(value);
      value = 0;
    } else {
      value = value * 10 + (c - '0');
    }
  }
  address[group] = static_cast<uint8_t>(value);
}

SocketAddress ResolveHost(const std::string& host, uint16_t port) {
  SocketAddress result;
  result.port[0] = static_cast<uint8_t>(port >> 8);
  result.port[1] = static_cast<uint8_t>(port & 0xFF);
  if (IsDottedQuad(host)) {
    DottedQuadToAddress(host, result.address);
  } else {
    LookupHostName(host, result.address);  // leaves 0.0.0.0 when it has no answer
  }
  return result;
}

bool ConnectStreams(SocketHandle socket, const SocketAddress& address,
                    std::optional<SockTextIn>& in, std::optional<SockTextOut>& out) {
  if (!ConnectSocket(socket, address)) return false;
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

bool StreamAtEnd(SockTextIn& in) { return in.reader.AtEnd(); }

void StreamClose(SockTextOut& out) { Flush(out); }
