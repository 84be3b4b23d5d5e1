// The platform half of OpenTextFile, one file per platform; only the text
// file code includes this.
#pragma once

#include <cstdio>
#include <string_view>

/// Opens `name` for OpenTextFile: `mode` is already 'a', 'r' or 'w' and
/// `name` already cut and free of zero bytes. Returns nullptr on failure.
std::FILE* OpenPlatformFile(std::string_view name, char mode);
