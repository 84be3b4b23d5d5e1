// The user's login for a host from a netrc file, read as curl reads it:
// tokens separated by blanks, tabs and line ends (a token in double quotes
// may hold them, with \", \\, \n, \r and \t escapes); "machine NAME" starts
// the entry of a host, "login" and "password" take the next token,
// "account" is skipped with its value, "macdef NAME" skips its macro up to
// an empty line, and a token that begins with "#" starts a comment up to
// the end of its line. The "default" entry is not used: a login goes only
// to the host that the file names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct TNetrcLogin {
  std::string Login;
  std::string Password;  // may be empty
};

/// The login of the first entry whose machine name equals `host` (ignoring
/// ASCII case) and that has a login, from the netrc text; nothing otherwise.
std::optional<TNetrcLogin> NetrcLogin(std::string_view text, std::string_view host);

/// The netrc file of this user unless KILN_NETRC names another:
/// "~/.netrc" on Linux ($HOME), "%USERPROFILE%\_netrc" on Windows, as UTF-8
/// bytes; empty when the variable is not set.
std::string DefaultNetrcPath();

/// The value of an "Authorization" header for Basic authentication:
/// "Basic " and the Base64 text of login, ":" and password.
std::string BasicAuthorization(const TNetrcLogin& login);
