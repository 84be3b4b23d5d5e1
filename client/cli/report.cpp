#include "client/cli/report.h"

#include <string>

#include "client/cli/args.h"
#include "client/cli/console.h"
#include "client/cli/login_policy.h"
#include "common/text/text.h"

void ShowProblem(std::string_view text, std::string_view reason) {
  WriteLine("Problem: ");
  WriteLine(text);
  if (!reason.empty()) WriteLine("  " + std::string(reason));
}

void ShowTlsProblem(std::string_view text) { WriteLine("kiln: " + std::string(text)); }

void ShowResponse(uint16_t code, std::string_view location, std::string_view message) {
  WriteLine("Response code: " + std::to_string(code));
  if (!location.empty()) WriteLine("Redirect url: " + std::string(location));
  WriteLine("Response message: " + std::string(message));
}

void ShowTip(uint16_t code) {
  switch (code) {
    case 301:
    case 302:
      WriteLine("Tip: 301/302 means a redirect occured");
      break;
    case 401:
      if (LoginSent) {
        WriteLine("Tip: 401 means the server refused the login for " + HttpTarget(Domain).Host + " from " +
                  NetrcFile);
      } else {
        WriteLine("Tip: 401 means the server wants a login: add \"machine " + HttpTarget(Domain).Host +
                  " login USER password PASSWORD\" to " +
                  (NetrcFile.empty() ? "the file KILN_NETRC names" : NetrcFile));
      }
      break;
    case 404:
      WriteLine("Tip: 404 means kilnserv program not found. Check the path: " + ServerPath);
      break;
    case 500:
      WriteLine(
          "Tip: 500 error means check executable cgi permissions on server, or kilnserv is not "
          "working on your server");
      break;
    default:
      break;
  }
}

void ShowFileTip() {
  WriteLine("The server sent a file, not a compile page: is CGI enabled for " + ServerPath + "?");
}

void ShowRetryAfter(const THTTPConnection& connection) {
  const std::optional<std::string> header = HttpResponseHeader(connection, "Retry-After");
  const std::optional<uint32_t> seconds = header ? DecimalValue(TrimBlanks(*header)) : std::nullopt;
  if (seconds) ShowRetryAfter(*seconds);
}

void ShowRetryAfter(uint32_t seconds) { WriteLine("Retry after " + std::to_string(seconds) + " seconds"); }
