// kilnserv under bad and hostile requests: bodies built to cost memory,
// a body above the cap while the page is larger than a pipe, a web server
// that leaves signals ignored or blocked, arguments the kernel refuses or
// would cut, and markup that a page echoes.
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include "tests/support/kilnserv_fixture.h"

namespace {

using namespace std::string_literals;

const std::string kTooManyFields = "\r\nError: Too many request fields\r\n";

// A multipart body of tiny fields, `bytes` long or a little less.
std::string TinyParts(size_t bytes) {
  const std::string part = "--B\r\nContent-Disposition: form-data; name=f\r\n\r\nv\r\n";
  return Repeated(part, bytes - 9) + "--B--\r\n";
}

std::string Lines(size_t count, size_t width) {
  std::string lines;
  for (size_t i = 0; i < count; ++i) lines += std::string(width, 'x') + "\r\n";
  return lines;
}

class KilnservHostileTest : public TKilnservFixture {
 protected:
  struct TCase {
    std::string Name;
    std::string Compiler;               // what ./fpc does (after leaving a marker that it ran)
    std::function<std::string()> body;  // posted url-encoded, unless `adjust` says otherwise
    std::string Status;
    std::function<std::string()> page;  // after the header block
    bool Runs;                          // whether the compiler runs
    std::function<void(TProcessPlan&)> adjust = [](TProcessPlan&) {};
    bool KernelRefuses = false;  // the program's execution fails: the arguments are too long
  };

  // Runs the case; with `body_from_file` the body comes from a file, so that
  // this process holds little when it starts kilnserv (a child's peak counts
  // its parent's resident pages until it executes its program).
  TProcessResult Run(const TCase& c, bool body_from_file) {
    const std::string marker = dir_ + "/ran";
    unlink(marker.c_str());
    Compiler("fpc", "#!/bin/sh\ntouch " + marker + "\n" + c.Compiler + "\n");
    TProcessPlan plan = Request(c.body());
    if (body_from_file) {
      plan.InputFile = dir_ + "/body";
      WriteFile(plan.InputFile, plan.Input);
      std::string().swap(plan.Input);
      malloc_trim(0);  // and give back what earlier cases left free in the heap
    }
    c.adjust(plan);
    const TProcessResult result = RunProcess(plan);
    EXPECT_FALSE(result.TimedOut) << c.Name;
    EXPECT_EQ(result.ExitStatus, 0) << c.Name;
    // Whole pages are long here: compare the size first, then the bytes.
    const std::string expected = Block(c.Status) + c.page();
    EXPECT_EQ(result.Out.size(), expected.size()) << c.Name;
    EXPECT_TRUE(result.Out == expected) << c.Name << ":\n" << result.Out.substr(0, 1000);
    struct stat info;
    EXPECT_EQ(stat(marker.c_str(), &info) == 0, c.Runs) << c.Name;
    return result;
  }
};

// A body or page made when its case runs.
std::function<std::string()> Text(std::string text) {
  return [text] { return text; };
}

TEST_F(KilnservHostileTest, RequestsBuiltToCostMemoryStayBounded) {
  constexpr size_t kCap = 20 << 20;
  const std::string compile = "param0=x&compilepath=fpc&cmd=compile";
  const TCase cases[] = {
      {"20 MiB of =&", "", [] { return Repeated("=&", kCap); }, "255", Text(kTooManyFields), false},
      {"20 MiB of a=&", "", [] { return Repeated("a=&", kCap); }, "255", Text(kTooManyFields), false},
      {"20 MiB of param=x&", "", [] { return Repeated("param=x&", kCap); }, "255", Text(kTooManyFields),
       false},
      {"20 MiB of tiny multipart fields", "", [] { return TinyParts(kCap); }, "255", Text(kTooManyFields),
       false, [](TProcessPlan& plan) { plan.Env[1] = "CONTENT_TYPE=multipart/form-data; boundary=B"; }},
      // 80 fields in the query string, the rest in the body: 10,000 together are kept, 10,001 are not.
      {"10,000 fields", "", [] { return Repeated("p=&", 3 * 9920); }, "255",
       Text("No compilation file specified.\r\n"), false,
       [](TProcessPlan& plan) { plan.Env[3] = "QUERY_STRING=" + Repeated("q=&", 3 * 80); }},
      {"10,001 fields", "", [] { return Repeated("p=&", 3 * 9921); }, "255", Text(kTooManyFields), false,
       [](TProcessPlan& plan) { plan.Env[3] = "QUERY_STRING=" + Repeated("q=&", 3 * 80); }},
      {"a compiler line of 100 MB", "head -c 100000000 /dev/zero | tr '\\0' x; echo", Text(compile), "0",
       [] { return std::string(100'000'000, 'x') + "\r\n"; }, true,
       [](TProcessPlan& plan) {
         plan.TimeoutSeconds = 300;
         plan.Env.push_back("KILNSERV_OUTPUT_LIMIT=128");  // more than the default lets through
       }},
  };
  for (const TCase& c : cases) {
    const size_t body_size = c.body().size();
    const TProcessResult result = Run(c, true);
    // A sanitizer build keeps freed memory in quarantine: its peak says nothing.
    if (KILN_SANITIZED_BUILD) continue;
    // At most three times the body; for small bodies, a bound far below the 100 MB line.
    const size_t bound = std::max<size_t>(3 * body_size, 16 << 20);
    EXPECT_LT(static_cast<size_t>(result.MaxRssKb) * 1024, bound) << c.Name;
  }
}

TEST_F(KilnservHostileTest, RequestsGetAClearPageAtOnce) {
  const std::string compile = "param0=x&compilepath=fpc&cmd=compile";
  // glibc's posix_spawn leaves its two internal signals (32 and 33) ignored;
  // no program linked to glibc can use them, so they are left out.
  const std::string signal_state =
      "status=/proc/$$/status\n"
      "blocked=$(sed -n 's/^SigBlk:\\s*//p' $status)\n"
      "ignored=$(sed -n 's/^SigIgn:\\s*//p' $status)\n"
      "echo \"blocked $((0x$blocked)) ignored $((0x$ignored & ~0x180000000))\"";
  const std::string too_long = "\r\nError: Compiler arguments too long\r\n";
  const std::string zero_byte = "\r\nError: Argument holds a zero byte\r\n";
  const TCase cases[] = {
      // A web server that writes the whole body before it reads the page blocks
      // on the rest behind the cap, unless kilnserv takes it.
      {"a body above the cap, a page larger than a pipe", "yes " + std::string(99, 'x') + " | head -n 3000",
       [&] { return compile + "&pad=" + std::string(21 << 20, 'y'); }, "0", [] { return Lines(3000, 99); },
       true,
       [](TProcessPlan& plan) {
         plan.InputBeforeOutput = true;
         plan.TimeoutSeconds = 30;
       }},
      {"started with SIGCHLD and more ignored and blocked", signal_state, Text(compile), "0",
       Text("blocked 0 ignored 0\r\n"), true,
       [](TProcessPlan& plan) {
         plan.Inherited.IgnoredSignals = {SIGCHLD, SIGXFSZ, SIGPIPE, SIGINT, SIGHUP};
         plan.Inherited.BlockedSignals = {SIGCHLD, SIGTERM, SIGUSR1};
       }},
      // No file has such a name: without the sandbox, the source check does not come first.
      {"a 200,000-byte argument", "",
       Text("param0=" + std::string(200'000, 'a') + "&compilepath=fpc&cmd=compile"), "255", Text(too_long),
       false, [](TProcessPlan& plan) { plan.Env.push_back("KILNSERV_SANDBOX=off"); }, true},
      {"80 arguments of 100,000 bytes", "",
       [&] {
         std::string body = compile;
         for (int i = 1; i <= 80; ++i) body += "&param" + std::to_string(i) + "=" + std::string(100'000, 'a');
         return body;
       },
       "255", Text(too_long), false, [](TProcessPlan&) {}, true},
      // Bubblewrap itself takes at most 9000 arguments.
      {"9,000 arguments of a byte", "",
       [&] {
         std::string body = compile;
         for (int i = 1; i <= 9000; ++i) body += "&param" + std::to_string(i) + "=a";
         return body;
       },
       "255", Text(too_long), false},
      {"an argument holding a zero byte", "", Text("param0=a%00b&compilepath=fpc&cmd=compile"), "255",
       Text(zero_byte), false},
      {"a zero byte in a later argument", "", Text(compile + "&param1=%00"), "255", Text(zero_byte), false},
      // The page echoes the markup byte for byte; its headers forbid any script in it.
      {"a script as the compiler path", "", Text(""), "255", Text(NotAllowed("<script>alert(1)</script>")),
       false,
       [](TProcessPlan& plan) {
         plan.Env[3] = "QUERY_STRING=param0=x&cmd=compile&compilepath=%3Cscript%3Ealert(1)%3C/script%3E";
       }},
      // Without the sandbox, the compiler's argv[0] is "fpc" as named.
      {"a script that the compiler echoes", kArgvPrinter.substr(10),
       Text(compile + "&param1=%3Cscript%3Ealert(1)%3C/script%3E"), "0",
       Text("[fpc]\r\n[x]\r\n[<script>alert(1)</script>]\r\n"), true,
       [](TProcessPlan& plan) { plan.Env.push_back("KILNSERV_SANDBOX=off"); }},
  };
  for (const TCase& c : cases) {
    // valgrind runs the child of posix_spawn as a plain fork, so the
    // execution's failure never reaches kilnserv.
    if (c.KernelRefuses && std::getenv("KILN_VALGRIND") != nullptr) continue;
    Run(c, false);
  }
}

}  // namespace
