/*
 * Checks the exact text of the tips by running each function with standard output captured and
 * comparing the whole result, line end included. A change of wording, spacing or punctuation in a
 * tip therefore has to be made here as well. The facts are shared constants that differ only in
 * the fields the tips branch on or print.
 */
#include "client/cli/report.h"

#include <gtest/gtest.h>

#include <functional>

#include "client/cli/console.h"

namespace {

// What `show` writes to standard output, line ends included.
std::string Shown(const std::function<void()>& show) {
  testing::internal::CaptureStdout();
  show();
  // Must come before the capture ends: text that the console code still holds back would be
  // missing from the returned string.
  FlushOutput();
  return testing::internal::GetCapturedStdout();
}

const TTipFacts kPlain{"h.example", "/cgi-bin/kilnserv", "", "/home/me/.netrc", false};
// Differs from kPlain in LoginSent alone, so the two 401 cases show that this flag by itself picks
// between "refused the login" and "wants a login".
const TTipFacts kLoggedIn{"h.example", "/cgi-bin/kilnserv", "", "/home/me/.netrc", true};
const TTipFacts kNoNetrc{"h.example", "/cgi-bin/kilnserv", "", "", false};
const TTipFacts kFromConfig{"h.example", "/k", "/home/me/kiln.cfg", "", false};

TEST(ShowTipTest, EachCodeNamesTheFactsItIsGiven) {
  struct TCase {
    uint16_t Code;
    // A reference is enough because the facts are constants of the namespace and outlive the
    // table.
    const TTipFacts& Facts;
    std::string Shown;
  };
  const TCase cases[] = {
      {401, kLoggedIn, "Tip: 401 means the server refused the login for h.example from /home/me/.netrc\n"},
      {401, kPlain,
       "Tip: 401 means the server wants a login: add \"machine h.example login USER password PASSWORD\" to "
       "/home/me/.netrc\n"},
      {401, kNoNetrc,
       "Tip: 401 means the server wants a login: add \"machine h.example login USER password PASSWORD\" to "
       "the file KILN_NETRC names\n"},
      {404, kPlain, "Tip: 404 means kilnserv program not found. Check the path: /cgi-bin/kilnserv\n"},
      {404, kFromConfig, "Tip: 404 means kilnserv program not found. Check the path: /k\n"},
      {302, kPlain, "Tip: 301/302 means a redirect occured\n"},
      {200, kLoggedIn, ""},
      {503, kPlain, ""},
  };
  // The lambda may capture `c` by reference since Shown runs it before returning. An expected ""
  // means that the code has no tip.
  for (const TCase& c : cases) EXPECT_EQ(Shown([&] { ShowTip(c.Code, c.Facts); }), c.Shown) << c.Code;
}

TEST(ShowTipTest, TheWindowsPathAndFileTipsNameTheConfigFileAndThePath) {
  EXPECT_EQ(Shown([] { ShowWindowsPathTip(kPlain); }),
            "Tip: the server cannot open a Windows path: kiln maps paths when kiln.cfg names the server (not "
            "==), by lines such as \"Z:\\proj\\\" = \"/srv/kiln/src/proj/\"\n");
  EXPECT_EQ(
      Shown([] { ShowWindowsPathTip(kFromConfig); }),
      "Tip: the server cannot open a Windows path: map the share by a line of /home/me/kiln.cfg such as "
      "\"Z:\\proj\\\" = \"/srv/kiln/src/proj/\"\n");
  EXPECT_EQ(Shown([] { ShowFileTip(kFromConfig); }),
            "The server sent a file, not a compile page: is CGI enabled for /k?\n");
}

}  // namespace
