// What Lazarus's builder, lazbuild, is given to build a project in the
// sandbox: it finds its Lazarus folder and fpc by options instead of by
// /etc/lazarus (which the sandbox does not show), and every file it keeps
// for itself (its configuration folder, instantfpc's cache, fppkg's
// settings, each made under HOME unless told otherwise) goes to the
// sandbox's private /tmp, so that the project gains only what the build
// makes: its lib/ folder and the program.
#pragma once

#include <string>
#include <string_view>

#include "common/text/text.h"

/// The folder of the Lazarus sources and units that lazbuild is told of.
inline constexpr std::string_view kLazarusDir = "/usr/lib/lazarus/default";
/// The compiler that lazbuild runs; without it, lazbuild looks at every
/// file of PATH's folders.
inline constexpr std::string_view kLazarusFpc = "/usr/bin/fpc";
/// lazbuild's configuration folder, in the sandbox's /tmp.
inline constexpr std::string_view kLazarusConfigDir = "/tmp/lazarus";

/// True when the real path of the compiler `path` ends in the base name
/// kLazarusCompiler; false for a path that does not exist.
bool IsLazarusBuilder(const std::string& path);

/// `args` with lazbuild's options (the Lazarus folder, the compiler, the
/// configuration folder) after the first argument, the project file, so
/// that it stays the file to compile; empty `args` stay empty.
TStrArray LazarusBuildArgs(const TStrArray& args);

/// `environment` ("NAME=value" each) with HOME the sandbox's /tmp and
/// INSTANTFPCCACHE a folder in it, each entry of those names replaced.
TStrArray LazarusBuildEnvironment(const TStrArray& environment);
