// One request as the intake takes it: its fields, its uploaded files, and
// how many fields the cap turned away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/runtime/web_vars.h"

/// One uploaded file of a multipart body, held in memory.
struct TWebUpFile {
  std::string Name;         // field 4 of the part's first header line
  std::string FileName;     // field 6 of that line, as the client sent it
  std::string Data;         // the file's bytes
  std::string ContentType;  // field 2 of the part's second header line
  int32_t Size = 0;         // bytes in Data
};

using TWebUpFiles = std::vector<TWebUpFile>;

/// One request as the intake took it. The intake fills the record it is
/// handed and no global, so that tests and fuzzers need no reset; the
/// runtime's start-up moves the record into RequestVars and UploadedFiles.
struct TRequestRecord {
  TWebVariables Vars;        // the query string's pairs, then the body's fields
  TWebUpFiles Files;         // the file parts of a multipart body
  size_t DroppedFields = 0;  // fields past the cap of field_cap.h: split, counted, not kept
};
