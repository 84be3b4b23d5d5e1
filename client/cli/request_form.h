// The compile form that kiln posts: one field param0, param1, ... per
// compiler argument, percent-encoded, then the compiler path and the
// command, and the token that asks for a streamed answer.
#pragma once

#include <string>
#include <string_view>

#include "common/text/text.h"

/// Keeps 0-9, a-z, A-Z and "_", turns a blank into "+" and every other
/// byte into "%" and two upper-case hexadecimal digits.
std::string UrlEncode(std::string_view text);

/// "param<i>=<UrlEncode(arg)>&" for each of `compiler_args`, in order.
std::string BuildParamFields(const TStrArray& compiler_args);

/// A fresh token of 128 random bits as lower-case hexadecimal digits, or ""
/// (a classic request) when the system has no random bytes to give.
std::string NewStreamToken();

/// The whole form: BuildParamFields, "compilepath=" and `compiler_program`
/// (encoded), "&cmd=compile", and "&stream=" and `token` when it is not
/// empty.
std::string CompileFormBody(const TStrArray& compiler_args, std::string_view compiler_program,
                            std::string_view token);
