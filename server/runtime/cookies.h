// The request's cookies: the HTTP_COOKIE header split into RequestCookies,
// once, when the response's headers go out.
#pragma once

#include <string_view>

/// Splits HTTP_COOKIE into RequestCookies on the first call only.
void InitCookies();

/// Splits a cookie header into RequestCookies (kCookiePairs): values end
/// at ";", blanks after it are skipped.
void ParseCookies(std::string_view text);
