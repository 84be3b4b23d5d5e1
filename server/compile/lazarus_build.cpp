#include "server/compile/lazarus_build.h"

#include "common/wire/compile_form.h"
#include "server/compile/request_checks.h"

namespace {

std::string Option(std::string_view name, std::string_view value) {
  return std::string(name) + std::string(value);
}

bool NamesVariable(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

}  // namespace

bool IsLazarusBuilder(const std::string& path) {
  const std::string real = RealPath(path);
  const size_t slash = real.rfind('/');
  return !real.empty() && std::string_view(real).substr(slash + 1) == kLazarusCompiler;
}

TStrArray LazarusBuildArgs(const TStrArray& args) {
  if (args.empty()) return args;
  TStrArray built = {args[0], Option("--lazarusdir=", kLazarusDir), Option("--compiler=", kLazarusFpc),
                     Option("--pcp=", kLazarusConfigDir)};
  built.insert(built.end(), args.begin() + 1, args.end());
  return built;
}

TStrArray LazarusBuildEnvironment(const TStrArray& environment) {
  TStrArray built;
  for (const std::string& entry : environment) {
    if (!NamesVariable(entry, "HOME") && !NamesVariable(entry, "INSTANTFPCCACHE")) built.push_back(entry);
  }
  // The sandbox's /tmp is private to the run and gone after it: what lazbuild,
  // instantfpc and fppkg keep under HOME is of no use to the next run.
  built.push_back("HOME=/tmp");
  built.push_back("INSTANTFPCCACHE=/tmp/instantfpc");
  return built;
}
