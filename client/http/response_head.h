// The head of an HTTP response as kiln reads it: the status line and the
// header lines up to the empty line, from any source of lines (the
// connection's input stream, or a buffer in a fuzzer).
#pragma once

#include <string>
#include <vector>

#include "common/text/line_reader.h"

struct THTTPHeader {
  std::string name;
  std::string value;
};

using THTTPHeaders = std::vector<THTTPHeader>;

/// The longest status line or header line that a response may send, and the
/// longest head (those lines together, two bytes counted for each line end).
inline constexpr size_t kHeadLineLimit = 100 * 1024;
inline constexpr size_t kHeadLimit = 300 * 1024;

/// Reads the status line into `status_text`, less a leading "HTTP/1.0 " or
/// "HTTP/1.1 ", and then the header lines up to an empty line or the end of
/// the data into `headers`, in order: the name before the first colon and
/// the value after it, both trimmed of blanks; a line without a colon is a
/// header without a value. False once a line passes kHeadLineLimit or the
/// head kHeadLimit: the head is read no further, and the lines read so far
/// stay where they went.
bool ReadResponseHead(TLineReader& lines, std::string& status_text, THTTPHeaders& headers);
