// kiln's start, run as a process: banner, the two ways of naming the
// target, the places kiln.cfg is looked for, the usage text with its
// problems, and the settings echo.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "tests/support/clients.h"
#include "tests/support/loopback_server.h"

namespace {

// The usage text, but for its line that says where kiln.cfg goes.
const std::string kUsageHead =
    "Program usage: \n"
    "  kiln ==example.com ==kilnservpath fpcparams\n"
    "Example:\n"
    "  kiln ==example.com ==/cgi-bin/kiln/kilnserv prog.pas -CX -XX -Xs\n"
    "\n"
    "The == prefix is used on the first two params. The domain may hold a port\n"
    "and https:// (example.com:8080, https://example.com, IPv6 as [::1]:8080).\n"
    "\n"
    "You can skip the first two params if you use a kiln.cfg file\n"
    "that has text on line1 and line2:\n"
    "  domain name\n"
    "  kilnserv path\n"
    "Further lines such as \"Z:\\proj\\\" = \"/srv/kiln/src/proj/\" map a share's paths.\n";
// Comes after the one usage line that differs between the two clients, so its leading line break
// ends up as the blank line before "Environment:".
const std::string kUsageTail =
    "\n"
    "Environment: KILN_CA_FILE (a PEM file of roots to trust), KILN_NETRC (logins),\n"
    "KILN_TIMEOUT (seconds of silence), KILN_STREAM=off (the answer at the end),\n"
    "KILN_COMPILER (the compiler to name; fpc, or lazbuild for a .lpi project).\n"
    "Exit status: 0 success, 1-255 the compiler's (255 refused), 2 usage problem,\n"
    "3 no connection, 4 answer not 200 or busy, 100/101 connection or output broke.\n";
// The blank line at the end separates the problem from the usage text, which the tests append
// directly after it.
const std::string kTwoMarkersProblem =
    "Command problem: \n  must specify two \"==\" prefixed params or use kiln.cfg file.\n\n";
// The problem lines when no kiln.cfg is found at the `paths` looked at.
std::string NoConfigProblem(const std::vector<std::string>& paths) {
  std::string problem =
      "Command problem: \n  The kiln.cfg file was not found. Config file not required if two special "
      "\"==\" params are used.\n";
  // One line for each path, in the order kiln tried them. The whole output is compared, so a path
  // missing, extra or out of order fails the test.
  for (const std::string& path : paths) problem += "  Looked for: " + path + "\n";
  return problem + "\n";
}

// Each test works on a copy of kiln in dir_, so a kiln.cfg written there is the one beside the
// executable. The helpers build the full expected output from parts: banner, then problem and
// usage, or settings and connection failure.
class KilnCliTest : public TCopiedClientTest {
 protected:
  std::string Usage() const {
    return kUsageHead +
           (Windows() ? "The optional kiln.cfg file should be placed in the kiln.exe directory.\n"
                      : "The optional kiln.cfg lies beside kiln or in ~/.config/kiln ($XDG_CONFIG_HOME).\n") +
           kUsageTail;
  }
  // kiln.cfg beside this test's copy of kiln, as that copy names it.
  std::string ConfigBeside() const {
    if (!Windows()) return dir_ + "/kiln.cfg";
    // Wine shows the Linux root folder as drive Z:, so /tmp/a/kiln.cfg is expected as
    // Z:\tmp\a\kiln.cfg.
    std::string path = "Z:" + dir_ + "/kiln.cfg";
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }
  // Names a single path, so on Linux it fits only runs where neither XDG_CONFIG_HOME nor HOME
  // leads kiln to a second place. A run that sets one of them needs NoConfigProblem with both
  // paths.
  std::string NoConfig() const { return NoConfigProblem({ConfigBeside()}); }
  void WriteConfig(const std::string& content) { WriteFile(dir_ + "/kiln.cfg", content); }
  // Compares all of the output and not a fragment, so one unexpected line is a failure. Expected
  // text is written with plain \n, and Lines adapts it to the client under test.
  void ExpectRun(const std::vector<std::string>& args, const std::string& out, int status) {
    const TProcessResult result = RunKiln(args);
    EXPECT_EQ(result.Out, Lines(out));
    EXPECT_EQ(result.ExitStatus, status);
  }
  // A domain on which nothing listens: the run ends at the connection.
  static std::string Refused() { return "127.0.0.1:" + std::to_string(UnusedPort()); }
  // The tail of a run whose settings were accepted. Paired with status 3, it shows that kiln got
  // past its arguments and config file without needing a server.
  static std::string ConnectionFailed(const std::string& domain,
                                      const std::string& reason = "connection refused") {
    return "Problem: \nCONNECTION FAILED TO DOMAIN: " + domain + "\n  " + reason + "\n";
  }
};

TEST_P(KilnCliTest, NoArgumentShowsUsageEvenWithConfigFile) {
  ExpectRun({}, kBanner + Usage(), 0);
  // This file alone would give kiln a target, yet an empty command line still ends in the usage
  // text with status 0, not 2.
  WriteConfig("127.0.0.1\n/cgi-bin/kiln/kilnserv\n");
  ExpectRun({}, kBanner + Usage(), 0);
}

TEST_P(KilnCliTest, HelpAndVersionOnlyAsTheSoleArgument) {
  WriteConfig("127.0.0.1\n/x\n");
  ExpectRun({"--help"}, kBanner + Usage(), 0);
  ExpectRun({"--version"}, "kiln 1.0.0\n", 0);
  // The same two calls are repeated without a config file to show that they never depend on one.
  // The file must also stay away for the loop below, which expects the "not found" problem.
  RemoveTree(dir_ + "/kiln.cfg");
  ExpectRun({"--help"}, kBanner + Usage(), 0);
  ExpectRun({"--version"}, "kiln 1.0.0\n", 0);
  // With anything else they are compiler arguments as any other.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--version", "p.pas"},
                                               {"p.pas", "--help"},
                                               {"--help", "--version"},
                                               {"-help"},
                                               {"--VERSION"}}) {
    // No argument here starts with ==, so kiln turns to kiln.cfg, finds none and ends with 2. That
    // is how the test sees that "--version p.pas" was not answered with the version.
    ExpectRun(args, kBanner + NoConfig() + Usage(), 2);
  }
  ExpectRun({"==h", "--version"}, kBanner + kTwoMarkersProblem + Usage(), 2);
}

TEST_P(KilnCliTest, HelpFitsOneScreenAndNamesWhatKilnReads) {
  const TProcessResult result = RunKiln({"--help"});
  // getline splits at \n only, so a carriage return left in the text would count towards the width
  // of each line.
  const std::string text = LinuxLines(result.Out);
  std::istringstream lines(text);
  int count = 0;
  // The bound of 100 keeps runaway output from flooding the log with width failures; the count
  // then still exceeds the limit checked next.
  for (std::string line; std::getline(lines, line) && count < 100; ++count)
    EXPECT_LT(line.size(), 80u) << line;
  // The count includes the banner, which --help prints above the usage text. A line added to
  // either uses up part of the same 24.
  EXPECT_LE(count, 24);
  for (const char* named : {"KILN_CA_FILE", "KILN_NETRC", "KILN_TIMEOUT", "KILN_STREAM", "https://", "[::1]",
                            "\"Z:\\proj\\\" = \"/srv/kiln/src/proj/\"", "Exit status: 0", "2 usage problem",
                            "3 no connection", "4 answer not 200", "100/101"}) {
    EXPECT_NE(text.find(named), std::string::npos) << named;
  }
  EXPECT_EQ(text.find("an kiln.cfg"), std::string::npos);
}

TEST_P(KilnCliTest, ExactlyOneMarkedArgumentIsAProblem) {
  // With a usable config file present, a lone marked argument is still refused: kiln does not fall
  // back to the file.
  WriteConfig("127.0.0.1\n/x\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"==host"}, {"==host", "prog.pas"}, {"prog.pas", "==/path"}}) {
    ExpectRun(args, kBanner + kTwoMarkersProblem + Usage(), 2);
  }
}

TEST_P(KilnCliTest, MissingOrMarkerConfigFileIsAProblem) {
  ExpectRun({"prog.pas"}, kBanner + NoConfig() + Usage(), 2);
  // A first line of -1NF makes kiln treat the file as absent. The output is the same as with no
  // file, including the "Looked for" line that names it.
  WriteConfig("-1NF\n/path\n");
  ExpectRun({"prog.pas"}, kBanner + NoConfig() + Usage(), 2);
}

TEST_P(KilnCliTest, ConfigFileThatOpensButCannotBeReadEndsKilnWithItsErrorNumber) {
  if (Windows()) GTEST_SKIP() << "the unreadable file is Linux's own";
  // The process's own memory opens for reading, and its first page, never
  // mapped, cannot be read.
  ASSERT_EQ(symlink("/proc/self/mem", (dir_ + "/kiln.cfg").c_str()), 0);
  // /proc/self is resolved by the process that opens the link, so kiln meets its own memory. The
  // read at offset 0 fails with EIO, which becomes the exit status, and neither usage nor settings
  // follow the banner.
  ExpectRun({"prog.pas"}, kBanner, EIO);
}

TEST_P(KilnCliTest, MarkedFormEchoesSettingsWithAnyNumberOfCompilerArguments) {
  WriteConfig("config.example\n/config\n");  // not read in this form
  // Taken once and kept, because the arguments and the expected text must name the same port.
  const std::string domain = Refused();
  const std::string settings = "Domain: " + domain + "\nCGI kilnserv path: /path\nCompiler program: fpc\n";
  ExpectRun({"==" + domain, "==/path"}, kBanner + settings + ConnectionFailed(domain), 3);
  // Only the first two arguments are examined for the marker. "==x" in a later place is a compiler
  // argument, not a third marker or a problem.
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
  // "a==b" holds the marker but does not start with it, so kiln still takes the config file form.
  ExpectRun({"a==b"},
            kBanner + used + "Domain: " + domain + "\nCGI kilnserv path: \nCompiler program: fpc\n" +
                ConnectionFailed(domain),
            3);
  // Blanks and tabs that an editor leaves unseen at either end of the two lines are dropped.
  for (const std::string& config :
       {domain + " \n/p\n", "\t " + domain + " \t\r\n  /p\t\r\n", "\xEF\xBB\xBF " + domain + "\n/p \n"}) {
    // The third variant has a blank after the byte order mark. The mark must go first, or that
    // blank would not be at the start of the line and would stay in the domain.
    WriteConfig(config);
    ExpectRun({"x"},
              kBanner + used + "Domain: " + domain + "\nCGI kilnserv path: /p\nCompiler program: fpc\n" +
                  ConnectionFailed(domain),
              3);
  }
  // Notes below the target, as stored files hold them, are no mappings.
  WriteConfig(domain +
              "\r\n/p \r\nthe lab's build server = \"see the wiki\"\r\n  # old: \"Y:\\\" = \"/\"\r\n=\r\n");
  // Status 3 shows that none of these lines stopped the run: text with a quoted right side only, a
  // commented mapping and a bare "=" are all passed over.
  ExpectRun({"x"},
            kBanner + used + "Domain: " + domain + "\nCGI kilnserv path: /p\nCompiler program: fpc\n" +
                ConnectionFailed(domain),
            3);
}

TEST_P(KilnCliTest, LinuxReadsTheUserConfigFolderWhenNoConfigFileLiesBesideKiln) {
  const std::string domain = Refused();
  const std::string xdg = dir_ + "/xdg", home = dir_ + "/home";
  // mkdir makes one level at a time, so each parent stands before its child.
  for (const std::string& folder : {xdg, xdg + "/kiln", home, home + "/.config", home + "/.config/kiln"}) {
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder;
  }
  WriteFile(xdg + "/kiln/kiln.cfg", domain + "\n/from-xdg\n");
  WriteFile(home + "/.config/kiln/kiln.cfg", domain + "\n/from-home\n");
  const std::string xdg_file = xdg + "/kiln/kiln.cfg", home_file = home + "/.config/kiln/kiln.cfg";
  // Both files hold the same domain, so the path line tells which one was read. A file from the
  // user's folder is reported by its full path, unlike the one beside kiln.
  const auto used = [&](const std::string& file, const std::string& path) {
    return kBanner + "Using config file " + file + "\nDomain: " + domain + "\nCGI kilnserv path: " + path +
           "\nCompiler program: fpc\n" + ConnectionFailed(domain);
  };
  struct TCase {
    std::vector<std::string> Env;
    std::string LinuxOut;
  };
  // XDG_CONFIG_HOME wins over HOME, and a relative value is ignored in favour of HOME. The last
  // two cases point at folders that do not exist and expect both places to be listed, the one
  // beside kiln first.
  const TCase cases[] = {
      {{"XDG_CONFIG_HOME=" + xdg, "HOME=" + home}, used(xdg_file, "/from-xdg")},
      {{"HOME=" + home}, used(home_file, "/from-home")},
      {{"XDG_CONFIG_HOME=relative", "HOME=" + home}, used(home_file, "/from-home")},
      {{"XDG_CONFIG_HOME=" + dir_ + "/none"},
       kBanner + NoConfigProblem({ConfigBeside(), dir_ + "/none/kiln/kiln.cfg"}) + Usage()},
      {{"HOME=" + dir_ + "/none"},
       kBanner + NoConfigProblem({ConfigBeside(), dir_ + "/none/.config/kiln/kiln.cfg"}) + Usage()},
  };
  for (const TCase& c : cases) {
    const TProcessResult result = RunKiln({"x"}, c.Env);
    // kiln.exe keeps to the kiln.cfg beside it.
    EXPECT_EQ(result.Out, Lines(Windows() ? kBanner + NoConfig() + Usage() : c.LinuxOut)) << c.Env[0];
    // Status 2 belongs to the cases that find no file, recognised by "Looked for" in the expected
    // text; the others reach the refused connection and end with 3. kiln.exe finds no file in any
    // case, so it always ends with 2.
    EXPECT_EQ(result.ExitStatus, Windows() || c.LinuxOut.find("Looked for") != std::string::npos ? 2 : 3);
  }
  // The one beside kiln comes first, and is named as ever.
  WriteConfig(domain + "\n/beside\n");
  // Written only after the loop, since a file beside kiln would have hidden the user folders. The
  // second run offers both of those files as well and must give the same output.
  ExpectRun({"x"}, SettingsEcho(domain, "/beside", true) + ConnectionFailed(domain), 3);
  const TProcessResult beside = RunKiln({"x"}, {"XDG_CONFIG_HOME=" + xdg, "HOME=" + home});
  EXPECT_EQ(beside.Out, Lines(SettingsEcho(domain, "/beside", true) + ConnectionFailed(domain)));
}

// The bytes of `text` as UTF-16, little-endian or big-endian, after its byte order mark.
std::string Utf16(const std::string& text, bool little_endian) {
  std::string encoded = little_endian ? "\xFF\xFE" : "\xFE\xFF";
  // Pads each byte with a zero, so 'p' becomes 70 00 or 00 70. This is correct for ASCII text
  // only, which is all the test passes in. The braces build a two-character string that keeps the
  // zero byte.
  for (const char c : text) encoded += little_endian ? std::string{c, '\0'} : std::string{'\0', c};
  return encoded;
}

TEST_P(KilnCliTest, ConfigFileByteOrderMarks) {
  const std::string domain = Refused();
  // Notepad's "UTF-8 with BOM": the mark is no part of the domain; only the file's first bytes are one.
  WriteConfig("\xEF\xBB\xBF" + domain + "\r\n\xEF\xBB\xBF/p\r\n");
  // The second mark stays in the expected path, because it is not at the start of the file.
  ExpectRun({"x"},
            kBanner + "Using config file kiln.cfg\nDomain: " + domain +
                "\nCGI kilnserv path: \xEF\xBB\xBF/p\nCompiler program: fpc\n" + ConnectionFailed(domain),
            3);
  const std::string problem =
      "Command problem: \n  kiln.cfg is saved as UTF-16: save it as UTF-8 or ANSI\n\n";
  for (const bool little_endian : {true, false}) {
    WriteConfig(Utf16(domain + "\r\n/p\r\n", little_endian));
    ExpectRun({"x"}, kBanner + problem + Usage(), 2);
  }
}

TEST_P(KilnCliTest, ConfigFileInAFolderWithNonAsciiLetters) {
  // The literal is split after \x9f because a hex escape takes every hex digit that follows, and
  // the letter e is one.
  const std::string folder = dir_ +
                             "/Gr\xc3\xbc\xc3\x9f"
                             "e \xe2\x82\xac";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  // kiln.cfg is looked for beside the executable, so the client is copied into this folder too;
  // the copy in dir_ would not find the file.
  const std::string binary = CopyClientTo(client(), folder);
  const std::string domain = Refused();
  WriteFile(folder + "/kiln.cfg", domain + "\n/p\n");
  const TProcessResult result = RunClient(client(), binary, {"prog.pas"});
  EXPECT_EQ(result.Out, Lines(kBanner + "Using config file kiln.cfg\nDomain: " + domain +
                              "\nCGI kilnserv path: /p\nCompiler program: fpc\n" + ConnectionFailed(domain)));
  EXPECT_EQ(result.ExitStatus, 3);
}

// Runs every test above once for each client, with Windows() choosing the expected text where the
// two differ.
INSTANTIATE_TEST_SUITE_P(Clients, KilnCliTest, kBothClients, TParamName());

}  // namespace
