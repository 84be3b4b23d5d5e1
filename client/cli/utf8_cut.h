// Where a run of UTF-8 bytes may be cut for a converter that takes whole
// characters only.
#pragma once

#include <cstddef>
#include <string_view>

/// The length of `bytes` less an incomplete UTF-8 sequence at its very end
/// (a lead byte followed by fewer continuation bytes than it announces),
/// so that the rest can wait for its missing bytes. Anything else, valid or
/// not, counts as complete: the converter replaces what is broken.
size_t CompleteUtf8Length(std::string_view bytes);
