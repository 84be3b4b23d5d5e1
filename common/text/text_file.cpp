/*
 * Checks the mode letter and the name, hands the opening to the platform's OpenPlatformFile, and
 * reads whole files the same way, with TTextFile closing the handle on every return.
 */
#include "common/text/text_file.h"

#include <algorithm>

#include "common/text/text_file_platform.h"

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
