// What kiln and kilnserv say to each other beyond HTTP itself: the fields
// of the compile request form that kiln posts and kilnserv reads, and the
// response header in which kilnserv tells how the compiler ended. Both
// programs take these names from here.
#pragma once

#include <string_view>

/// The fields that carry the compiler's arguments, one each, in order:
/// the prefix and a decimal index from 0 ("param0", "param1", ...).
inline constexpr std::string_view kParamFieldPrefix = "param";
/// The field that carries the first argument, the file to compile.
inline constexpr std::string_view kFirstParamField = "param0";
/// The field that names the compiler program on the server.
inline constexpr std::string_view kCompilerPathField = "compilepath";
/// The compiler that kiln always names.
inline constexpr std::string_view kClientCompiler = "fpc";
/// The field that carries the command, and the one command there is.
inline constexpr std::string_view kCommandField = "cmd";
inline constexpr std::string_view kCompileCommand = "compile";

/// The response header that carries the compiler's exit status: a decimal
/// number from 0 to 255.
inline constexpr std::string_view kCompileStatusHeader = "X-Compile-Status";
/// Its value when no compiler ran: the request was refused.
inline constexpr std::string_view kRefusedStatus = "255";
