/*
 * Turns the command line into the three globals that describe a compile: where to send it and what
 * to pass on. ParseArguments picks one of two routes. Two "==" arguments give the target directly,
 * and the compiler arguments then stay as typed; with neither marked, ReadConfigFile supplies
 * target and mappings, and the compiler arguments are rewritten through them. An empty optional
 * means go on, while a TKilnStop ends the attempt, so the globals are meaningful only after
 * ParseArguments has returned empty.
 */
#include "client/cli/args.h"

#include <algorithm>
#include <optional>

#include "client/cli/console.h"
#include "client/cli/exe_path.h"
#include "client/cli/path_map.h"
#include "common/text/text_file.h"
#include "common/wire/compile_form.h"

std::string Domain;
std::string ServerPath;
TStrArray CompilerArgs;

namespace {

constexpr std::string_view kMarker = "==";

bool IsMarked(std::string_view arg) { return arg.starts_with(kMarker); }

// No separator is added here, so the folder from DirOfPath has to end in one.
std::string ConfigFilePath() { return DirOfPath(ExecutablePath()) + "kiln.cfg"; }

// Notepad writes these at the start of a file saved as "UTF-8 with BOM" or
// as "Unicode"; the first is no part of the domain, the second leaves every
// other byte zero.
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
bool StartsWithUtf16Mark(std::string_view text) {
  return text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF");
}

TKilnStop UsageProblem(std::string problem) { return {TStopKind::UsageProblem, std::move(problem)}; }

TKilnStop ConfigNotFound() {
  return UsageProblem(
      "The kiln.cfg file was not found. Config file not required if two special \"==\" params "
      "are used.");
}

// The mappings belong to the server that kiln.cfg names: read in its form only.
std::optional<TKilnStop> ReadConfigMappings(std::string_view config) {
  std::string problem;
  if (!ReadPathMappings(config, PathMappings, problem)) return UsageProblem(std::move(problem));
  return std::nullopt;
}

// The file to compile may be named in the current folder, which the server
// knows only by its mapped name.
void MapCompilerArgs() {
  const TPathRules& rules = LocalPathRules();
  // The first argument is placed in the current folder before the loop below, because MapArgument
  // then has to see the full name to translate it.
  if (!CompilerArgs.empty()) {
    CompilerArgs[0] = InMappedCurrentFolder(CompilerArgs[0], CurrentFolder(), PathMappings, rules);
  }
  for (std::string& arg : CompilerArgs) arg = MapArgument(arg, PathMappings, rules);
}

// One more argument defeats the match: "--help prog.pas" is parsed as an ordinary compile.
bool IsSoleArgument(const TStrArray& args, std::string_view option) {
  return args.size() == 1 && args[0] == option;
}

}  // namespace

void ShowBanner() { WriteLine("kiln " KILN_VERSION " - compile on a remote web server"); }

bool IsVersionRequest(const TStrArray& args) { return IsSoleArgument(args, "--version"); }

void ShowVersion() { WriteLine("kiln " KILN_VERSION); }

void ShowUsage(std::string_view problem) {
  if (!problem.empty()) {
    WriteLine("Command problem: ");
    WriteLine("  " + std::string(problem));
    WriteLine("");
  }
  static constexpr std::string_view kUsage[] = {
      "Program usage: ",
      "  kiln ==example.com ==kilnservpath fpcparams",
      "Example:",
      "  kiln ==example.com ==/cgi-bin/kiln/kilnserv prog.pas -CX -XX -Xs",
      "",
      "The == prefix is used on the first two params.",
      "",
      "You can skip the first two params if you use an kiln.cfg file",
      "that has text on line1 and line2:",
      "  domain name",
      "  kilnserv path",
      "The optional kiln.cfg file should be placed in the kiln.exe directory.",
  };
  for (std::string_view line : kUsage) WriteLine(line);
}

std::optional<TKilnStop> ParseArguments(const TStrArray& args) {
  if (args.empty() || IsSoleArgument(args, "--help")) return TKilnStop{TStopKind::Usage};
  int counted = 0;
  std::string* targets[] = {&Domain, &ServerPath};
  // Position decides the target: a marked second argument goes to ServerPath even when the first
  // is unmarked. That lone mark leaves counted at 1 and is refused below, though the global has
  // already been changed.
  for (size_t i = 0; i < 2 && i < args.size(); ++i) {
    if (!IsMarked(args[i])) continue;
    *targets[i] = ReplaceText(args[i], kMarker, "", TReplaceFlags::None);
    ++counted;
  }
  if (counted == 1) return UsageProblem("must specify two \"==\" prefixed params or use kiln.cfg file.");
  if (counted == 2) {
    CollectCompilerArgs(args, 3);
    return std::nullopt;
  }
  if (std::optional<TKilnStop> stop = ReadConfigFile()) return stop;
  CollectCompilerArgs(args, 1);
  // Needs both earlier steps: the mappings from kiln.cfg and the collected arguments.
  MapCompilerArgs();
  return std::nullopt;
}

std::optional<TKilnStop> ReadConfigFile() {
  const std::string path = ConfigFilePath();
  TFileLine line1 = FileLine1(path);
  if (line1.ReadError != 0) return TKilnStop{TStopKind::ReadFailed, "", "", line1.ReadError};
  TFileLine line2 = FileLine2(path);
  if (line2.ReadError != 0) return TKilnStop{TStopKind::ReadFailed, "", "", line2.ReadError};
  // A missing file or line shows up as this marker in Line, not as a ReadError, hence the separate
  // test after the error checks.
  if (line1.Line == kNotFoundMarker || line2.Line == kNotFoundMarker) return ConfigNotFound();
  std::string config;
  if (!ReadWholeFile(path, config)) return ConfigNotFound();
  if (StartsWithUtf16Mark(config))
    return UsageProblem("kiln.cfg is saved as UTF-16: save it as UTF-8 or ANSI");
  if (config.starts_with(kUtf8Mark)) line1.Line.erase(0, kUtf8Mark.size());
  if (std::optional<TKilnStop> stop = ReadConfigMappings(config)) return stop;
  // Assigned only after every check has passed, so a refused kiln.cfg leaves both globals as they
  // were.
  Domain = std::move(line1.Line);
  ServerPath = std::move(line2.Line);
  WriteLine("Using config file kiln.cfg");
  return std::nullopt;
}

void CollectCompilerArgs(const TStrArray& args, size_t first) {
  const size_t from = first - 1;
  // With first = 3 and four arguments, from is 2 and the last two are kept. The min keeps the
  // start within the list, giving an empty result when first lies past the end.
  CompilerArgs.assign(args.begin() + static_cast<std::ptrdiff_t>(std::min(from, args.size())), args.end());
}

void ShowSettings() {
  WriteLine("Domain: " + Domain);
  WriteLine("CGI kilnserv path: " + ServerPath);
  WriteLine("Compiler program: " + std::string(kClientCompiler));
  for (const TPathMapping& mapping : PathMappings) WriteLine("Path mapping: " + PathMappingText(mapping));
}
