#include "client/cli/answer_map.h"

namespace {

// How Free Pascal begins the line of each unit or program it starts on.
constexpr std::string_view kCompilingWord = "Compiling ";
constexpr char kServerSeparator = '/';

// Hands the held first bytes on to the path mapper as they came.
void ReleaseHead(TAnswerMapper& mapper, std::string& out) {
  MapOutputPiece(mapper.Paths, mapper.Head, out);
  mapper.Head.clear();
  mapper.InHead = false;
}

// At the "(" after a bare name at the line's start: the name with the
// folder of its last "Compiling" line, mapped, when there is one.
bool TakeBareName(TAnswerMapper& mapper, std::string& out) {
  const std::string name = mapper.Head.substr(0, mapper.Head.size() - 1);
  const auto found = mapper.CompiledFolders.find(name);
  if (name.empty() || found == mapper.CompiledFolders.end()) return false;
  MapOutputPiece(mapper.Paths, found->second, out);
  ReleaseHead(mapper, out);
  return true;
}

// One byte of the line's first bytes, held until it is known whether they
// begin a "Compiling" line, a message line that names a bare file, or
// neither.
void TakeHeadByte(TAnswerMapper& mapper, char c, std::string& out) {
  mapper.Head += c;
  const size_t size = mapper.Head.size();
  mapper.MayBeCompiling =
      mapper.MayBeCompiling && size <= kCompilingWord.size() && kCompilingWord[size - 1] == c;
  if (mapper.MayBeCompiling) {
    if (size < kCompilingWord.size()) return;
    mapper.InCompilingLine = true;
    ReleaseHead(mapper, out);
  } else if (c == '(') {
    if (!TakeBareName(mapper, out)) ReleaseHead(mapper, out);
  } else if (c == kServerSeparator || IsOutputPathEnd(c) || size > kMaxBareFileName) {
    ReleaseHead(mapper, out);
  }
}

// Keeps the folder of the file a "Compiling" line names, when it lies under
// a server prefix; a later line of that name in another folder replaces it.
void NoteCompiledFile(TAnswerMapper& mapper) {
  const std::string_view path = mapper.CompiledPath;
  if (path.size() > kMaxCompiledPath) return;
  const size_t slash = path.rfind(kServerSeparator);
  const std::string name(path.substr(slash == std::string_view::npos ? 0 : slash + 1));
  if (name.empty()) return;
  const std::string_view folder = path.substr(0, slash == std::string_view::npos ? 0 : slash + 1);
  if (!folder.empty() && StartsWithServerPrefix(folder, *mapper.Paths.Mappings)) {
    mapper.CompiledFolders[name] = std::string(folder);
  } else {
    mapper.CompiledFolders.erase(name);
  }
}

}  // namespace

TAnswerMapper NewAnswerMapper(const TPathMappings& mappings, const TPathRules& rules) {
  TAnswerMapper mapper;
  mapper.Paths = NewOutputMapper(mappings, rules);
  return mapper;
}

void MapAnswerPiece(TAnswerMapper& mapper, std::string_view piece, std::string& out) {
  size_t used = 0;
  while (mapper.InHead && used < piece.size()) TakeHeadByte(mapper, piece[used++], out);
  const std::string_view rest = piece.substr(used);
  if (mapper.InCompilingLine && mapper.CompiledPath.size() <= kMaxCompiledPath) {
    mapper.CompiledPath.append(rest.substr(0, kMaxCompiledPath + 1 - mapper.CompiledPath.size()));
  }
  MapOutputPiece(mapper.Paths, rest, out);
}

void EndAnswerLine(TAnswerMapper& mapper, std::string& out) {
  if (mapper.InHead) ReleaseHead(mapper, out);
  if (mapper.InCompilingLine) NoteCompiledFile(mapper);
  EndOutputLine(mapper.Paths, out);
  mapper.InHead = true;
  mapper.MayBeCompiling = true;
  mapper.InCompilingLine = false;
  mapper.CompiledPath.clear();
}
