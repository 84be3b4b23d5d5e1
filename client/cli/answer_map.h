// The compiler's lines of one answer on their way to the console. Paths in
// them go through the path mappings (TOutputMapper). Free Pascal names some
// files without their folder even with -vb, such as a unit in another folder
// in "util.pas(11) Fatal: There were 1 errors compiling module, stopping";
// such a message line gets the folder of the last "Compiling" line of a file
// of that name in the same answer, when that folder lies under a server
// prefix, and so names the local file as well. A line that names a file
// compiled nowhere in the answer, or in a folder outside the mappings, keeps
// the bare name.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "client/cli/path_map.h"

/// The longest file name the folder memory looks at (a file system's limit).
inline constexpr size_t kMaxBareFileName = 255;
/// The longest path of a "Compiling" line that it keeps (Linux's PATH_MAX).
inline constexpr size_t kMaxCompiledPath = 4096;

/// One answer's mapper: the paths of the line at hand, and the folders of
/// the files compiled so far. A line costs at most its first
/// kMaxBareFileName bytes held back, and the memory grows by one entry of
/// at most kMaxCompiledPath bytes per file name compiled.
struct TAnswerMapper {
  TOutputMapper Paths;
  std::unordered_map<std::string, std::string> CompiledFolders;  // file name -> server folder and its "/"
  std::string Head;              // the line's first bytes, while they may be a bare file name
  bool InHead = true;            // the line's first bytes are still held in Head
  bool MayBeCompiling = true;    // Head is the start of "Compiling "
  bool InCompilingLine = false;  // the line is a "Compiling " line: its path is kept
  std::string CompiledPath;      // that path so far, up to one byte past kMaxCompiledPath
};

/// A mapper for one answer by `mappings` (which must outlive it) and `rules`.
TAnswerMapper NewAnswerMapper(const TPathMappings& mappings, const TPathRules& rules);

/// Appends to `out` the mapped form of `piece`, the next part of a line.
void MapAnswerPiece(TAnswerMapper& mapper, std::string_view piece, std::string& out);

/// Appends what was held back at the line's end, notes the file of a
/// "Compiling" line, and readies the mapper for the next line.
void EndAnswerLine(TAnswerMapper& mapper, std::string& out);
