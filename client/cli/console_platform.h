// Standard output as each platform writes it, behind one file per
// platform: bytes to a file descriptor on Linux; on Windows bytes to a
// file or pipe, or UTF-8 text to a console.
#pragma once

#include <string>
#include <string_view>

/// How a write to standard output ended.
enum class TOutputWrite { Done, ReaderGone, Failed };

/// The bytes that end a line on standard output.
extern const std::string_view kOutputLineEnd;

/// Looks at what standard output is and sets the console up for UTF-8.
void PrepareStandardOutput();

/// Writes all of `bytes`; on failure says how, and sets `reason` to the
/// system's words for it. A UTF-8 sequence cut at the end of `bytes` is
/// completed by the next call.
TOutputWrite WriteStandardOutput(std::string_view bytes, std::string& reason);
