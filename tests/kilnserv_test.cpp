// kilnserv run as a web server runs it (environment, standard input,
// working directory), with small fake compilers, checked page by page.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "tests/support/kilnserv_fixture.h"

namespace {

using namespace std::string_literals;

using KilnservTest = TKilnservFixture;

// The tests of argument collection and of the compiler path see the
// compiler's own argv[0]; inside the sandbox a name without a "/" becomes
// "./" and the name (see ConfinedCompilerGetsTheArgumentsUnchanged).
const std::vector<std::string> kUnconfined = {"KILNSERV_SANDBOX=off"};

// The outer process exits with 0 in every row, since the refusal travels in the answer's block as
// status 255. A working compiler is installed first, so a missing program can't be what stops a
// row.
TEST_F(KilnservTest, RequestErrors) {
  struct TCase {
    std::string Body, Page;
  };
  // The empty body lacks all three fields and gets the message about the file, so that check
  // answers before the other two. Field names and the command are matched by case: "Param0" is no
  // file and "Compile" is no command. The command is compared after decoding, so "compile%3B"
  // becomes "compile;" and fails. An empty compilepath and an absent one give the same page.
  const TCase cases[] = {
      {"param1=a&compilepath=fpc&cmd=compile", Block("255") + "No compilation file specified.\r\n"},
      {"Param0=a&compilepath=fpc&cmd=compile", Block("255") + "No compilation file specified.\r\n"},
      {"", Block("255") + "No compilation file specified.\r\n"},
      {"param0=a&compilepath=fpc", Block("255") + "Command error\r\n"},
      {"param0=a&compilepath=fpc&cmd=Compile", Block("255") + "Command error\r\n"},
      {"param0=a&compilepath=fpc&cmd=compile%3B", Block("255") + "Command error\r\n"},
      {"param0=a&compilepath=&cmd=compile", Block("255") + "\r\nError: compilepath not specified\r\n"},
      {"param0=a&cmd=compile", Block("255") + "\r\nError: compilepath not specified\r\n"},
  };
  Compiler("fpc", kArgvPrinter);
  for (const TCase& c : cases) {
    const TProcessResult result = Serve(c.Body);
    EXPECT_EQ(result.Out, c.Page) << c.Body;
    EXPECT_EQ(result.ExitStatus, 0);
  }
}

// Arguments keep the order they arrive in, whatever number their name carries, and the query
// string's come before the body's: "q" leads, then b, c, d, e, an empty one and f. Any name that
// starts with lower-case "param" counts, even "parameter" and plain "param". Repeated names are
// all kept, and an empty value stays as an argument of its own, because dropping it would shift
// those after it.
TEST_F(KilnservTest, ArgumentsInRequestOrder) {
  Compiler("fpc", kArgvPrinter);
  const TProcessResult result = Serve(
      "param1=b&param0=c&parameter=d&param=e&param2=&Param0=skipped&param0=f&compilepath=fpc&cmd=compile",
      kUnconfined, "param0=q");
  EXPECT_EQ(result.Out, Block("0") + "[fpc]\r\n[q]\r\n[b]\r\n[c]\r\n[d]\r\n[e]\r\n[]\r\n[f]\r\n");
}

// A second decoding would turn "%2541" into "A"; one pass gives "%41". A plus sign is a space,
// while "%2B" is a real plus. The {{DOCROOT}} placeholder stays as text in an argument even with
// DOCUMENT_ROOT set; it is filled in for compiler paths, as ExplicitAllowLists shows.
TEST_F(KilnservTest, ArgumentsAndPathAreDecodedOnce) {
  Compiler("fpc", kArgvPrinter);
  const TProcessResult result = Serve(
      "param0=a%2Bb&param1=%2541&param2=%7B%7BDOCROOT%7D%7D%2Fprog%2Epas&param3=my+file&compilepath=fpc&cmd="
      "compile",
      {"DOCUMENT_ROOT=/srv/www", "KILNSERV_SANDBOX=off"});
  EXPECT_EQ(result.Out, Block("0") + "[fpc]\r\n[a+b]\r\n[%41]\r\n[{{DOCROOT}}/prog.pas]\r\n[my file]\r\n");
}

// The allow list compares text, not files: the absolute path and "./fpc" lead to the very program
// that "fpc" runs, yet both are refused, as are another case and a trailing blank.
TEST_F(KilnservTest, DefaultAllowListIsFpcAlone) {
  const std::string absolute = Compiler("fpc", kArgvPrinter);
  for (const std::string& path : {absolute, "/bin/sh"s, "./fpc"s, "FPC"s, "fpc "s}) {
    const TProcessResult result = Serve("param0=x&compilepath=" + path + "&cmd=compile");
    EXPECT_EQ(result.Out, Block("255") + NotAllowed(path)) << path;
  }
  EXPECT_EQ(Serve("param0=x&compilepath=fpc&cmd=compile", kUnconfined).Out, Block("0") + "[fpc]\r\n[x]\r\n");
}

// Entries are separated by colons, and a list that is given replaces the default, so plain "fpc"
// is refused here.
TEST_F(KilnservTest, ExplicitAllowLists) {
  mkdir((dir_ + "/bin").c_str(), 0755);
  Compiler("bin/fpc", kArgvPrinter);
  Compiler("cc", kArgvPrinter);
  const std::vector<std::string> env = {"DOCUMENT_ROOT=" + dir_,
                                        "KILNSERV_COMPILERS=/usr/bin/false:{{DOCROOT}}/bin/fpc:cc",
                                        "KILNSERV_SANDBOX=off"};
  // The placeholder is filled in on both sides, in the list and in the request, and the compiler
  // sees the full path as its argv[0].
  EXPECT_EQ(Serve("param0=x&compilepath=%7B%7BDOCROOT%7D%7D/bin/fpc&cmd=compile", env).Out,
            Block("0") + "[" + dir_ + "/bin/fpc]\r\n[x]\r\n");
  EXPECT_EQ(Serve("param0=x&compilepath=cc&cmd=compile", env).Out, Block("0") + "[cc]\r\n[x]\r\n");
  EXPECT_EQ(Serve("param0=x&compilepath=fpc&cmd=compile", env).Out, Block("255") + NotAllowed("fpc"));
  // The same file by another spelling: ".." is not resolved before the comparison, so the path
  // matches no entry.
  EXPECT_EQ(Serve("param0=x&compilepath=" + dir_ + "/bin/../bin/fpc&cmd=compile", env).Out,
            Block("255") + NotAllowed(dir_ + "/bin/../bin/fpc"));
  // "*" admits any path. This request runs in the sandbox, where a name that holds a "/" reaches
  // the compiler unchanged.
  EXPECT_EQ(Serve("param0=x&compilepath=" + dir_ + "/cc&cmd=compile", {"KILNSERV_COMPILERS=*"}).Out,
            Block("0") + "[" + dir_ + "/cc]\r\n[x]\r\n");
}

// With "*" the allow list lets each path through, so the lookup itself has to answer. A folder
// counts as not found.
TEST_F(KilnservTest, NotFoundPages) {
  mkdir((dir_ + "/folder").c_str(), 0755);
  const std::vector<std::string> any = {"KILNSERV_COMPILERS=*"};
  EXPECT_EQ(Serve("param0=x&compilepath=missing&cmd=compile", any).Out, Block("255") + NotFound("missing"));
  EXPECT_EQ(Serve("param0=x&compilepath=folder&cmd=compile", any).Out, Block("255") + NotFound("folder"));
  // With no DOCUMENT_ROOT the placeholder becomes an empty path, which is reported as not found. A
  // compilepath sent empty gets "not specified" instead (see RequestErrors).
  EXPECT_EQ(Serve("param0=x&compilepath=%7B%7BDOCROOT%7D%7D&cmd=compile", any).Out,
            Block("255") + NotFound(""));
  // The s suffix keeps the zero byte inside the expected string; a plain literal would end at
  // "fpc". The page must show the whole name, not the part before the zero.
  EXPECT_EQ(Serve("param0=x&compilepath=fpc%00x&cmd=compile", any).Out, Block("255") + NotFound("fpc\0x"s));
}

// The link's name, not its target's, is matched against the allow list and becomes argv[0]. Mode
// 0555 shows that the program need not be writable.
TEST_F(KilnservTest, ReadOnlyCompilerThroughASymbolicLinkRuns) {
  const std::string target = Compiler("real-fpc", kArgvPrinter, 0555);
  ASSERT_EQ(symlink(target.c_str(), (dir_ + "/fpc").c_str()), 0);
  EXPECT_EQ(Serve("param0=x&compilepath=fpc&cmd=compile", kUnconfined).Out, Block("0") + "[fpc]\r\n[x]\r\n");
}

TEST_F(KilnservTest, RelayOfBothStreams) {
  struct TCase {
    std::string Script, Page;
  };
  // CR, LF and CR LF each end one line and come out as CR LF, and a last line without an end is
  // given one. A zero byte drops the rest of its line only: "ab\0cd" becomes "ab", and "ef" still
  // follows. Standard error comes after all of standard output, even when written first. Markup is
  // passed on unescaped. A compiler killed by a signal reports 128 plus its number, so 9 gives
  // 137.
  const TCase cases[] = {
      {"printf 'a\\rb\\r\\nc\\nd'", Block("0") + "a\r\nb\r\nc\r\nd\r\n"},
      {"printf 'ab\\000cd\\nef\\n'", Block("0") + "ab\r\nef\r\n"},
      {"echo err >&2; echo out; echo err2 >&2; echo out2", Block("0") + "out\r\nout2\r\nerr\r\nerr2\r\n"},
      {"echo '<b>Error</b> in <prog.pas>'", Block("0") + "<b>Error</b> in <prog.pas>\r\n"},
      {"exit 0", Block("0")},
      {"echo failed; exit 1", Block("1") + "failed\r\n"},
      {"exit 77", Block("77")},
      {"echo before; kill -9 $$", Block("137") + "before\r\n"},
  };
  for (const TCase& c : cases) {
    Compiler("fpc", "#!/bin/sh\n" + c.Script + "\n");
    const TProcessResult result = Serve("param0=x&compilepath=fpc&cmd=compile");
    EXPECT_EQ(result.Out, c.Page) << c.Script;
  }
}

// The compiler writes 300000 bytes of errors before its first output, far more than a Linux pipe
// holds by default. If kilnserv read standard output to its end before touching standard error,
// both sides would wait for each other. Folded at 100 characters, the bytes make the 3000 lines
// expected below.
TEST_F(KilnservTest, MoreThanAPipeOfStandardErrorFirstDoesNotStall) {
  Compiler("fpc", "#!/bin/sh\nhead -c 300000 /dev/zero | tr '\\0' 'e' | fold -w 100 >&2\necho out\n");
  const TProcessResult result = Serve("param0=x&compilepath=fpc&cmd=compile");
  std::string expected = Block("0") + "out\r\n";
  for (int i = 0; i < 3000; ++i) expected += std::string(100, 'e') + "\r\n";
  EXPECT_EQ(result.Out, expected);
  EXPECT_FALSE(result.TimedOut);
}

TEST_F(KilnservTest, ProgramThatCannotBeExecuted) {
  // Inside the sandbox a script without an interpreter line is run by the
  // shell (see ConfinedCompilerThatCannotBeExecuted).
  Compiler("fpc", kArgvPrinter, 0644);
  // The file exists, so the lookup accepts it and the failure shows only when it is started. That
  // gives 127 with an empty page, not the 255 of a refusal.
  EXPECT_EQ(Serve("param0=x&compilepath=fpc&cmd=compile", kUnconfined).Out, Block("127"));
  Compiler("fpc", "no interpreter line\n", 0755);
  EXPECT_EQ(Serve("param0=x&compilepath=fpc&cmd=compile", kUnconfined).Out, Block("127"));
}

TEST_F(KilnservTest, ConfinedCompilerThatCannotBeExecuted) {
  Compiler("fpc", kArgvPrinter, 0644);
  EXPECT_EQ(Serve("param0=x&compilepath=fpc&cmd=compile").Out, Block("127"));
  Compiler("fpc", "no interpreter line\n", 0755);
  // This 127 is the shell's own: it takes "no" for a command, can't find it, and its message
  // reaches the page through standard error.
  EXPECT_EQ(Serve("param0=x&compilepath=fpc&cmd=compile").Out, Block("127") + "./fpc: 1: no: not found\r\n");
}

// The same arguments go to a bare name and to an absolute path; only argv[0] may differ. The
// second request needs "*" because the default list holds "fpc" alone.
TEST_F(KilnservTest, ConfinedCompilerGetsTheArgumentsUnchanged) {
  mkdir((dir_ + "/bin").c_str(), 0755);
  Compiler("fpc", kArgvPrinter);
  Compiler("bin/fpc", kArgvPrinter);
  Source("my file.pas");
  const std::string body = "param0=my+file.pas&param1=%2541&param2=&param3=%7B%7BDOCROOT%7D%7D&cmd=compile";
  EXPECT_EQ(Serve(body + "&compilepath=fpc").Out,
            Block("0") + "[./fpc]\r\n[my file.pas]\r\n[%41]\r\n[]\r\n[{{DOCROOT}}]\r\n");
  EXPECT_EQ(Serve(body + "&compilepath=" + dir_ + "/bin/fpc", {"KILNSERV_COMPILERS=*"}).Out,
            Block("0") + "[" + dir_ + "/bin/fpc]\r\n[my file.pas]\r\n[%41]\r\n[]\r\n[{{DOCROOT}}]\r\n");
}

TEST_F(KilnservTest, TwelveConcurrentRequestsForOneCompiler) {
  Compiler("fpc", "#!/bin/sh\nsleep 0.3\necho done \"$1\"\n");
  constexpr int kRequests = 12;
  for (int i = 0; i < kRequests; ++i) Source(std::to_string(i));
  // Sized before any thread starts, so each thread writes to its own element and the vector never
  // moves. The results are read only after every join.
  std::vector<TProcessResult> results(kRequests);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequests; ++i) {
    // The index is captured by value, since the loop changes it while threads run. Each page must
    // carry its own request's number, so answers that got mixed up would show.
    threads.emplace_back(
        [&, i] { results[i] = Serve("param0=" + std::to_string(i) + "&compilepath=fpc&cmd=compile"); });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kRequests; ++i) {
    EXPECT_EQ(results[i].Out, Block("0") + "done " + std::to_string(i) + "\r\n");
  }
}

TEST_F(KilnservTest, RealFreePascalCompiler) {
  if (access("/usr/bin/fpc", X_OK) != 0) GTEST_SKIP() << "fpc is not installed";
  ASSERT_EQ(symlink("/usr/bin/fpc", (dir_ + "/fpc").c_str()), 0);
  WriteFile(dir_ + "/hello.pas", "program hello;\nbegin\n  writeln('Hello from kilnserv');\nend.\n");
  WriteFile(dir_ + "/broken.pas", "program broken;\nbegin\n  writeln(undefined_name);\nend.\n");
  const TProcessResult good = Serve("param0=hello.pas&compilepath=fpc&cmd=compile", {"HOME=" + dir_});
  // Only the head is compared whole, because the rest of the page holds text that varies with the
  // installed compiler.
  EXPECT_EQ(good.Out.substr(0, Block("0").size()), Block("0"));
  EXPECT_NE(good.Out.find("Linking hello"), std::string::npos) << good.Out;
  TProcessPlan run;
  run.Argv = {dir_ + "/hello"};
  // Running the result proves that the linked program was left in the project folder. Its line
  // ends in a bare LF because kilnserv doesn't relay this output.
  EXPECT_EQ(RunProcess(run).Out, "Hello from kilnserv\n");
  const TProcessResult bad = Serve("param0=broken.pas&compilepath=fpc&cmd=compile", {"HOME=" + dir_});
  EXPECT_EQ(bad.Out.substr(0, Block("1").size()), Block("1"));
  EXPECT_NE(bad.Out.find("Identifier not found \"undefined_name\""), std::string::npos) << bad.Out;
}

}  // namespace

// The fixture alias and the helpers remain visible after the unnamed namespace closes, as it is
// the same source file.
TEST_F(KilnservTest, OnlyAPostThatNoWebPageSentCompiles) {
  Compiler("fpc", "#!/bin/sh\ntouch " + dir_ + "/marker\necho compiled\n");
  const std::string compile = "param0=x&compilepath=fpc&cmd=compile";
  const std::string not_posted = "Status: 405 Method Not Allowed\r\nAllow: POST\r\n";
  const std::string from_a_page = "Status: 403 Forbidden\r\n";
  struct TCase {
    std::string Method;
    std::vector<std::string> Env;
    std::string Head, Page;
  };
  // The method is matched by case, so "post" is refused. An Origin header is enough for a refusal
  // even when its value is "null", and so is a Sec-Fetch-Site that says "same-origin".
  const TCase cases[] = {
      {"GET", {}, not_posted, "\r\nError: Compile requests must be posted\r\n"},
      {"HEAD", {}, not_posted, "\r\nError: Compile requests must be posted\r\n"},
      {"PUT", {}, not_posted, "\r\nError: Compile requests must be posted\r\n"},
      {"post", {}, not_posted, "\r\nError: Compile requests must be posted\r\n"},
      {"POST",
       {"HTTP_ORIGIN=https://pages.example"},
       from_a_page,
       "\r\nError: Requests from web pages are refused\r\n"},
      {"POST", {"HTTP_ORIGIN=null"}, from_a_page, "\r\nError: Requests from web pages are refused\r\n"},
      {"POST",
       {"HTTP_SEC_FETCH_SITE=same-origin"},
       from_a_page,
       "\r\nError: Requests from web pages are refused\r\n"},
  };
  for (const TCase& c : cases) {
    TProcessPlan plan = Request(c.Method == "POST" ? compile : "", c.Env, c.Method == "POST" ? "" : compile);
    // This relies on Request putting the method first among the variables; if that order changes,
    // the line overwrites another one.
    plan.Env[0] = "REQUEST_METHOD=" + c.Method;
    const std::string block = Block("255");
    // The block ends with the blank line that closes the head. Its two bytes are cut off so that
    // the extra header lines fit before it, and the blank line is then added again.
    EXPECT_EQ(RunProcess(plan).Out, block.substr(0, block.size() - 2) + c.Head + "\r\n" + c.Page) << c.Method;
    EXPECT_EQ(access((dir_ + "/marker").c_str(), F_OK), -1) << c.Method << " compiled";
  }
  // The same body as a plain POST compiles, so the refusals above come from the method or the
  // header alone.
  EXPECT_EQ(Serve(compile).Out, Block("0") + "compiled\r\n");
}

TEST_F(KilnservTest, TheCompilerGetsACleanEnvironment) {
  // Reading /proc/$$/environ gives the variables as they were when the shell started, without any
  // it sets itself. Sorting makes the order predictable.
  Compiler("fpc", "#!/bin/sh\ntr '\\0' '\\n' </proc/$$/environ | sort\n");
  // Of these, the locale names, TZ and HOME are kept, plus what KILNSERV_COMPILER_ENV lists,
  // separated by colons. UNSET_NAME is listed but has no value, so it adds nothing. A KILNSERV_
  // prefix doesn't get a variable through.
  const std::vector<std::string> web_server = {"HTTP_AUTHORIZATION=Basic c2VjcmV0",
                                               "HTTP_COOKIE=session=secret",
                                               "REMOTE_ADDR=192.0.2.7",
                                               "REMOTE_USER=alice",
                                               "KILNSERV_DB_PASSWORD=secret",
                                               "DB_PASSWORD=secret",
                                               "SERVER_SOFTWARE=Apache",
                                               "LANG=C.UTF-8",
                                               "LC_MESSAGES=C",
                                               "TZ=UTC",
                                               "HOME=/var/www",
                                               "KILN_PROBE=asked for",
                                               "KILNSERV_COMPILER_ENV=KILN_PROBE:UNSET_NAME"};
  std::vector<std::string> unconfined = web_server;
  unconfined.push_back("KILNSERV_SANDBOX=off");
  // This piece must stay in sorted order and fit between HOME and PWD, or TZ, in the pages below.
  const std::string kept = "KILN_PROBE=asked for\r\nLANG=C.UTF-8\r\nLC_MESSAGES=C\r\nPATH=/usr/bin:/bin\r\n";
  // In the sandbox HOME is the project, and bubblewrap names the working directory (PWD);
  // without it, the web server's HOME stays.
  EXPECT_EQ(Serve("param0=x&compilepath=fpc&cmd=compile", web_server).Out,
            Block("0") + "HOME=" + dir_ + "\r\n" + kept + "PWD=" + dir_ + "\r\nTZ=UTC\r\n");
  EXPECT_EQ(Serve("param0=x&compilepath=fpc&cmd=compile", unconfined).Out,
            Block("0") + "HOME=/var/www\r\n" + kept + "TZ=UTC\r\n");
}

TEST_F(KilnservTest, ARuntimeFolderAnotherUserCouldChangeRefusesEveryCompile) {
  Compiler("fpc", "#!/bin/sh\ntouch " + dir_ + "/marker\necho compiled\n");
  const std::string taken = root_ + "/taken";
  mkdir(taken.c_str(), 0700);
  // Made first by another local user, as one could make /tmp/kilnserv-33; or open to the group.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(taken.c_str(), 65534, 65534), 0);
  } else {
    chmod(taken.c_str(), 0770);
  }
  EXPECT_EQ(Serve("param0=x&compilepath=fpc&cmd=compile", {"KILNSERV_RUNTIME_DIR=" + taken}).Out,
            Block("255") + RefusedPath("Runtime folder not usable for compile slots: ", taken));
  EXPECT_EQ(access((dir_ + "/marker").c_str(), F_OK), -1);
}
