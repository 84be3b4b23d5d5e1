// One request as the intake takes it: its fields, its uploaded files, and
// how many fields the cap turned away.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// One uploaded file of a multipart body, held in memory.
struct TWebUpFile {
  std::string Name;         // field 4 of the part's first header line
  std::string FileName;     // field 6 of that line, as the client sent it
  std::string Data;         // the file's bytes
  std::string ContentType;  // field 2 of the part's second header line
  int32_t Size = 0;         // bytes in Data
};

using TWebUpFiles = std::vector<TWebUpFile>;
