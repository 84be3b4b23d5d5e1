// kiln's report of the answer: the status code, the redirect address and
// the message, a tip for the usual failures, and the lines that say why no
// answer came.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "client/http/http.h"

/// Writes "Problem: " and `text` as two lines, then two blanks and `reason`
/// (why, in plain words) as a third when it is not empty.
void ShowProblem(std::string_view text, std::string_view reason);

/// Writes "kiln: " and `text` (why the TLS connection was refused) as one
/// line.
void ShowTlsProblem(std::string_view text);

/// Writes the status report: the code, the redirect address if any, the message.
void ShowResponse(uint16_t code, std::string_view location, std::string_view message);

/// What the tips name: the run's facts, gathered by the request.
struct TTipFacts {
  std::string Host;            // the host of the domain asked
  std::string ServerPath;      // kilnserv's path on it
  std::string ConfigFileUsed;  // the kiln.cfg read; "" when the "==" form named the target
  std::string NetrcFile;       // the netrc file of this run; "" for none
  bool LoginSent = false;      // a login from it went with the request
};

/// Writes the tip for 301, 302, 401, 403, 404 and 500; nothing for other
/// codes. The 401 tip names the netrc file.
void ShowTip(uint16_t code, const TTipFacts& facts);

/// After a certificate that is not trusted: the line that names KILN_CA_FILE.
void ShowCertificateTip();

/// After kilnserv found no source file at a Windows path: the line that
/// names kiln.cfg's mapping lines (ConfigFileUsed, when kiln read one).
void ShowWindowsPathTip(const TTipFacts& facts);

/// Writes the line that says the server sent a file for ServerPath, not a
/// compile page, and asks whether CGI is enabled for it.
void ShowFileTip(const TTipFacts& facts);

/// For a 503: "Retry after N seconds" when the server named a number of seconds.
void ShowRetryAfter(const THTTPConnection& connection);

/// "Retry after N seconds".
void ShowRetryAfter(uint32_t seconds);
