// Where one real path lies against another, by their text: a real path is
// absolute and ends in no "/" but for the root itself.
#pragma once

#include <string_view>

/// True when the real path `path` is the folder `folder` or lies inside it:
/// "/a/b" lies inside "/a", "/ab" does not, and everything inside "/".
bool PathWithin(std::string_view path, std::string_view folder);

/// True when the real path `path` lies inside the folder `folder` and is
/// not that folder.
bool PathInside(std::string_view path, std::string_view folder);

/// True when one of the real paths lies within the other.
bool PathsOverlap(std::string_view a, std::string_view b);
