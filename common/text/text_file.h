// Small text files opened by name, behind one file per platform.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

/// An open file, closed when the holder goes away.
struct TTextFile {
  TTextFile() = default;
  TTextFile(const TTextFile&) = delete;
  TTextFile& operator=(const TTextFile&) = delete;
  ~TTextFile();

  std::FILE* Handle = nullptr;
};

/// Opens `name` (cut to its first 255 bytes) into `file`. Mode 'r' (or 'R')
/// reads an existing file and lets others read it too; 'w' creates or
/// truncates it for writing; 'a' writes at the end of an existing file.
/// Any other mode letter, or any failure to open, returns false.
bool OpenTextFile(TTextFile& file, std::string_view name, char mode);

/// Reads the whole file `name` (opened as by OpenTextFile with 'r') into
/// `content`; false when it cannot be opened or read.
bool ReadWholeFile(std::string_view name, std::string& content);
