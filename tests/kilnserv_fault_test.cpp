// kilnserv under faults (a compiler that misbehaves, a web server that cuts
// the request or stops reading) and under requests that try to run what
// the site does not allow.
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/kilnserv_fixture.h"

namespace {

using namespace std::string_literals;

const std::string kCompile = "param0=x&compilepath=fpc&cmd=compile";

using KilnservFaultTest = TKilnservFixture;

TEST_F(KilnservFaultTest, CompilerKilledMidOutput) {
  Compiler("fpc", "#!/bin/sh\necho first\necho problem >&2\nkill -9 $$\necho never\n");
  EXPECT_EQ(Serve(kCompile).Out, Block("137") + "first\r\nproblem\r\n");
}

TEST_F(KilnservFaultTest, CompilerClosesStandardOutputEarlyAndKeepsRunning) {
  Compiler("fpc", "#!/bin/sh\necho out\nexec 1>&-\nsleep 0.5\necho late >&2\nexit 2\n");
  EXPECT_EQ(Serve(kCompile).Out, Block("2") + "out\r\nlate\r\n");
}

TEST_F(KilnservFaultTest, BackgroundChildHoldingThePipesDelaysThePageOnlyBriefly) {
  // The compiler leaves a child that keeps both pipes open for 20 s. The
  // page is written once the compiler has ended and the grace period (2 s)
  // has passed; the child's later output is lost, and the child runs on
  // until it ends by itself.
  Compiler("fpc", "#!/bin/sh\n(sleep 20; echo too late) &\necho done\n");
  const TProcessResult result = Serve(kCompile);
  EXPECT_EQ(result.Out, Block("0") + "done\r\n");
  EXPECT_LT(result.Seconds, 12.0);
}

TEST_F(KilnservFaultTest, LargeOutputKeepsMemoryFlat) {
  // 200 MB in 80-byte lines on standard output.
  Compiler("fpc", "#!/bin/sh\nhead -c 197500000 /dev/zero | tr '\\0' 'x' | fold -w 79\n");
  TProcessPlan plan = Request(kCompile, {"KILNSERV_OUTPUT_LIMIT=256"});  // more than the default lets through
  plan.TimeoutSeconds = 300;
  const TProcessResult result = RunProcess(plan);
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_EQ(result.Out.size(), Block("0").size() + 2500000u * 81);
  EXPECT_EQ(result.Out.substr(Block("0").size(), 81), std::string(79, 'x') + "\r\n");
  // A sanitizer build keeps freed memory in quarantine: its peak says nothing.
  if (!KILN_SANITIZED_BUILD) {
    EXPECT_LT(result.MaxRssKb, 64 * 1024) << "kilnserv's peak memory grew with the output";
  }
}

TEST_F(KilnservFaultTest, BodyShorterThanItsLengthOrNoBodyAtAll) {
  Compiler("fpc", kArgvPrinter);
  TProcessPlan plan = Request(kCompile);
  plan.Env[2] = "CONTENT_LENGTH=1000";  // the padding lands in the value of "cmd"
  EXPECT_EQ(RunProcess(plan).Out, Block("255") + "Command error\r\n");
  plan.Input.clear();  // standard input ends at once
  EXPECT_EQ(RunProcess(plan).Out, Block("255") + "No compilation file specified.\r\n");
}

TEST_F(KilnservFaultTest, WebServerStopsReadingThePage) {
  Compiler("fpc", "#!/bin/sh\nhead -c 20000000 /dev/zero | tr '\\0' 'x' | fold -w 79\n");
  TProcessPlan plan = Request(kCompile);
  plan.Output = TOutputTo::ClosedAfterFirstBytes;
  const TProcessResult result = RunProcess(plan);
  EXPECT_EQ(result.Signal, 0) << "kilnserv was ended by a signal";
  EXPECT_EQ(result.ExitStatus, 0);
}

TEST_F(KilnservFaultTest, CompilerGetsOnlyThreeDescriptorsAndNoBody) {
  ASSERT_EQ(symlink(FD_LISTER_PATH, (dir_ + "/fpc").c_str()), 0);
  // The lister may be a sanitizer build, which needs more address space than the default limit.
  TProcessPlan plan = Request(kCompile + "&param1=" + std::string(5000, 'b'), {"KILNSERV_MEMORY_LIMIT=0"});
  plan.Inherited.OpenFd = 7;  // something the web server left open
  EXPECT_EQ(RunProcess(plan).Out, Block("0") + "descriptors: 0 1 2\r\nstandard input: 0 bytes\r\n");
}

TEST_F(KilnservFaultTest, StandardDescriptorsLeftClosedHoldNoPipeOfTheCompiler) {
  // The compiler looks at what kilnserv, its parent outside a sandbox, holds on 0 and 2 while it runs.
  Compiler("fpc", "#!/bin/sh\nreadlink /proc/$PPID/fd/0 /proc/$PPID/fd/2\necho done >&2\n");
  TProcessPlan plan = Request("", {"KILNSERV_SANDBOX=off"}, kCompile);
  plan.Inherited.ClosedFds = {0, 2};
  EXPECT_EQ(RunProcess(plan).Out, Block("0") + "/dev/null\r\n/dev/null\r\ndone\r\n");
}

class KilnservSecurityTest : public TKilnservFixture {
 protected:
  // A request for `path` must be refused with `page_tail`, and the program
  // that would have left a marker must not have run.
  void ExpectRefused(const std::string& encoded_path, const std::string& page_tail,
                     const std::vector<std::string>& env = {}) {
    const std::string marker = dir_ + "/marker";
    const TProcessResult result =
        Serve("param0=-c&param1=touch+" + marker + "&compilepath=" + encoded_path + "&cmd=compile", env);
    EXPECT_EQ(result.Out, Block("255") + page_tail) << encoded_path;
    struct stat info;
    EXPECT_NE(stat(marker.c_str(), &info), 0) << encoded_path << " ran";
  }
};

TEST_F(KilnservSecurityTest, PathsOutsideTheAllowList) {
  Compiler("fpc", "#!/bin/sh\ntouch " + dir_ + "/marker\n");
  mkdir((dir_ + "/sub").c_str(), 0755);
  struct TCase {
    std::string Encoded, Decoded;
  };
  const TCase cases[] = {
      {"/bin/sh", "/bin/sh"},
      {"./fpc", "./fpc"},
      {"sub/../fpc", "sub/../fpc"},
      {"../" + dir_.substr(dir_.rfind('/') + 1) + "/fpc", "../" + dir_.substr(dir_.rfind('/') + 1) + "/fpc"},
      {dir_ + "/fpc", dir_ + "/fpc"},
      {"FPC", "FPC"},
      {"fpc%00", "fpc\0"s},
      {"fpc%00/bin/sh", "fpc\0/bin/sh"s},
      {"fpc%20", "fpc "},
      {std::string(5000, 'f'), std::string(5000, 'f')},
  };
  for (const TCase& c : cases) ExpectRefused(c.Encoded, NotAllowed(c.Decoded));
}

TEST_F(KilnservSecurityTest, DocRootPlaceholderTricks) {
  mkdir((dir_ + "/bin").c_str(), 0755);
  Compiler("bin/fpc", "#!/bin/sh\ntouch " + dir_ + "/marker\n");
  const std::vector<std::string> env = {"DOCUMENT_ROOT=" + dir_, "KILNSERV_COMPILERS={{DOCROOT}}/bin/fpc"};
  ExpectRefused("%7B%7BDOCROOT%7D%7D/bin/../../../bin/sh", NotAllowed(dir_ + "/bin/../../../bin/sh"), env);
  ExpectRefused("%7B%7B%7B%7BDOCROOT%7D%7DDOCROOT%7D%7D/bin/fpc",
                NotAllowed("{{" + dir_ + "DOCROOT}}/bin/fpc"), env);
  ExpectRefused("%7B%7Bdocroot%7D%7D/bin/fpc", NotAllowed("{{docroot}}/bin/fpc"), env);
  // The real compiler itself, by a path that the list does not name.
  ExpectRefused("/usr/bin/fpc", NotAllowed("/usr/bin/fpc"), env);
}

}  // namespace
