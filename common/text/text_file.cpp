#include "common/text/text_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "common/text/line_reader.h"
#include "common/text/text_file_platform.h"

namespace {

// Reads lines of one opened file; a read error ends the data, keeping the
// system's error number (never 0) in `read_error`.
TLineReader FileLineReader(std::FILE* file, int& read_error) {
  return TLineReader(
      [file, &read_error](char* buffer, size_t capacity) {
        const size_t got = std::fread(buffer, 1, capacity, file);
        if (got == 0 && std::ferror(file)) read_error = errno != 0 ? errno : EXIT_FAILURE;
        return got;
      },
      4096);
}

// The `index`-th line (from 0) of the file `name`, or the not-found marker.
TFileLine FileLine(std::string_view name, int index) {
  TTextFile file;
  if (!OpenTextFile(file, name, 'r')) return {std::string(kNotFoundMarker)};
  TFileLine result;
  TLineReader reader = FileLineReader(file.Handle, result.ReadError);
  result.Line = reader.ReadLine();
  for (int i = 0; i < index && result.ReadError == 0; ++i) result.Line = reader.ReadLine();
  return result;
}

}  // namespace

TTextFile::~TTextFile() {
  if (Handle != nullptr) std::fclose(Handle);
}

bool OpenTextFile(TTextFile& file, std::string_view name, char mode) {
  constexpr size_t kMaxNameBytes = 255;
  if (mode >= 'A' && mode <= 'Z') mode = static_cast<char>(mode + ('a' - 'A'));
  if (mode != 'a' && mode != 'r' && mode != 'w') return false;
  name = name.substr(0, std::min(name.size(), kMaxNameBytes));
  // A name holding a zero byte cannot name any file the platform knows.
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  std::FILE* opened = OpenPlatformFile(name, mode);
  if (opened == nullptr) return false;
  // The old handle is closed only after the new one is open, so a failed open leaves `file` as it
  // was.
  if (file.Handle != nullptr) std::fclose(file.Handle);
  file.Handle = opened;
  return true;
}

bool ReadWholeFile(std::string_view name, std::string& content) {
  TTextFile file;
  if (!OpenTextFile(file, name, 'r')) return false;
  content.clear();
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.Handle)) > 0) content.append(buffer, got);
  // fread returns 0 at the end of the file and on an error alike; after an error `content` holds
  // the bytes read so far.
  return std::ferror(file.Handle) == 0;
}

TFileLine FileLine1(std::string_view name) { return FileLine(name, 0); }

TFileLine FileLine2(std::string_view name) { return FileLine(name, 1); }
