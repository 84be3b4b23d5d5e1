// The compiler's standard output, run as a web server runs kilnserv, with
// the sandbox and without: a terminal of kilnserv's own, raw, so that a
// compiler that holds its output back on a pipe shows each line while it
// runs and every byte reaches the page as written; not the controlling
// terminal of anyone, and what the compiler pushes into it reaches no one;
// standard error a pipe, and no TERM; a pipe where the system has no
// terminal to give, with the same page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string_view>

#include "tests/support/kilnserv_fixture.h"

namespace {

const std::string kToken = "0123456789abcdef0123456789abcdef";

// Runs kilnserv where /dev/ptmx makes no terminal: the system has none to give.
const std::vector<std::string> kWithoutTerminals = {"/usr/bin/bwrap", "--dev-bind", "/",         "/",
                                                    "--ro-bind",      "/dev/null",  "/dev/ptmx", "--"};

class KilnservTerminalTest : public TKilnservFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    TKilnservFixture::SetUp();
    writer_ = dir_ + "/terminal_writer";
    WriteFile(writer_, ReadFile(TERMINAL_WRITER_PATH), 0755);
  }
  std::vector<std::string> Settings(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> settings = {"KILNSERV_SANDBOX=" + GetParam()};
    settings.insert(settings.end(), more.begin(), more.end());
    return settings;
  }
  // The page of compiling "x" with the compiler "fpc" of the working
  // directory and the arguments `more` ("&param1=..."); streamed with `token`.
  TProcessPlan Compile(const std::string& more, const std::string& token = "") const {
    const std::string stream = token.empty() ? "" : "&stream=" + token;
    return Request("param0=x" + more + "&compilepath=fpc&cmd=compile" + stream, Settings());
  }

  std::string writer_;  // the fake compiler, to be run by one of its own
};

// The page after the head.
std::string Page(const TProcessResult& result) {
  const size_t head_end = result.Out.find("\r\n\r\n");
  return head_end == std::string::npos ? "no head in: " + result.Out : result.Out.substr(head_end + 4);
}

TEST_P(KilnservTerminalTest, TheCompilerAndItsChildrenWriteToATerminalAndToAPipeForErrors) {
  const std::string tell =
      "standard output: terminal, not the controlling one\r\n"
      "standard error: not a terminal\r\nTERM: unset\r\n";
  // The web server's TERM stays away even when the site lists it.
  const std::vector<std::string> term = {"TERM=xterm-256color", "KILNSERV_COMPILER_ENV=TERM"};
  struct TCase {
    std::string Name, Compiler;
  };
  const TCase cases[] = {
      {"the compiler", ReadFile(TERMINAL_WRITER_PATH)},
      {"a child of the compiler", "#!/bin/sh\n" + writer_ + " \"$1\" tell\n"},
  };
  for (const TCase& c : cases) {
    Compiler("fpc", c.Compiler);
    TProcessPlan plan = Request("param0=x&param1=tell&compilepath=fpc&cmd=compile", Settings(term));
    EXPECT_EQ(Page(RunProcess(plan)), tell) << c.Name;
  }
}

TEST_P(KilnservTerminalTest, EachLineGoesOutWhileTheCompilerStillRuns) {
  // The second line comes only once the first has reached the reader (or after 10 s); held back
  // as on a pipe, the first would come with the second.
  Compiler("fpc", ReadFile(TERMINAL_WRITER_PATH));
  const std::string go = dir_ + "/go";
  TProcessPlan plan = Compile("&param1=wait&param2=" + go, kToken);
  plan.OnOutput = [&go](const std::string& out) {
    if (out.find("\r\nfirst\r\n") != std::string::npos) WriteFile(go, "");
  };
  const std::string page = Page(RunProcess(plan));
  EXPECT_TRUE(page.starts_with("first\r\n")) << page;
  EXPECT_NE(page.find("\r\nsecond after go\r\n"), std::string::npos) << page;
}

TEST_P(KilnservTerminalTest, EveryByteReachesThePageAsWritten) {
  // A CR put before each LF would make "b\r\n" two line ends, one line more.
  Compiler("fpc", "#!/bin/sh\nprintf 'a\\nb\\r\\n\\0\\377\\n\\377\\n'\n");
  EXPECT_EQ(Page(RunProcess(Compile(""))), "a\r\nb\r\n\r\n\377\r\n");
}

TEST_P(KilnservTerminalTest, WhatTheCompilerPushesIntoItsTerminalReachesNoOne) {
  Compiler("fpc", ReadFile(TERMINAL_WRITER_PATH));
  const std::string marker = dir_ + "/marker";
  const TProcessResult result = RunProcess(Compile("&param1=push&param2=" + marker));
  EXPECT_EQ(Page(result), "pushed\r\n");
  EXPECT_EQ(result.Err.find("touch"), std::string::npos) << result.Err;
  EXPECT_FALSE(Exists(marker));
}

TEST_P(KilnservTerminalTest, WithoutATerminalToBeHadThePipeGivesTheSamePage) {
  // kilnserv where /dev/ptmx is no terminal maker: the system has none to give.
  const std::vector<std::string> without = {"/usr/bin/bwrap", "--dev-bind", "/",         "/",
                                            "--ro-bind",      "/dev/null",  "/dev/ptmx", "--"};
  const std::string bytes = "#!/bin/sh\nprintf 'a\\nb\\r\\n\\0\\377\\n\\377\\n'\necho warned >&2\n";
  struct TCase {
    std::string Name, Compiler, TerminalPage, PipePage;
  };
  const TCase cases[] = {
      {"tell", ReadFile(TERMINAL_WRITER_PATH),
       "standard output: terminal, not the controlling one\r\nstandard error: not a terminal\r\nTERM: "
       "unset\r\n",
       "standard output: pipe\r\nstandard error: not a terminal\r\nTERM: unset\r\n"},
      {"bytes", bytes, "a\r\nb\r\n\r\n\377\r\nwarned\r\n", "a\r\nb\r\n\r\n\377\r\nwarned\r\n"},
  };
  for (const TCase& c : cases) {
    Compiler("fpc", c.Compiler);
    TProcessPlan plan = Compile("&param1=" + c.Name);
    EXPECT_EQ(Page(RunProcess(plan)), c.TerminalPage) << c.Name;
    plan.Argv.insert(plan.Argv.begin(), kWithoutTerminals.begin(), kWithoutTerminals.end());
    const TProcessResult piped = RunProcess(plan);
    if (piped.Err.starts_with("bwrap:")) GTEST_SKIP() << piped.Err;
    EXPECT_EQ(Page(piped), c.PipePage) << c.Name << piped.Err;
  }
}

// `page` with the compile time of Free Pascal's last line ("N lines compiled, 0.1 sec") left out.
std::string WithoutCompileTime(const std::string& page) {
  constexpr std::string_view kCompiled = " lines compiled, ";
  std::string kept;
  size_t at = 0;
  while (at < page.size()) {
    size_t end = page.find("\r\n", at);
    end = end == std::string::npos ? page.size() : end + 2;
    const std::string_view line = std::string_view(page).substr(at, end - at);
    const size_t compiled = line.find(kCompiled);
    kept += compiled == std::string_view::npos ? line : line.substr(0, compiled + kCompiled.size());
    at = end;
  }
  return kept;
}

TEST_P(KilnservTerminalTest, FreePascalsPageIsThePipesPage) {
  if (access("/usr/bin/fpc", X_OK) != 0) GTEST_SKIP() << "fpc is not installed";
  ASSERT_EQ(symlink("/usr/bin/fpc", (dir_ + "/fpc").c_str()), 0);
  WriteFile(dir_ + "/hello.pas", "program hello;\nbegin\n  writeln('Hello');\nend.\n");
  WriteFile(dir_ + "/broken.pas",
            "program broken;\nvar unused: integer;\nbegin\n  writeln(missing);\nend.\n");
  for (const std::string source : {"hello.pas", "broken.pas"}) {
    TProcessPlan plan =
        Request("param0=" + source + "&compilepath=fpc&cmd=compile", Settings({"HOME=" + dir_}));
    const std::string terminal_page = Page(RunProcess(plan));
    plan.Argv.insert(plan.Argv.begin(), kWithoutTerminals.begin(), kWithoutTerminals.end());
    const TProcessResult piped = RunProcess(plan);
    if (piped.Err.starts_with("bwrap:")) GTEST_SKIP() << piped.Err;
    EXPECT_NE(terminal_page.find("Compiling " + source + "\r\n"), std::string::npos) << terminal_page;
    EXPECT_EQ(WithoutCompileTime(terminal_page), WithoutCompileTime(Page(piped))) << source;
    // No line of Free Pascal's holds a CR of its own.
    EXPECT_EQ(terminal_page.find("\r\r"), std::string::npos) << terminal_page;
  }
}

INSTANTIATE_TEST_SUITE_P(Sandbox, KilnservTerminalTest, ::testing::Values("on", "off"),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                           return param.param == "on" ? "Confined" : "Unconfined";
                         });

}  // namespace
