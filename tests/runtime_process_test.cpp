// A program on the CGI runtime, run as a web server runs a CGI program
// (environment, standard input, standard output), checked byte for byte.
#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace {

using namespace std::string_literals;

// Ends with the empty line that closes the headers, so an expected page is this block followed
// directly by its body.
const std::string kBlock =
    "X-Powered-By: Quillet/1.6.1.1\r\nContent-Type: text/html; charset=iso-8859-1\r\n\r\n";

TProcessResult Probe(const std::string& mode, std::vector<std::string> env = {},
                     const std::string& input = "") {
  TProcessPlan plan;
  plan.Argv = {RUNTIME_PROBE_PATH, mode};
  plan.Env = std::move(env);
  plan.Input = input;
  return RunProcess(plan);
}

TEST(RuntimeProcessTest, HeaderBlockAndOutput) {
  struct TCase {
    std::string Mode, Page;
  };
  const TCase cases[] = {
      {"nothing", kBlock},
      {"line", kBlock + "a\r\n"},
      {"unset-before", "X-Powered-By: Quillet/1.6.1.1\r\n\r\nx\r\n"},
      {"unset-after", kBlock + "x\r\n<br>\r\nERR: UnsetHeader: no effect, header already sent\r\n<br>\r\n"},
      {"error", kBlock + "<br>\r\nERR: boom\r\n<br>\r\n"},
      {"hidden-error", kBlock},
      {"halt", kBlock + "<br>\r\nERR: halt\r\n<br>\r\n"},
  };
  for (const TCase& c : cases) {
    const TProcessResult result = Probe(c.Mode, {"REQUEST_METHOD=GET"});
    EXPECT_EQ(result.Out, c.Page) << c.Mode;
    EXPECT_EQ(result.ExitStatus, 0) << c.Mode;
  }
}

TEST(RuntimeProcessTest, EachHeaderLineAndPageLineIsOneWrite) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  TProcessPlan plan;
  plan.Argv = {"/usr/bin/strace", "-qq", "-e",  "trace=write",      "-e",
               "signal=none",     "-s",  "100", RUNTIME_PROBE_PATH, "unset-after"};
  // A sanitizer build's leak check cannot run under ptrace.
  plan.Env = {"REQUEST_METHOD=GET", "ASAN_OPTIONS=detect_leaks=0"};
  // strace pads short calls with blanks before " = ".
  std::string calls = RunProcess(plan).Err;
  for (size_t pad; (pad = calls.find("  =")) != std::string::npos;) calls.erase(pad, 1);
  EXPECT_EQ(calls,
            "write(1, \"X-Powered-By: Quillet/1.6.1.1\\r\\n\", 31) = 31\n"
            "write(1, \"Content-Type: text/html; charset=iso-8859-1\\r\\n\", 45) = 45\n"
            "write(1, \"\\r\\n\", 2) = 2\n"
            "write(1, \"x\\r\\n\", 3) = 3\n"
            "write(1, \"<br>\\r\\n\", 6) = 6\n"
            "write(1, \"ERR: UnsetHeader: no effect, header already sent\\r\\n\", 50) = 50\n"
            "write(1, \"<br>\\r\\n\", 6) = 6\n");
}

TEST(RuntimeProcessTest, IntakeByMethod) {
  struct TCase {
    std::vector<std::string> Env;
    std::string Input, Page;
  };
  const std::string form = "CONTENT_TYPE=application/x-www-form-urlencoded";
  const TCase cases[] = {
      {{"REQUEST_METHOD=GET", "QUERY_STRING=a=1&b=%41+B"}, "", "a=1\r\nb=A B\r\nunread=0\r\n"},
      {{"REQUEST_METHOD=POST", "QUERY_STRING=x=1", "CONTENT_LENGTH=3", form},
       "y=2",
       "x=1\r\ny=2\r\nunread=0\r\n"},
      {{"REQUEST_METHOD=HEAD", "QUERY_STRING=x=1", "CONTENT_LENGTH=3", form}, "y=2", "unread=3\r\n"},
      {{"REQUEST_METHOD=PUT", "QUERY_STRING=x=1", "CONTENT_LENGTH=3", form}, "y=2", "unread=3\r\n"},
      {{"REQUEST_METHOD=get", "QUERY_STRING=x=1"}, "", "unread=0\r\n"},
      {{"REQUEST_METHOD=POST", "CONTENT_LENGTH=3", "CONTENT_TYPE=text/plain"}, "y=2", "unread=0\r\n"},
      {{"REQUEST_METHOD=POST", "CONTENT_LENGTH=10", form},
       "k=v",
       "k=v\\x1A\\x1A\\x1A\\x1A\\x1A\\x1A\\x1A\r\nunread=0\r\n"},
      {{"REQUEST_METHOD=POST", "CONTENT_LENGTH=3", form}, "k=v&rest", "k=v\r\nunread=5\r\n"},
  };
  for (const char* length : {"-5", "abc", "", "3 "}) {
    const TProcessResult result =
        Probe("dump", {"REQUEST_METHOD=POST", "CONTENT_LENGTH="s + length, form}, "k=v");
    EXPECT_EQ(result.Out, kBlock + "unread=3\r\n") << length;
  }
  for (const TCase& c : cases) {
    const TProcessResult result = Probe("dump", c.Env, c.Input);
    EXPECT_EQ(result.Out, kBlock + c.Page) << c.Env[0] << " " << c.Input;
    EXPECT_EQ(result.ExitStatus, 0);
  }
}

TEST(RuntimeProcessTest, BodyAboveTheCapIsCutAtTwentyMebibytes) {
  const std::string input(20971520 + 1000, 'a');
  const TProcessResult result =
      Probe("dump", {"REQUEST_METHOD=POST", "CONTENT_LENGTH=40000000", "CONTENT_TYPE=text/plain"}, input);
  EXPECT_EQ(result.Out, kBlock + "unread=1000\r\n");
  EXPECT_EQ(result.ExitStatus, 0);
}

TEST(RuntimeProcessTest, MultipartBody) {
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nhello\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"up\"; filename=\"x.bin\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n\0\r\n\r\n--XyZ--\r\n"s;
  const TProcessResult result = Probe("dump",
                                      {"REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(body.size()),
                                       "CONTENT_TYPE=multipart/form-data; boundary=\"XyZ\""},
                                      body);
  EXPECT_EQ(result.Out,
            kBlock + "a=hello\r\nfile up x.bin application/octet-stream 3 \\x00\\x0D\\x0A\r\nunread=0\r\n");
}

}  // namespace
