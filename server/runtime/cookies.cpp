/*
 * Fills RequestCookies from HTTP_COOKIE at most once per process through InitCookies, while each
 * direct ParseCookies call replaces the list.
 */
#include "server/runtime/cookies.h"

#include "server/runtime/cgi_env.h"
#include "server/runtime/runtime_globals.h"
#include "server/runtime/url_encoded.h"

namespace {

bool CookiesParsed = false;

}  // namespace

void InitCookies() {
  if (CookiesParsed) return;
  // Set before the header is looked up, so a request without cookies counts as done too.
  CookiesParsed = true;
  if (EnvVarIsSet("HTTP_COOKIE")) ParseCookies(GetEnvVar("HTTP_COOKIE"));
}

void ParseCookies(std::string_view text) {
  RequestCookies.clear();
  SplitPairs(text, kCookiePairs, RequestCookies);
}
