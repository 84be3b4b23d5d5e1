// What the fuzz targets share: a check that ends the run where a property fails, and the input
// taken apart at its separators.
#pragma once

#include <cstdlib>
#include <string_view>

/// Ends the run, a crash to the fuzzer, when `holds` is false.
inline void Check(bool holds) {
  if (!holds) std::abort();
}

/// The part of `input` before its first `separator` (all of it when there is none); that part
/// and the separator are taken off `input`.
inline std::string_view TakeUntil(std::string_view& input, char separator) {
  const size_t end = input.find(separator);
  const std::string_view part = input.substr(0, end);
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return part;
}
