// kiln's start, run as a process: banner, the two ways of naming the
// target, the usage text with its problems, and the settings echo.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/clients.h"
#include "tests/support/loopback_server.h"

namespace {

// ExpectRun compares the whole output, so this must match kiln's usage text byte for byte, blanks
// included; a change of wording in the client needs the same change here.
const std::string kUsage =
    "Program usage: \n"
    "  kiln ==example.com ==kilnservpath fpcparams\n"
    "Example:\n"
    "  kiln ==example.com ==/cgi-bin/kiln/kilnserv prog.pas -CX -XX -Xs\n"
    "\n"
    "The == prefix is used on the first two params.\n"
    "\n"
    "You can skip the first two params if you use an kiln.cfg file\n"
    "that has text on line1 and line2:\n"
    "  domain name\n"
    "  kilnserv path\n"
    "The optional kiln.cfg file should be placed in the kiln.exe directory.\n";
// Both problem texts end in an empty line, so that a test can put kUsage straight after them.
const std::string kTwoMarkersProblem =
    "Command problem: \n  must specify two \"==\" prefixed params or use kiln.cfg file.\n\n";
const std::string kNoConfigProblem =
    "Command problem: \n  The kiln.cfg file was not found. Config file not required if two special "
    "\"==\" params are used.\n\n";

// Expected texts build up in the order kiln prints them: banner, then either a problem with the
// usage (status 2) or the settings and the failed connection (status 3). Status 3 thus shows that
// the arguments and the config file were accepted.
class KilnCliTest : public CopiedClientTest {
 protected:
  void WriteConfig(const std::string& content) { WriteFile(dir_ + "/kiln.cfg", content); }
  // Takes `out` with plain \n ends and applies Lines itself, so callers pass unconverted text. The
  // comparison is exact: one extra line from kiln fails the test.
  void ExpectRun(const std::vector<std::string>& args, const std::string& out, int status) {
    const TProcessResult result = RunKiln(args);
    EXPECT_EQ(result.out, Lines(out));
    EXPECT_EQ(result.exit_status, status);
  }
  // A domain on which nothing listens: the run ends at the connection.
  static std::string Refused() { return "127.0.0.1:" + std::to_string(UnusedPort()); }
  // `domain` goes in exactly as kiln echoes it, with any leftover "==" or trailing blank.
  static std::string ConnectionFailed(const std::string& domain,
                                      const std::string& reason = "connection refused") {
    return "Problem: \nCONNECTION FAILED TO DOMAIN: " + domain + "\n  " + reason + "\n";
  }
};

TEST_P(KilnCliTest, NoArgumentShowsUsageEvenWithConfigFile) {
  ExpectRun({}, kBanner + kUsage, 0);
  // A usable config file must not turn an empty command line into a compile, so the second run
  // expects the same output as the first.
  WriteConfig("127.0.0.1\n/cgi-bin/kiln/kilnserv\n");
  ExpectRun({}, kBanner + kUsage, 0);
}

TEST_P(KilnCliTest, HelpAndVersionOnlyAsTheSoleArgument) {
  WriteConfig("127.0.0.1\n/x\n");
  ExpectRun({"--help"}, kBanner + kUsage, 0);
  ExpectRun({"--version"}, "kiln 1.0.0\n", 0);
  // Besides repeating both checks without a config file, this prepares the loop below: with the
  // file, {"--version", "p.pas"} would count as a compile and go on to connect instead of stopping
  // with status 2.
  RemoveTree(dir_ + "/kiln.cfg");
  ExpectRun({"--help"}, kBanner + kUsage, 0);
  ExpectRun({"--version"}, "kiln 1.0.0\n", 0);
  // With anything else they are compiler arguments as any other.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--version", "p.pas"},
                                               {"p.pas", "--help"},
                                               {"--help", "--version"},
                                               {"-help"},
                                               {"--VERSION"}}) {
    ExpectRun(args, kBanner + kNoConfigProblem + kUsage, 2);
  }
  // One marked argument is reported as such even though the config file is missing too.
  ExpectRun({"==h", "--version"}, kBanner + kTwoMarkersProblem + kUsage, 2);
}

TEST_P(KilnCliTest, ExactlyOneMarkedArgumentIsAProblem) {
  // The config file is valid, so the failures show that kiln does not fall back on it when one
  // marker is given, in either of the first two places.
  WriteConfig("127.0.0.1\n/x\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"==host"}, {"==host", "prog.pas"}, {"prog.pas", "==/path"}}) {
    ExpectRun(args, kBanner + kTwoMarkersProblem + kUsage, 2);
  }
}

TEST_P(KilnCliTest, MissingOrMarkerConfigFileIsAProblem) {
  ExpectRun({"prog.pas"}, kBanner + kNoConfigProblem + kUsage, 2);
  // A first line of "-1NF" gets the same answer as no file at all.
  WriteConfig("-1NF\n/path\n");
  ExpectRun({"prog.pas"}, kBanner + kNoConfigProblem + kUsage, 2);
}

TEST_P(KilnCliTest, ConfigFileThatOpensButCannotBeReadEndsKilnWithItsErrorNumber) {
  if (Windows()) GTEST_SKIP() << "the unreadable file is Linux's own";
  // The process's own memory opens for reading, and its first page, never
  // mapped, cannot be read.
  ASSERT_EQ(symlink("/proc/self/mem", (dir_ + "/kiln.cfg").c_str()), 0);
  // Opening succeeds and reading fails, so the "not found" problem and the usage text must not
  // appear; the status is the errno value itself.
  ExpectRun({"prog.pas"}, kBanner, EIO);
}

TEST_P(KilnCliTest, MarkedFormEchoesSettingsWithAnyNumberOfCompilerArguments) {
  WriteConfig("config.example\n/config\n");  // not read in this form
  const std::string domain = Refused();
  const std::string settings = "Domain: " + domain + "\nCGI kilnserv path: /path\nCompiler program: fpc\n";
  ExpectRun({"==" + domain, "==/path"}, kBanner + settings + ConnectionFailed(domain), 3);
  // Only the first two arguments name the target: "==x" in fifth place is a compiler argument and
  // no third marker. The compiler arguments do not show in the echo.
  ExpectRun({"==" + domain, "==/path", "prog.pas", "-CX", "==x", "a==b"},
            kBanner + settings + ConnectionFailed(domain), 3);
}

TEST_P(KilnCliTest, OnlyThePrefixIsRemoved) {
  const std::string domain = Refused();
  ExpectRun({"====" + domain, "==/p"},
            kBanner + "Domain: ==" + domain + "\nCGI kilnserv path: /p\nCompiler program: fpc\n" +
                ConnectionFailed("==" + domain, "host not found"),
            3);
  ExpectRun({"==", "==/p"},
            kBanner + "Domain: \nCGI kilnserv path: /p\nCompiler program: fpc\n" +
                ConnectionFailed("", Windows() ? "connection refused" : "host not found"),
            3);  // Windows takes the empty name for the local host, whose port 80 is closed here
}

TEST_P(KilnCliTest, ConfigFileForm) {
  const std::string domain = Refused();
  const std::string used = "Using config file kiln.cfg\n";
  WriteConfig(domain + "\r\n/cgi-bin/kiln/kilnserv\r\n# a comment\n\n");
  ExpectRun({"prog.pas"},
            kBanner + used + "Domain: " + domain +
                "\nCGI kilnserv path: /cgi-bin/kiln/kilnserv\nCompiler program: fpc\n" +
                ConnectionFailed(domain),
            3);
  WriteConfig(domain);  // one line: the path is empty
  // "a==b" has its equals signs inside, not in front, so it does not count as a marked argument
  // and the config form applies.
  ExpectRun({"a==b"},
            kBanner + used + "Domain: " + domain + "\nCGI kilnserv path: \nCompiler program: fpc\n" +
                ConnectionFailed(domain),
            3);
  WriteConfig(domain + " \n/p\n");  // the trailing blank stays part of the domain
  ExpectRun({"x"},
            kBanner + used + "Domain: " + domain + " \nCGI kilnserv path: /p\nCompiler program: fpc\n" +
                ConnectionFailed(domain + " "),
            3);
  // Notes below the target, as stored files hold them, are no mappings.
  WriteConfig(domain +
              "\r\n/p \r\nthe lab's build server = \"see the wiki\"\r\n  # old: \"Y:\\\" = \"/\"\r\n=\r\n");
  // The path keeps its trailing blank as the domain did above, while the \r before the line end is
  // dropped.
  ExpectRun({"x"},
            kBanner + used + "Domain: " + domain + "\nCGI kilnserv path: /p \nCompiler program: fpc\n" +
                ConnectionFailed(domain),
            3);
}

// The bytes of `text` as UTF-16, little-endian or big-endian, after its byte order mark.
std::string Utf16(const std::string& text, bool little_endian) {
  std::string encoded = little_endian ? "\xFF\xFE" : "\xFE\xFF";
  // Each char becomes one unit with a zero high byte, so `text` must be ASCII: '/' gives 2F 00 or
  // 00 2F. The braces matter, as std::string(c, '\0') would make c zero bytes.
  for (const char c : text) encoded += little_endian ? std::string{c, '\0'} : std::string{'\0', c};
  return encoded;
}

TEST_P(KilnCliTest, ConfigFileByteOrderMarks) {
  const std::string domain = Refused();
  // Notepad's "UTF-8 with BOM": the mark is no part of the domain; only the file's first bytes are one.
  WriteConfig("\xEF\xBB\xBF" + domain + "\r\n\xEF\xBB\xBF/p\r\n");
  ExpectRun({"x"},
            kBanner + "Using config file kiln.cfg\nDomain: " + domain +
                "\nCGI kilnserv path: \xEF\xBB\xBF/p\nCompiler program: fpc\n" + ConnectionFailed(domain),
            3);
  const std::string problem =
      "Command problem: \n  kiln.cfg is saved as UTF-16: save it as UTF-8 or ANSI\n\n";
  // Both byte orders must be refused before any settings are echoed or a connection is tried.
  for (const bool little_endian : {true, false}) {
    WriteConfig(Utf16(domain + "\r\n/p\r\n", little_endian));
    ExpectRun({"x"}, kBanner + problem + kUsage, 2);
  }
}

TEST_P(KilnCliTest, ConfigFileInAFolderWithNonAsciiLetters) {
  // The literal is split after \x9f because a hex escape takes in every hex digit that follows,
  // and the "e" of the name is one.
  const std::string folder = dir_ +
                             "/Gr\xc3\xbc\xc3\x9f"
                             "e \xe2\x82\xac";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  // This run needs its own copy of the client beside the config file, so it goes through RunClient
  // with that path instead of ExpectRun. No kiln.cfg is written to dir_ itself, so the echoed
  // settings come from this folder.
  const std::string binary = CopyClientTo(client(), folder);
  const std::string domain = Refused();
  WriteFile(folder + "/kiln.cfg", domain + "\n/p\n");
  const TProcessResult result = RunClient(client(), binary, {"prog.pas"});
  EXPECT_EQ(result.out, Lines(kBanner + "Using config file kiln.cfg\nDomain: " + domain +
                              "\nCGI kilnserv path: /p\nCompiler program: fpc\n" + ConnectionFailed(domain)));
  EXPECT_EQ(result.exit_status, 3);
}

// Runs each TEST_P above once for each client; Windows() tells a test which one it has.
INSTANTIATE_TEST_SUITE_P(Clients, KilnCliTest, kBothClients, TParamName());

}  // namespace
