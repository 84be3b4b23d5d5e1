/*
 * Turns the outcome of a request into plain lines and hands each to WriteLine, which leaves the
 * output itself to console.h. The functions keep no state: the caller passes what the answer gave,
 * or a TTipFacts filled beforehand, and picks the function that fits. Facts go into the text as
 * they stand, with no quoting or escaping.
 */
#include "client/cli/report.h"

#include <string>

#include "client/cli/console.h"
#include "common/text/text.h"

void ShowProblem(std::string_view text, std::string_view reason) {
  WriteLine("Problem: ");
  WriteLine(text);
  // No operator+ joins a literal and a string_view, so the reason is copied into a std::string
  // first.
  if (!reason.empty()) WriteLine("  " + std::string(reason));
}

void ShowTlsProblem(std::string_view text) { WriteLine("kiln: " + std::string(text)); }

void ShowResponse(uint16_t code, std::string_view location, std::string_view message) {
  WriteLine("Response code: " + std::to_string(code));
  if (!location.empty()) WriteLine("Redirect url: " + std::string(location));
  WriteLine("Response message: " + std::string(message));
}

void ShowTip(uint16_t code, const TTipFacts& facts) {
  switch (code) {
    case 301:
    case 302:
      WriteLine("Tip: 301/302 means a redirect occured");
      break;
    case 401:
      // LoginSent decides before NetrcFile is looked at: the refused-login text names NetrcFile
      // without a check for empty, so a caller that sets LoginSent must fill NetrcFile too.
      // Without a login, an empty NetrcFile is replaced by words that point to KILN_NETRC.
      if (facts.LoginSent) {
        WriteLine("Tip: 401 means the server refused the login for " + facts.Host + " from " +
                  facts.NetrcFile);
      } else {
        WriteLine("Tip: 401 means the server wants a login: add \"machine " + facts.Host +
                  " login USER password PASSWORD\" to " +
                  (facts.NetrcFile.empty() ? "the file KILN_NETRC names" : facts.NetrcFile));
      }
      break;
    case 403:
      WriteLine("Tip: 403 means the server refused access: it may want https:// or a login (see KILN_NETRC)");
      break;
    case 404:
      WriteLine("Tip: 404 means kilnserv program not found. Check the path: " + facts.ServerPath);
      break;
    case 500:
      WriteLine(
          "Tip: 500 error means check executable cgi permissions on server, or kilnserv is not "
          "working on your server");
      break;
    // Codes such as 200 and 503 write nothing here; the wait after a 503 has its own line from
    // ShowRetryAfter.
    default:
      break;
  }
}

void ShowCertificateTip() {
  WriteLine(
      "Tip: a certificate that your own authority signed is trusted when KILN_CA_FILE names that "
      "authority's PEM file");
}

void ShowWindowsPathTip(const TTipFacts& facts) {
  // What kiln sends is what the server opens: a share's path must be mapped to the server's.
  const std::string example = "such as \"Z:\\proj\\\" = \"/srv/kiln/src/proj/\"";
  if (facts.ConfigFileUsed.empty()) {
    WriteLine(
        "Tip: the server cannot open a Windows path: kiln maps paths when kiln.cfg names the server "
        "(not ==), by lines " +
        example);
  } else {
    WriteLine("Tip: the server cannot open a Windows path: map the share by a line of " +
              facts.ConfigFileUsed + " " + example);
  }
}

void ShowFileTip(const TTipFacts& facts) {
  WriteLine("The server sent a file, not a compile page: is CGI enabled for " + facts.ServerPath + "?");
}

void ShowRetryAfter(const THTTPConnection& connection) {
  const std::optional<std::string> header = HttpResponseHeader(connection, "Retry-After");
  // A missing header and a value that DecimalValue turns down both become nullopt, and then no
  // line is written.
  const std::optional<uint32_t> seconds = header ? DecimalValue(TrimBlanks(*header)) : std::nullopt;
  if (seconds) ShowRetryAfter(*seconds);
}

void ShowRetryAfter(uint32_t seconds) { WriteLine("Retry after " + std::to_string(seconds) + " seconds"); }
