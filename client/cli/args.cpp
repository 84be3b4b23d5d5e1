#include "client/cli/args.h"

#include <algorithm>
#include <cstdlib>

#include "client/cli/console.h"
#include "client/cli/exe_path.h"
#include "client/cli/exit_status.h"
#include "client/cli/path_map.h"
#include "common/text/text_file.h"
#include "common/wire/compile_form.h"

std::string Domain;
std::string ServerPath;
TStrArray CompilerArgs;

namespace {

constexpr std::string_view kMarker = "==";

bool IsMarked(std::string_view arg) { return arg.starts_with(kMarker); }

std::string ConfigFilePath() { return DirOfPath(ExecutablePath()) + "kiln.cfg"; }

// Notepad writes these at the start of a file saved as "UTF-8 with BOM" or
// as "Unicode"; the first is no part of the domain, the second leaves every
// other byte zero.
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
bool StartsWithUtf16Mark(std::string_view text) {
  return text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF");
}

[[noreturn]] void ShowConfigNotFound() {
  ShowUsage(
      "The kiln.cfg file was not found. Config file not required if two special \"==\" params "
      "are used.");
}

// The mappings belong to the server that kiln.cfg names: read in its form only.
void ReadConfigMappings(std::string_view config) {
  std::string problem;
  if (!ReadPathMappings(config, PathMappings, problem)) ShowUsage(problem);
}

// The file to compile may be named in the current folder, which the server
// knows only by its mapped name.
void MapCompilerArgs() {
  const TPathRules& rules = LocalPathRules();
  if (!CompilerArgs.empty()) {
    CompilerArgs[0] = InMappedCurrentFolder(CompilerArgs[0], CurrentFolder(), PathMappings, rules);
  }
  for (std::string& arg : CompilerArgs) arg = MapArgument(arg, PathMappings, rules);
}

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
  std::exit(problem.empty() ? ExitCode(TKilnExitStatus::Success) : ExitCode(TKilnExitStatus::UsageProblem));
}

void ParseArguments(const TStrArray& args) {
  if (args.empty() || IsSoleArgument(args, "--help")) ShowUsage("");
  int counted = 0;
  std::string* targets[] = {&Domain, &ServerPath};
  for (size_t i = 0; i < 2 && i < args.size(); ++i) {
    if (!IsMarked(args[i])) continue;
    *targets[i] = ReplaceText(args[i], kMarker, "", TReplaceFlags::None);
    ++counted;
  }
  if (counted == 1) ShowUsage("must specify two \"==\" prefixed params or use kiln.cfg file.");
  if (counted == 2) {
    CollectCompilerArgs(args, 3);
    return;
  }
  ReadConfigFile();
  CollectCompilerArgs(args, 1);
  MapCompilerArgs();
}

void ReadConfigFile() {
  const std::string path = ConfigFilePath();
  std::string line1 = FileLine1(path);
  std::string line2 = FileLine2(path);
  if (line1 == kNotFoundMarker || line2 == kNotFoundMarker) ShowConfigNotFound();
  std::string config;
  if (!ReadWholeFile(path, config)) ShowConfigNotFound();
  if (StartsWithUtf16Mark(config)) ShowUsage("kiln.cfg is saved as UTF-16: save it as UTF-8 or ANSI");
  if (config.starts_with(kUtf8Mark)) line1.erase(0, kUtf8Mark.size());
  ReadConfigMappings(config);
  Domain = std::move(line1);
  ServerPath = std::move(line2);
  WriteLine("Using config file kiln.cfg");
}

void CollectCompilerArgs(const TStrArray& args, size_t first) {
  const size_t from = first - 1;
  CompilerArgs.assign(args.begin() + static_cast<std::ptrdiff_t>(std::min(from, args.size())), args.end());
}

void ShowSettings() {
  WriteLine("Domain: " + Domain);
  WriteLine("CGI kilnserv path: " + ServerPath);
  WriteLine("Compiler program: " + std::string(kClientCompiler));
  for (const TPathMapping& mapping : PathMappings) WriteLine("Path mapping: " + PathMappingText(mapping));
}
