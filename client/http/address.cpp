#include "client/http/address.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

#include "common/text/text.h"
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

constexpr size_t kIpv6Groups = 8;

// Appends the 16-bit groups of `part` (separated by ":", none when it is
// empty) to `groups`; its last piece may be a dotted quad, two groups, when
// `may_end_in_quad`. False for a piece that is not 1 to 4 hex digits, and as
// soon as there are more than eight groups.
bool AppendIpv6Groups(std::string_view part, bool may_end_in_quad, std::vector<uint16_t>& groups) {
  if (part.empty()) return true;
  for (size_t from = 0;;) {
    const size_t colon = part.find(':', from);
    const bool last = colon == std::string_view::npos;
    const std::string_view piece = part.substr(from, last ? std::string_view::npos : colon - from);
    if (last && may_end_in_quad && piece.find('.') != std::string_view::npos) {
      const std::optional<std::array<uint8_t, 4>> quad = DottedQuadGroups(piece);
      if (!quad) return false;
      groups.push_back(static_cast<uint16_t>((*quad)[0] << 8 | (*quad)[1]));
      groups.push_back(static_cast<uint16_t>((*quad)[2] << 8 | (*quad)[3]));
      return groups.size() <= kIpv6Groups;
    }
    if (piece.empty() || piece.size() > 4) return false;
    int value = 0;
    for (char c : piece) {
      const int digit = HexDigitValue(c);
      if (digit < 0) return false;
      value = value * 16 + digit;
    }
    groups.push_back(static_cast<uint16_t>(value));
    if (groups.size() > kIpv6Groups) return false;
    if (last) return true;
    from = colon + 1;
  }
}

// An IPv6 address as urls write it: "[", the address, "]".
std::string_view BracketedAddress(std::string_view host) {
  if (host.size() < 2 || host.front() != '[' || host.back() != ']') return std::string_view();
  return host.substr(1, host.size() - 2);
}

}  // namespace

bool Ipv6TextToAddress(std::string_view text, uint8_t address[16]) {
  std::vector<uint16_t> groups;  // those before the gap, then all eight
  std::vector<uint16_t> tail;
  const size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (!AppendIpv6Groups(text, true, groups) || groups.size() != kIpv6Groups) return false;
  } else {
    const std::string_view after = text.substr(gap + 2);
    if (after.find("::") != std::string_view::npos) return false;  // one gap only
    if (!AppendIpv6Groups(text.substr(0, gap), false, groups) || !AppendIpv6Groups(after, true, tail) ||
        groups.size() + tail.size() >= kIpv6Groups) {
      return false;
    }
  }
  groups.resize(kIpv6Groups - tail.size(), 0);
  groups.insert(groups.end(), tail.begin(), tail.end());
  for (size_t i = 0; i < kIpv6Groups; ++i) {
    address[2 * i] = static_cast<uint8_t>(groups[i] >> 8);
    address[2 * i + 1] = static_cast<uint8_t>(groups[i] & 0xFF);
  }
  return true;
}

bool IsDottedQuad(std::string_view text) { return DottedQuadGroups(text).has_value(); }

void DottedQuadToAddress(std::string_view text, uint8_t address[4]) {
  const std::array<uint8_t, 4> groups = DottedQuadGroups(text).value_or(std::array<uint8_t, 4>{});
  std::copy(groups.begin(), groups.end(), address);
}

bool IsUnresolved(const TSocketAddress& address) {
  return std::all_of(std::begin(address.Address), std::end(address.Address),
                     [](uint8_t b) { return b == 0; });
}

TSocketAddress ResolveHost(const std::string& host, uint16_t port, std::string* problem) {
  TSocketAddress result;
  result.Port[0] = static_cast<uint8_t>(port >> 8);
  result.Port[1] = static_cast<uint8_t>(port & 0xFF);
  TSocketFailure failure{TSocketFailureKind::HostNotFound};
  if (host.starts_with('[')) {
    // No name starts so: the resolver is not asked, and what is not an
    // address stays all zeros.
    result.Family = TAddressFamily::IPv6;
    Ipv6TextToAddress(BracketedAddress(host), result.Address);
  } else if (HasDottedQuadShape(host)) {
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
