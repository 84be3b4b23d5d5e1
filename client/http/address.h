// Where a connection goes: a host text and a port turned into a socket
// address. A dotted quad and an IPv6 address in brackets ("[::1]", as urls
// write it) are read here; any other host goes to the platform's resolver
// for an IPv4 address (one file per platform tells why it had no answer).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "client/http/socket.h"

/// The address of `host` with `port`: a dotted quad is taken as it stands
/// (its groups read as decimal), a host that begins with "[" is an IPv6
/// address between "[" and "]" (see Ipv6TextToAddress), anything else goes
/// to the resolver; 0.0.0.0 when that has no answer, and :: for a bracketed
/// host that is not an IPv6 address. A text shaped like a dotted quad (7 to
/// 15 bytes of digits and exactly three dots) that is not a valid one gives
/// 0.0.0.0 without the resolver, which might read its groups otherwise.
/// With 0.0.0.0, `problem` (if given) receives why in plain words.
TSocketAddress ResolveHost(const std::string& host, uint16_t port, std::string* problem = nullptr);

/// True when `address` is 0.0.0.0 or :: (all zeros): the host was not
/// resolved.
bool IsUnresolved(const TSocketAddress& address);

/// True for 7 to 15 bytes of digits and exactly three dots, whose four
/// groups are each non-empty and at most 255.
bool IsDottedQuad(std::string_view text);

/// Stores the four groups of a dotted quad as address bytes, first group
/// first; stores 0.0.0.0 when `text` is not a dotted quad (IsDottedQuad).
void DottedQuadToAddress(std::string_view text, uint8_t address[4]);

/// Reads an IPv6 address in its text form (without brackets): eight groups
/// of 1 to 4 hex digits separated by ":", where one "::" stands for one or
/// more groups of zeros and the last two groups may be written as a dotted
/// quad ("::ffff:1.2.3.4"); stores its 16 bytes, first group first. False,
/// leaving `address` untouched, for any other text (a zone such as "%eth0"
/// included). Linear in the text.
bool Ipv6TextToAddress(std::string_view text, uint8_t address[16]);

/// Asks the platform resolver for `host`; returns false, leaving `address`
/// untouched, when it has no answer, else stores the first IPv4 address.
bool LookupHostName(const std::string& host, uint8_t address[4]);
/// Why the last LookupHostName had no answer.
TSocketFailure LastLookupFailure();
