// Small text files opened by name, behind one file per platform, and the
// reading of a whole file or of one of its first two lines.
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

/// Marker returned by FileLine1/FileLine2 when the file cannot be opened.
inline constexpr std::string_view kNotFoundMarker = "-1NF";

/// A line that FileLine1 or FileLine2 read.
struct TFileLine {
  std::string Line;   // the line, or kNotFoundMarker when the file cannot be opened
  int ReadError = 0;  // when reading the opened file failed: the system's error number, else 0
};

/// First line of the file `name` by the line rule, or "-1NF" when the file
/// cannot be opened; a read error on the opened file is told by its number.
TFileLine FileLine1(std::string_view name);
/// Second line of the file `name` by the line rule, or "-1NF"; as FileLine1.
TFileLine FileLine2(std::string_view name);
