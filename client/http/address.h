// Where a connection goes: a host text and a port turned into an IPv4
// socket address. A dotted quad is read here; any other host goes to the
// platform's resolver (one file per platform tells why it had no answer).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "client/http/socket.h"

/// The address of `host` with `port`: a dotted quad is taken as it stands
/// (its groups read as decimal), anything else goes to the resolver;
/// 0.0.0.0 when that has no answer. A text shaped like a dotted quad (7 to
/// 15 bytes of digits and exactly three dots) that is not a valid one gives
/// 0.0.0.0 without the resolver, which might read its groups otherwise.
/// With 0.0.0.0, `problem` (if given) receives why in plain words.
TSocketAddress ResolveHost(const std::string& host, uint16_t port, std::string* problem = nullptr);

/// True when `address` is 0.0.0.0: the host was not resolved.
bool IsUnresolved(const TSocketAddress& address);

/// True for 7 to 15 bytes of digits and exactly three dots, whose four
/// groups are each non-empty and at most 255.
bool IsDottedQuad(std::string_view text);

/// Stores the four groups of a dotted quad as address bytes, first group
/// first; stores 0.0.0.0 when `text` is not a dotted quad (IsDottedQuad).
void DottedQuadToAddress(std::string_view text, uint8_t address[4]);

/// Asks the platform resolver for `host`; returns false, leaving `address`
/// untouched, when it has no answer, else stores the first IPv4 address.
bool LookupHostName(const std::string& host, uint8_t address[4]);
/// Why the last LookupHostName had no answer.
TSocketFailure LastLookupFailure();
