#include "client/http/address.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "socket_system.h"

namespace {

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
      // Checking after each digit keeps `value` small however long the group: for "256" it goes 2,
      // 25, 256 and stops. Leading zeros do not mean octal, so "010" is 10.
      if (value > 255) return std::nullopt;
    }
  }
  if (digits == 0) return std::nullopt;
  groups[group] = static_cast<uint8_t>(value);
  return groups;
}

}  // namespace

bool IsDottedQuad(std::string_view text) { return DottedQuadGroups(text).has_value(); }

void DottedQuadToAddress(std::string_view text, uint8_t address[4]) {
  const std::array<uint8_t, 4> groups = DottedQuadGroups(text).value_or(std::array<uint8_t, 4>{});
  std::copy(groups.begin(), groups.end(), address);
}

bool IsUnresolved(const TSocketAddress& address) {
  const TSocketAddress unresolved;
  return std::equal(address.Address, address.Address + 4, unresolved.Address);
}

TSocketAddress ResolveHost(const std::string& host, uint16_t port, std::string* problem) {
  TSocketAddress result;
  // Network order, high byte first: port 8080 is 0x1F90 and is stored as 0x1F, 0x90.
  result.Port[0] = static_cast<uint8_t>(port >> 8);
  result.Port[1] = static_cast<uint8_t>(port & 0xFF);
  TSocketFailure failure{TSocketFailureKind::HostNotFound};
  if (HasDottedQuadShape(host)) {
    DottedQuadToAddress(host, result.Address);
  } else if (!LookupHostName(host, result.Address)) {  // leaves 0.0.0.0
    failure = LastLookupFailure();
  }
  if (problem != nullptr && IsUnresolved(result)) *problem = SocketFailureText(failure);
  return result;
}

bool LookupHostName(const std::string& host, uint8_t address[4]) {
  const hostent* entry = gethostbyname(host.c_str());
  // The AF_INET check guarantees that the entry holds 4-byte addresses, as the copy below needs.
  if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_addr_list[0] == nullptr) {
    return false;
  }
  // Copied at once, because gethostbyname returns storage that a later call may overwrite.
  std::memcpy(address, entry->h_addr_list[0], 4);
  return true;
}
