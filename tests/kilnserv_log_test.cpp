// The compile log as kilnserv writes it: one line per request, whatever
// became of it, with its outcome and costs but never an argument's text;
// a log that cannot be written changes nothing for the request.
#include <sys/stat.h>

#include <sstream>
#include <thread>

#include "tests/support/kilnserv_fixture.h"

namespace {

// Requests here go through ServeLogged, which points kilnserv at a log under root_, and the tests
// then read that file back through LogLines. A log gathers the lines of one test's requests, so
// both the newest line and the total count can be checked.
class KilnservLogTest : public TKilnservFixture {
 protected:
  std::string Log() const { return root_ + "/compile.log"; }
  TProcessResult ServeLogged(const std::string& body, std::vector<std::string> env = {}) const {
    env.push_back("KILNSERV_LOG=" + Log());
    env.push_back("REMOTE_ADDR=192.0.2.9");
    return Serve(body, env);
  }
  // Reads the whole file again at each call and drops the line ends. An empty log gives an empty
  // vector, so check that before calling back() on it.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(Log()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(KilnservLogTest, OneLinePerRequestWithItsOutcome) {
  // Status 3 differs both from the 255 of a refusal and from kilnserv's own exit status 0, so the
  // log must have taken it from the compiler.
  Compiler("fpc", "#!/bin/sh\necho compiled \"$1\"\nexit 3\n");
  const std::string x = dir_ + "/x";
  ASSERT_EQ(mkfifo((dir_ + "/fifo.pas").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((dir_ + "/folder.pas").c_str(), 0755), 0);
  struct TCase {
    std::string Body;
    std::vector<std::string> Env;
    std::string Logged;  // the line from " source=" up to " wall_ms="
  };
  // A source that resolves is logged by its full path even when something else is refused, such as
  // the command; one that is not found is logged as "". With bad settings the line shows no source
  // and 0 arguments, although the body names a file.
  const TCase cases[] = {
      {"param0=x&param1=-O2&compilepath=fpc&cmd=compile",
       {},
       " source=" + x + " arguments=2 outcome=ran status=3 "},
      {"param0=x&compilepath=cc&cmd=compile",
       {},
       " source=" + x + " arguments=1 outcome=not_allowed status=255 "},
      {"param0=/etc/passwd&compilepath=fpc&cmd=compile",
       {},
       " source=/etc/passwd arguments=1 outcome=outside_sources status=255 "},
      {"param0=missing.pas&compilepath=fpc&cmd=compile",
       {},
       " source=\"\" arguments=1 outcome=source_not_found status=255 "},
      {"param0=fifo.pas&compilepath=fpc&cmd=compile",
       {},
       " source=" + dir_ + "/fifo.pas arguments=1 outcome=not_regular status=255 "},
      {"param0=folder.pas&compilepath=fpc&cmd=compile",
       {},
       " source=" + dir_ + "/folder.pas arguments=1 outcome=not_regular status=255 "},
      {"param0=x&compilepath=fpc&cmd=Compile",
       {},
       " source=" + x + " arguments=1 outcome=bad_command status=255 "},
      {"param0=x&cmd=compile", {}, " source=" + x + " arguments=1 outcome=no_compiler_path status=255 "},
      {"", {}, " source=\"\" arguments=0 outcome=no_file status=255 "},
      {"param0=x&compilepath=fpc&cmd=compile",
       {"KILNSERV_JOBS=x"},
       " source=\"\" arguments=0 outcome=bad_settings status=255 "},
  };
  for (const TCase& c : cases) {
    const TProcessResult result = ServeLogged(c.Body, c.Env);
    EXPECT_EQ(result.ExitStatus, 0);
    const std::vector<std::string> lines = LogLines();
    ASSERT_FALSE(lines.empty()) << c.Body;
    const std::string& line = lines.back();
    EXPECT_TRUE(line.starts_with("time=20")) << line;
    // Logged begins and ends with a space, so the joined text also pins the order of the fields
    // and that nothing stands between them.
    EXPECT_NE(line.find(" remote_addr=192.0.2.9 remote_user=\"\"" + c.Logged + "wall_ms="), std::string::npos)
        << c.Body << "\n"
        << line;
    EXPECT_NE(line.find(" queue_ms="), std::string::npos) << line;
  }
  EXPECT_EQ(LogLines().size(), std::size(cases));
  // The 10 characters of "compiled x" and one line feed make 11: the count is of the compiler's
  // bytes, not of the page, where a line ends in two.
  EXPECT_TRUE(LogLines()[0].ends_with(" output_bytes=11")) << LogLines()[0];  // "compiled x" and its line end
}

TEST_F(KilnservLogTest, TooManyFieldsAndAFullListOfArgumentsAreLoggedWithoutTheirText) {
  Compiler("fpc", "#!/bin/sh\necho ok\n");
  std::string many = "param0=x&compilepath=fpc&cmd=compile";
  // Together with the three fields before them this makes 10003.
  for (int i = 0; i < 10000; ++i) many += "&f=" + std::to_string(i);
  ServeLogged(many);
  EXPECT_NE(LogLines().back().find(" outcome=too_many_fields "), std::string::npos) << LogLines().back();
  // Arguments can hold anything, a password too: the log holds none of them.
  const std::string secret = "Secret-7f3a9c";
  // %0A decodes to a line feed and %3D to "=", so param2 written as it is would start a forged
  // line "outcome=ran". The same secret also comes in the authorization header.
  ServeLogged(
      "param0=x&param1=-k" + secret + "&param2=" + secret + "%0Aoutcome%3Dran&compilepath=fpc&cmd=compile",
      {"REMOTE_USER=ann", "AUTH_TYPE=Basic", "HTTP_AUTHORIZATION=Basic " + secret});
  EXPECT_EQ(ReadFile(Log()).find(secret), std::string::npos) << ReadFile(Log());
  EXPECT_NE(
      LogLines().back().find(" remote_user=ann source=" + dir_ + "/x arguments=3 outcome=ran status=0 "),
      std::string::npos)
      << LogLines().back();
  // One line for each of the two requests: the line feed inside param2 added none.
  EXPECT_EQ(LogLines().size(), 2u);
}

TEST_F(KilnservLogTest, AFloodOfRefusalsNamingLongPathsKeepsTheLogSmall) {
  Compiler("fpc", "#!/bin/sh\necho ok\n");
  // A real file at a path of 3.8 KB, outside the source folder: each
  // request is refused, and its line names the file's real path.
  std::string path = MakeTempDir();
  const std::string top = path;
  // Each round adds 201 characters, so the path ends between 3800 and 4000, and with "/main.pas"
  // stays below Linux's limit of 4096.
  while (path.size() < 3800) {
    path += "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path.size();
  }
  path += "/main.pas";
  WriteFile(path, "");
  constexpr int kRequests = 2000;
  constexpr int kAtOnce = 4;
  std::vector<std::thread> senders;
  // Each of the 4 threads sends 500 requests. They hold path by reference, so it must not change
  // before the joins.
  for (int n = 0; n < kAtOnce; ++n) {
    senders.emplace_back([this, &path] {
      for (int i = 0; i < kRequests / kAtOnce; ++i)
        ServeLogged("param0=" + path + "&compilepath=fpc&cmd=compile");
    });
  }
  for (std::thread& sender : senders) sender.join();
  const std::vector<std::string> lines = LogLines();
  // Lines written at the same time must neither get lost nor run together.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kRequests));
  // The requests are all alike, so any line may come first: it keeps at least the first 600
  // characters of the path and marks the cut with three dots.
  EXPECT_NE(lines[0].find(" source=\"" + path.substr(0, 600)), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("...\" arguments=1 outcome=outside_sources "), std::string::npos) << lines[0];
  // 2000 lines of 1024 bytes are 2048000, below the limit of 2097152; the paths written in full
  // would take over 7 million.
  EXPECT_LE(ReadFile(Log()).size(), size_t{2} << 20);  // 2 MiB: each line at most 1 KiB
  RemoveTree(top);
}

TEST_F(KilnservLogTest, ALogThatCannotBeWrittenChangesNothingForTheRequest) {
  Compiler("fpc", "#!/bin/sh\necho ok\n");
  const std::string body = "param0=x&compilepath=fpc&cmd=compile";
  const std::string page = Serve(body).Out;
  EXPECT_EQ(page, Block("0") + "ok\r\n");
  const std::string folder = root_ + "/log-folder";
  mkdir(folder.c_str(), 0755);
  // Two ways to fail: the log's parent folder does not exist, and the log's own path is a folder.
  for (const std::string& log : {root_ + "/missing/compile.log", folder}) {
    const TProcessResult result = Serve(body, {"KILNSERV_LOG=" + log});
    EXPECT_EQ(result.Out, page) << log;
    EXPECT_EQ(result.ExitStatus, 0) << log;
  }
}

}  // namespace
