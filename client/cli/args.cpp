#include "client/cli/args.h"

#include <algorithm>
#include <optional>

#include "client/cli/config_location.h"
#include "client/cli/console.h"
#include "client/cli/exe_path.h"
#include "client/cli/path_map.h"
#include "common/text/text_file.h"

namespace {

constexpr std::string_view kMarker = "==";

bool IsMarked(std::string_view arg) { return arg.starts_with(kMarker); }

// Notepad writes these at the start of a file saved as "UTF-8 with BOM" or
// as "Unicode"; the first is no part of the domain, the second leaves every
// other byte zero.
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
bool StartsWithUtf16Mark(std::string_view text) {
  return text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF");
}

void ChooseCompilerProgram(const TClientSettings& settings, TKilnCommand& command) {
  const TStrArray& args = command.CompilerArgs;
  command.CompilerProgram = ChooseCompiler(args.empty() ? "" : args[0], settings.Compiler);
}

TKilnStop UsageProblem(std::string problem) { return {TStopKind::UsageProblem, std::move(problem)}; }

// Names each place looked at: a kiln.cfg beside another copy of kiln, or
// in another folder, is the usual cause.
TKilnStop ConfigNotFound(const TStrArray& paths) {
  std::string problem =
      "The kiln.cfg file was not found. Config file not required if two special \"==\" params "
      "are used.";
  for (const std::string& path : paths) problem += "\nLooked for: " + path;
  return UsageProblem(std::move(problem));
}

// The mappings belong to the server that kiln.cfg names: read in its form only.
std::optional<TKilnStop> ReadConfigMappings(std::string_view config, TPathMappings& mappings) {
  std::string problem;
  if (!ReadPathMappings(config, mappings, problem)) return UsageProblem(std::move(problem));
  return std::nullopt;
}

// Takes the target and the mappings from the kiln.cfg at `path`, whose
// lines 1 and 2 have been read; `shown` is what "Using config file" names.
std::optional<TKilnStop> TakeConfigFile(const std::string& path, std::string_view shown,
                                        const TFileLine& line1, const TFileLine& line2,
                                        const TStrArray& paths, TKilnCommand& command) {
  std::string config;
  if (!ReadWholeFile(path, config)) return ConfigNotFound(paths);
  if (StartsWithUtf16Mark(config))
    return UsageProblem("kiln.cfg is saved as UTF-16: save it as UTF-8 or ANSI");
  if (std::optional<TKilnStop> stop = ReadConfigMappings(config, command.PathMappings)) return stop;
  TConfigTarget target = ConfigTarget(line1.Line, line2.Line);
  command.Domain = std::move(target.Domain);
  command.ServerPath = std::move(target.ServerPath);
  command.ConfigFileUsed = path;
  WriteLine("Using config file " + std::string(shown));
  return std::nullopt;
}

// The file to compile may be named in the current folder, which the server
// knows only by its mapped name.
void MapCompilerArgs(TKilnCommand& command) {
  const TPathRules& rules = LocalPathRules();
  const TPathMappings& mappings = command.PathMappings;
  TStrArray& args = command.CompilerArgs;
  if (!args.empty()) args[0] = InMappedCurrentFolder(args[0], CurrentFolder(), mappings, rules);
  for (std::string& arg : args) arg = MapArgument(arg, mappings, rules);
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
    for (const std::string& line : SplitText(problem, "\n")) WriteLine("  " + line);
    WriteLine("");
  }
  // One screen with the banner: at most 24 lines, each shorter than the 80
  // columns at which a console would wrap it.
  static constexpr std::string_view kUsageHead[] = {
      "Program usage: ",
      "  kiln ==example.com ==kilnservpath fpcparams",
      "Example:",
      "  kiln ==example.com ==/cgi-bin/kiln/kilnserv prog.pas -CX -XX -Xs",
      "",
      "The == prefix is used on the first two params. The domain may hold a port",
      "and https:// (example.com:8080, https://example.com, IPv6 as [::1]:8080).",
      "",
      "You can skip the first two params if you use a kiln.cfg file",
      "that has text on line1 and line2:",
      "  domain name",
      "  kilnserv path",
      "Further lines such as \"Z:\\proj\\\" = \"/srv/kiln/src/proj/\" map a share's paths.",
  };
  static constexpr std::string_view kUsageTail[] = {
      "",
      "Environment: KILN_CA_FILE (a PEM file of roots to trust), KILN_NETRC (logins),",
      "KILN_TIMEOUT (seconds of silence), KILN_STREAM=off (the answer at the end),",
      "KILN_COMPILER (the compiler to name; fpc, or lazbuild for a .lpi project).",
      "Exit status: 0 success, 1-255 the compiler's (255 refused), 2 usage problem,",
      "3 no connection, 4 answer not 200 or busy, 100/101 connection or output broke.",
  };
  for (std::string_view line : kUsageHead) WriteLine(line);
  WriteLine(ConfigPlaceLine());
  for (std::string_view line : kUsageTail) WriteLine(line);
}

std::optional<TKilnStop> ParseArguments(const TStrArray& args, const TClientSettings& settings,
                                        TKilnCommand& command) {
  if (args.empty() || IsSoleArgument(args, "--help")) return TKilnStop{TStopKind::Usage};
  int counted = 0;
  std::string* targets[] = {&command.Domain, &command.ServerPath};
  for (size_t i = 0; i < 2 && i < args.size(); ++i) {
    if (!IsMarked(args[i])) continue;
    *targets[i] = ReplaceText(args[i], kMarker, "", TReplaceFlags::None);
    ++counted;
  }
  if (counted == 1) return UsageProblem("must specify two \"==\" prefixed params or use kiln.cfg file.");
  if (counted == 2) {
    command.CompilerArgs = CollectCompilerArgs(args, 3);
  } else {
    if (std::optional<TKilnStop> stop = ReadConfigFile(command)) return stop;
    command.CompilerArgs = CollectCompilerArgs(args, 1);
    MapCompilerArgs(command);
  }
  ChooseCompilerProgram(settings, command);
  return std::nullopt;
}

std::optional<TKilnStop> ReadConfigFile(TKilnCommand& command) {
  const TStrArray paths = ConfigFilePaths();
  for (size_t i = 0; i < paths.size(); ++i) {
    const TFileLine line1 = FileLine1(paths[i]);
    if (line1.ReadError != 0) return TKilnStop{TStopKind::ReadFailed, "", "", line1.ReadError};
    const TFileLine line2 = FileLine2(paths[i]);
    if (line2.ReadError != 0) return TKilnStop{TStopKind::ReadFailed, "", "", line2.ReadError};
    if (line1.Line == kNotFoundMarker || line2.Line == kNotFoundMarker) continue;
    // The one beside kiln is named as it always was; another by its path.
    return TakeConfigFile(paths[i], i == 0 ? "kiln.cfg" : paths[i], line1, line2, paths, command);
  }
  return ConfigNotFound(paths);
}

TConfigTarget ConfigTarget(std::string_view line1, std::string_view line2) {
  if (line1.starts_with(kUtf8Mark)) line1.remove_prefix(kUtf8Mark.size());
  return {TrimBlanks(line1), TrimBlanks(line2)};
}

std::string ChooseCompiler(std::string_view first_arg, std::string_view setting) {
  if (!setting.empty()) return std::string(setting);
  const bool lazarus_project =
      first_arg.size() >= kLazarusProjectEnding.size() &&
      EqualsIgnoringAsciiCase(first_arg.substr(first_arg.size() - kLazarusProjectEnding.size()),
                              kLazarusProjectEnding);
  return std::string(lazarus_project ? kLazarusCompiler : kClientCompiler);
}

TStrArray CollectCompilerArgs(const TStrArray& args, size_t first) {
  const size_t from = first - 1;
  return TStrArray(args.begin() + static_cast<std::ptrdiff_t>(std::min(from, args.size())), args.end());
}

void ShowSettings(const TKilnCommand& command) {
  WriteLine("Domain: " + command.Domain);
  WriteLine("CGI kilnserv path: " + command.ServerPath);
  WriteLine("Compiler program: " + command.CompilerProgram);
  for (const TPathMapping& mapping : command.PathMappings) {
    WriteLine("Path mapping: " + PathMappingText(mapping));
  }
}
