// The compile form that kiln posts: one field param0, param1, ... per
// compiler argument, percent-encoded, then the compiler path and the
// command, and the token that asks for a streamed answer.
#pragma once

#include <string>
#include <string_view>

/// Keeps 0-9, a-z, A-Z and "_", turns a blank into "+" and every other
/// byte into "%" and two upper-case hexadecimal digits.
std::string UrlEncode(std::string_view text);

/// "param<i>=<UrlEncode(arg)>&" for each compiler argument, in order.
std::string BuildParamFields();

/// A fresh token of 128 random bits as lower-case hexadecimal digits, or ""
/// (a classic request) when KILN_STREAM is "off" or the system has no
/// random bytes to give.
std::string NewStreamToken();

/// The whole form: BuildParamFields, "compilepath=" and CompilerProgram
/// (encoded), "&cmd=compile", and
/// "&stream=" and `token` when it is not empty.
std::string CompileFormBody(std::string_view token);
