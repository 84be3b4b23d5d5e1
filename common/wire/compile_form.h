// What kiln and kilnserv say to each other beyond HTTP itself: the fields
// of the compile request form that kiln posts and kilnserv reads, and the
// response header in which kilnserv tells how the compiler ended. Both
// programs take these names from here.
#pragma once

#include <cstddef>
#include <string_view>

/// The fields that carry the compiler's arguments, one each, in order:
/// the prefix and a decimal index from 0 ("param0", "param1", ...).
inline constexpr std::string_view kParamFieldPrefix = "param";
/// The field that carries the first argument, the file to compile.
inline constexpr std::string_view kFirstParamField = "param0";
/// The field that names the compiler program on the server.
inline constexpr std::string_view kCompilerPathField = "compilepath";
/// The compiler that kiln names for a file to compile with Free Pascal.
inline constexpr std::string_view kClientCompiler = "fpc";
/// The compiler that kiln names for a Lazarus project file (a first
/// argument ending in kLazarusProjectEnding, in any case), and the base
/// name by which kilnserv knows the allowed compiler as Lazarus's builder.
inline constexpr std::string_view kLazarusCompiler = "lazbuild";
inline constexpr std::string_view kLazarusProjectEnding = ".lpi";
/// The field that carries the command, and the one command there is.
inline constexpr std::string_view kCommandField = "cmd";
inline constexpr std::string_view kCompileCommand = "compile";

/// The response header that carries the compiler's exit status: a decimal
/// number from 0 to 255.
inline constexpr std::string_view kCompileStatusHeader = "X-Compile-Status";
/// Its value when no compiler ran: the request was refused.
inline constexpr std::string_view kRefusedStatus = "255";

/// The field with which kiln asks for a streamed answer: its value is a
/// fresh random token, kStreamTokenMinDigits to kStreamTokenMaxDigits
/// lower-case hexadecimal digits, that only kiln and kilnserv know. A
/// kilnserv that does not know the field ignores it and answers as ever.
inline constexpr std::string_view kStreamTokenField = "stream";
inline constexpr size_t kStreamTokenMinDigits = 32;  // 128 bits
inline constexpr size_t kStreamTokenMaxDigits = 64;
/// The response header with which kilnserv tells that the answer streams,
/// and its one value. A streamed answer has no kCompileStatusHeader: the
/// page is written while the compiler runs, and its status comes last.
inline constexpr std::string_view kStreamHeader = "X-Compile-Stream";
inline constexpr std::string_view kStreamVersion = "1";
/// Lines of a streamed answer that are the stream's own begin with the
/// token and a blank, then one of these words:
///   "end STATUS MILLISECONDS": the last line, with the compile status (as
///     kCompileStatusHeader would carry it) and the run's wall time;
///   "wait N": N requests are ahead of this one for a compile slot;
///   "project": this request waits for another compile of its project to
///     end (told once);
///   "busy N": the server stayed busy past its queue time and ran no
///     compiler: the request may be tried again after N seconds, as a
///     classic answer's 503 with "Retry-After: N" says;
///   "alive": nothing else to say, written during a silent stretch so that
///     the web server learns soon of a client that has gone.
inline constexpr std::string_view kStreamEndWord = "end";
inline constexpr std::string_view kStreamWaitWord = "wait";
inline constexpr std::string_view kStreamProjectWaitWord = "project";
inline constexpr std::string_view kStreamBusyWord = "busy";
inline constexpr std::string_view kStreamAliveWord = "alive";
