#include "client/cli/path_map.h"

#include <algorithm>
#include <optional>

#include "common/text/line_reader.h"

const TPathRules kPosixPathRules = {false, "/", '/', false};
const TPathRules kWindowsPathRules = {true, "\\/", '\\', true};

namespace {

constexpr char kQuote = '"';
constexpr char kServerSeparator = '/';
constexpr size_t kFirstMappingLine = 3;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void SkipBlanks(std::string_view line, size_t& pos) {
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
}

// Reads a quoted path at `pos` into `path`; a doubled quote stands for one.
// Returns the fault, or nothing.
std::optional<std::string> ReadQuotedPath(std::string_view line, size_t& pos, std::string_view which,
                                          std::string& path) {
  if (pos >= line.size() || line[pos] != kQuote)
    return "the " + std::string(which) + " path must start with a quote";
  for (++pos; pos < line.size(); ++pos) {
    if (line[pos] != kQuote) {
      path += line[pos];
    } else if (pos + 1 < line.size() && line[pos + 1] == kQuote) {
      path += kQuote;
      ++pos;
    } else {
      ++pos;
      if (path.empty()) return "the " + std::string(which) + " path is empty";
      return std::nullopt;
    }
  }
  return "the " + std::string(which) + " path has no closing quote";
}

// The fault of a mapping line, or nothing; `mapping` is set when there is none.
std::optional<std::string> ParseMappingLine(std::string_view line, TPathMapping& mapping) {
  size_t pos = 0;
  SkipBlanks(line, pos);
  if (auto fault = ReadQuotedPath(line, pos, "local", mapping.Local)) return fault;
  SkipBlanks(line, pos);
  if (pos >= line.size() || line[pos] != '=') return std::string("\"=\" must follow the local path");
  ++pos;
  SkipBlanks(line, pos);
  if (auto fault = ReadQuotedPath(line, pos, "server", mapping.Server)) return fault;
  SkipBlanks(line, pos);
  if (pos < line.size()) return std::string("nothing may follow the server path");
  return std::nullopt;
}

// Stored kiln.cfg files hold notes below the target: only a line that
// starts like a mapping is read as one.
bool IsNoteLine(std::string_view line) {
  size_t pos = 0;
  SkipBlanks(line, pos);
  return pos == line.size() || line[pos] != kQuote;
}

bool IsLocalSeparator(char c, const TPathRules& rules) {
  return rules.LocalSeparators.find(c) != std::string_view::npos;
}

// `prefix` without its trailing separators: what a path must begin with.
std::string_view PrefixCore(std::string_view prefix, std::string_view separators) {
  while (!prefix.empty() && separators.find(prefix.back()) != std::string_view::npos) prefix.remove_suffix(1);
  return prefix;
}

std::string_view LocalCore(const TPathMapping& mapping, const TPathRules& rules) {
  return PrefixCore(mapping.Local, rules.LocalSeparators);
}

std::string_view ServerCore(const TPathMapping& mapping) {
  return PrefixCore(mapping.Server, std::string_view(&kServerSeparator, 1));
}

char FoldAsciiCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Any local separator stands for any other: Windows takes "Z:/proj" for "Z:\proj".
bool SameLocalByte(char a, char b, const TPathRules& rules) {
  if (IsLocalSeparator(a, rules)) return IsLocalSeparator(b, rules);
  return rules.LocalIgnoresCase ? FoldAsciiCase(a) == FoldAsciiCase(b) : a == b;
}

bool StartsWithLocal(std::string_view path, std::string_view core, const TPathRules& rules) {
  if (path.size() < core.size()) return false;
  for (size_t i = 0; i < core.size(); ++i) {
    if (!SameLocalByte(path[i], core[i], rules)) return false;
  }
  return true;
}

// The longest mapping whose local prefix begins `path` as a whole folder name.
const TPathMapping* LocalMatch(std::string_view path, const TPathMappings& mappings,
                               const TPathRules& rules) {
  const TPathMapping* best = nullptr;
  for (const TPathMapping& mapping : mappings) {
    const std::string_view core = LocalCore(mapping, rules);
    if (!StartsWithLocal(path, core, rules)) continue;
    if (path.size() > core.size() && !IsLocalSeparator(path[core.size()], rules)) continue;
    if (best == nullptr || core.size() > LocalCore(*best, rules).size()) best = &mapping;
  }
  return best;
}

// True for a path (not empty) named from a root or a drive, not from the
// current folder.
bool IsRootedPath(std::string_view path, const TPathRules& rules) {
  if (IsLocalSeparator(path[0], rules)) return true;
  return rules.LocalDriveLetters && path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == ':';
}

// What a path that is the prefix itself becomes: the prefix without its
// trailing separators, unless that leaves nothing (a root).
std::string_view WholePrefix(std::string_view core, std::string_view written) {
  return core.empty() ? written : core;
}

// The server's form of `path` when it starts with a local prefix.
std::optional<std::string> MapLocalPath(std::string_view path, const TPathMappings& mappings,
                                        const TPathRules& rules) {
  const TPathMapping* mapping = path.empty() ? nullptr : LocalMatch(path, mappings, rules);
  if (mapping == nullptr) return std::nullopt;
  const std::string_view rest = path.substr(LocalCore(*mapping, rules).size());
  if (rest.empty()) return std::string(WholePrefix(ServerCore(*mapping), mapping->Server));
  std::string mapped(ServerCore(*mapping));
  for (const char c : rest) mapped += IsLocalSeparator(c, rules) ? kServerSeparator : c;
  return mapped;
}

std::string QuotedPath(std::string_view path) {
  std::string quoted(1, kQuote);
  for (const char c : path) {
    if (c == kQuote) quoted += kQuote;  // written twice
    quoted += c;
  }
  quoted += kQuote;
  return quoted;
}

// True while `held` may still grow into a longer server prefix than it holds.
bool MayBeginServerPrefix(const TOutputMapper& mapper) {
  return std::any_of(mapper.Mappings->begin(), mapper.Mappings->end(), [&](const TPathMapping& mapping) {
    const std::string_view core = ServerCore(mapping);
    return mapper.Held.size() <= core.size() && core.starts_with(mapper.Held);
  });
}

// The longest mapping whose server prefix begins `path` as a whole folder
// name; `ended` says that the path ends right after `path`.
const TPathMapping* ServerMatch(std::string_view path, bool ended, const TPathMappings& mappings) {
  const TPathMapping* best = nullptr;
  for (const TPathMapping& mapping : mappings) {
    const std::string_view core = ServerCore(mapping);
    if (!path.starts_with(core)) continue;
    if (path.size() > core.size() ? path[core.size()] != kServerSeparator : !ended) continue;
    if (best == nullptr || core.size() > ServerCore(*best).size()) best = &mapping;
  }
  return best;
}

// The held "." of a mapped path, when what follows shows that it was no "./".
void ReleaseDot(TOutputMapper& mapper, std::string& out) {
  if (mapper.HeldDot) out += '.';
  mapper.HeldDot = false;
}

// One byte of a mapped path in its local form. A "./" after a separator
// (lazbuild's compiler names a project's units so) is dropped: the local
// file is the same, and an editor's matcher sees a plain path.
void AppendLocalByte(TOutputMapper& mapper, char c, std::string& out) {
  if (mapper.HeldDot && c == kServerSeparator) {
    mapper.HeldDot = false;
    return;
  }
  ReleaseDot(mapper, out);
  if (mapper.AfterSeparator && c == '.') {
    mapper.HeldDot = true;
    mapper.AfterSeparator = false;
    return;
  }
  mapper.AfterSeparator = c == kServerSeparator;
  out += mapper.AfterSeparator ? mapper.Rules.LocalSeparator : c;
}

void AppendLocalForm(TOutputMapper& mapper, std::string_view rest, std::string& out) {
  for (const char c : rest) AppendLocalByte(mapper, c, out);
}

// Decides on the bytes held at a path start: mapped when they begin with a
// server prefix, else passed on as they came.
void ReleaseHeld(TOutputMapper& mapper, bool ended, std::string& out) {
  if (mapper.Held.empty()) return;
  const TPathMapping* mapping = ServerMatch(mapper.Held, ended, *mapper.Mappings);
  if (mapping == nullptr) {
    out += mapper.Held;
  } else {
    const std::string_view rest = std::string_view(mapper.Held).substr(ServerCore(*mapping).size());
    const std::string_view local = LocalCore(*mapping, mapper.Rules);
    out += rest.empty() ? WholePrefix(local, mapping->Local) : local;
    mapper.AfterSeparator = !out.empty() && out.back() == mapper.Rules.LocalSeparator;
    AppendLocalForm(mapper, rest, out);
    mapper.InMappedPath = !ended;
  }
  mapper.Held.clear();
  mapper.AtPathStart = false;
}

void MapOutputByte(TOutputMapper& mapper, char c, std::string& out) {
  if (IsOutputPathEnd(c)) {
    ReleaseHeld(mapper, true, out);
    ReleaseDot(mapper, out);
    out += c;
    mapper.InMappedPath = false;
    mapper.AtPathStart = true;
  } else if (mapper.InMappedPath) {
    AppendLocalForm(mapper, std::string_view(&c, 1), out);
  } else if (!mapper.AtPathStart) {
    out += c;
  } else {
    mapper.Held += c;
    if (!MayBeginServerPrefix(mapper)) ReleaseHeld(mapper, false, out);
  }
}

}  // namespace

bool ReadPathMappings(std::string_view config, TPathMappings& mappings, std::string& problem) {
  TLineReader reader = LinesOfText(config, 4096);
  for (size_t number = 1; !reader.AtEnd(); ++number) {
    const std::string line = reader.ReadLine();
    if (number < kFirstMappingLine || IsNoteLine(line)) continue;
    TPathMapping mapping;
    if (const std::optional<std::string> fault = ParseMappingLine(line, mapping)) {
      problem = "kiln.cfg line " + std::to_string(number) + ": " + *fault +
                ". A path mapping reads \"LOCAL\" = \"SERVER\", a quote inside a path written twice.";
      return false;
    }
    mappings.push_back(std::move(mapping));
  }
  return true;
}

bool IsOutputPathEnd(char c) { return IsBlank(c) || c == '(' || c == ':' || c == kQuote || c == '\''; }

bool StartsWithServerPrefix(std::string_view path, const TPathMappings& mappings) {
  return ServerMatch(path, true, mappings) != nullptr;
}

bool LooksLikeWindowsPath(std::string_view path) {
  const bool drive = path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == ':';
  return drive || path.find('\\') != std::string_view::npos;
}

std::string PathMappingText(const TPathMapping& mapping) {
  return QuotedPath(mapping.Local) + " = " + QuotedPath(mapping.Server);
}

std::string MapArgument(std::string_view argument, const TPathMappings& mappings, const TPathRules& rules) {
  if (std::optional<std::string> mapped = MapLocalPath(argument, mappings, rules)) return *mapped;
  if (!argument.starts_with('-')) return std::string(argument);
  // The option's letters may run into the path (-FuZ:\units): try each end.
  for (size_t end = 1; end < argument.size() && IsAsciiLetter(argument[end]); ++end) {
    if (std::optional<std::string> mapped = MapLocalPath(argument.substr(end + 1), mappings, rules)) {
      return std::string(argument.substr(0, end + 1)) + *mapped;
    }
  }
  return std::string(argument);
}

std::string InMappedCurrentFolder(std::string_view argument, std::string_view current,
                                  const TPathMappings& mappings, const TPathRules& rules) {
  if (argument.empty() || argument.starts_with('-') || IsRootedPath(argument, rules) || current.empty() ||
      LocalMatch(current, mappings, rules) == nullptr) {
    return std::string(argument);
  }
  std::string path(current);
  if (!IsLocalSeparator(path.back(), rules)) path += rules.LocalSeparator;
  return path + std::string(argument);
}

TOutputMapper NewOutputMapper(const TPathMappings& mappings, const TPathRules& rules) {
  TOutputMapper mapper;
  mapper.Mappings = &mappings;
  mapper.Rules = rules;
  return mapper;
}

void MapOutputPiece(TOutputMapper& mapper, std::string_view piece, std::string& out) {
  for (const char c : piece) MapOutputByte(mapper, c, out);
}

void EndOutputLine(TOutputMapper& mapper, std::string& out) {
  ReleaseHeld(mapper, true, out);
  ReleaseDot(mapper, out);
  mapper.AtPathStart = true;
  mapper.InMappedPath = false;
}
