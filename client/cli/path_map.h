// Path mappings: the sources lie on the server, and the user reaches them
// through a share (Z:\proj\ on Windows, an NFS or sshfs mount on Linux).
// A mapping pairs the local prefix of such a share with the server's prefix
// of the same folder. kiln.cfg holds them on its lines after the second:
//
//   "LOCAL" = "SERVER"
//
// each path between double quotes, a quote inside a path written twice,
// blanks allowed around the "="; a line whose first non-blank byte is not a
// quote is a note and ignored. Compiler arguments that name a local path are
// sent with the server's path, and paths in the compiler's output that start
// with a server prefix are shown with the local one.
//
// A prefix matches only a whole folder name: "/srv/proj" matches
// "/srv/proj/a.pas" and "/srv/proj", never "/srv/project/a.pas". A trailing
// separator on either prefix does not matter: a path that is the prefix
// itself becomes the other prefix without one (a root, whose separator is
// all it holds, as written), followed by the separator the path had. Where
// several match, the longest wins.
#pragma once

#include <string>
#include <string_view>
#include <vector>

/// One mapping, both prefixes as kiln.cfg writes them.
struct TPathMapping {
  std::string Local;
  std::string Server;
};
using TPathMappings = std::vector<TPathMapping>;

/// How local paths are written on a platform; server paths are POSIX.
struct TPathRules {
  bool LocalIgnoresCase;             // the local prefix compares ignoring ASCII case
  std::string_view LocalSeparators;  // the bytes that separate folder names locally
  char LocalSeparator;               // the one a mapped server path gets
  bool LocalDriveLetters;            // a letter and ":" begin a path that is not relative
};

/// Linux: exact comparison, "/" only.
extern const TPathRules kPosixPathRules;
/// Windows: ASCII case ignored, "\" and "/" separate, "\" written.
extern const TPathRules kWindowsPathRules;

/// The rules of the platform kiln runs on (one file per platform).
const TPathRules& LocalPathRules();

/// Reads the mappings from `config`, the whole text of kiln.cfg, lines
/// after the second (by the line rule) whose first non-blank byte is a
/// quote, appending them to `mappings`. False at the first bad one, with
/// `problem` naming its line number and fault.
bool ReadPathMappings(std::string_view config, TPathMappings& mappings, std::string& problem);

/// True when `path` reads as a Windows path, which a Linux server cannot
/// open: an ASCII letter and ":" at its start (a drive), or a "\" anywhere.
bool LooksLikeWindowsPath(std::string_view path);

/// The mapping as kiln.cfg writes it: "LOCAL" = "SERVER".
std::string PathMappingText(const TPathMapping& mapping);

/// `argument` with its local prefix replaced by the server's, and the rest's
/// local separators turned into "/"; the prefix is looked for at the start
/// and after a leading option ("-" and letters, e.g. -FE, -Fu, -o). Any
/// other argument comes back unchanged.
std::string MapArgument(std::string_view argument, const TPathMappings& mappings, const TPathRules& rules);

/// `argument` taken in the folder `current` ("current", a separator unless
/// it ends in one, then `argument`) when `argument` is a relative path (not
/// empty, not an option, not starting with a separator or a drive letter)
/// and `current` lies under a local prefix; else `argument` unchanged.
std::string InMappedCurrentFolder(std::string_view argument, std::string_view current,
                                  const TPathMappings& mappings, const TPathRules& rules);

/// True for the bytes that end a path in the compiler's output, after each
/// of which a path may start: a blank, a tab, "(", ":" and the quotes.
bool IsOutputPathEnd(char c);

/// True when `path`, a path of the compiler's output, begins with a server
/// prefix as a whole folder name: shown, it names a local path.
bool StartsWithServerPrefix(std::string_view path, const TPathMappings& mappings);

/// Maps the paths of one output line that arrives in pieces, holding back
/// at most one server prefix's length (and one byte) at a time: a line of
/// any length costs no more. A path may start at the start of the line and
/// after a blank, "(", ":" or a quote, and ends before the next of them.
struct TOutputMapper {
  const TPathMappings* Mappings = nullptr;
  TPathRules Rules{};
  std::string Held;             // bytes at a path start that may yet begin a server prefix
  bool AtPathStart = true;      // the next byte may start a path
  bool InMappedPath = false;    // inside a mapped path: "/" become the local separator
  bool AfterSeparator = false;  // the mapped path's last byte shown is a separator
  bool HeldDot = false;         // a "." after that separator, held: a "/" next drops both
};

/// A mapper by `mappings` (which must outlive it) and `rules`, at the start of a line.
TOutputMapper NewOutputMapper(const TPathMappings& mappings, const TPathRules& rules);

/// Appends to `out` the mapped form of `piece`, the next part of the line.
void MapOutputPiece(TOutputMapper& mapper, std::string_view piece, std::string& out);

/// Appends what was held back at the line's end and readies the mapper for
/// the next line.
void EndOutputLine(TOutputMapper& mapper, std::string& out);
