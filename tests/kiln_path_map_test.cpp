// kiln with path mappings in kiln.cfg, against a scripted loopback server:
// the compiler arguments that go out, the settings echo, the body lines that
// come back, bad mapping lines, and the runs that map nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "tests/support/clients.h"
#include "tests/support/loopback_server.h"

namespace {

const std::string kSyntax =
    ". A path mapping reads \"LOCAL\" = \"SERVER\", a quote inside a path written twice.";

// What the server sends back: compiler lines that name the server's files, and some that do not.
const std::string kServerLines =
    "Compiling /srv/kiln/src/proj/hello.pas\r\n"
    "/srv/kiln/src/proj/sub/hello.pas(5,12) Error: Incompatible types: got \"/srv/kiln/src/proj/x\"\r\n"
    "Free Pascal /srv/kiln/src/projects/x 1/2 /srv/kiln/src/proj\r\n"
    "\r\n"
    "-vb /srv/kiln/src/pro\r\n";

class KilnPathMapTest : public TCopiedClientTest {
 protected:
  // The share as this client's user names it, written with the given separator.
  std::string Local(const std::string& rest = "") const {
    std::string path = Windows() ? "Z:\\share\\proj" + rest : "/home/me/share/proj" + rest;
    if (Windows()) std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }
  std::string Mapping() const { return "\"" + Local("/") + "\" = \"/srv/kiln/src/proj/\""; }
  // Runs kiln with `args` against a server that answers 200 with `body`;
  // kiln.cfg names that server and then holds `more` lines.
  TProcessResult Run(const std::vector<std::string>& args, const std::string& more, bool marked = false,
                     const std::string& cwd = "", const std::string& body = kServerLines) {
    TLoopbackServer server("HTTP/1.0 200 OK\r\n\r\n" + body);
    domain_ = "127.0.0.1:" + std::to_string(server.port());
    WriteFile(dir_ + "/kiln.cfg", domain_ + "\r\n/cgi-bin/kiln/kilnserv\r\n" + more);
    std::vector<std::string> all = args;
    if (marked) all.insert(all.begin(), {"==" + domain_, "==/cgi-bin/kiln/kilnserv"});
    TProcessPlan plan = KilnPlan(all);
    plan.Cwd = cwd;
    plan.Env.push_back(kClassicRequest);
    TProcessResult result = RunProcess(plan);
    if (result.ExitStatus == 2) server.Stop();  // a usage problem: no request is coming
    request_ = server.request();
    return result;
  }
  std::string Settings(bool from_config) const {
    return SettingsEcho(domain_, "/cgi-bin/kiln/kilnserv", from_config);
  }
  static std::string Report() { return "Response code: 200\nResponse message: 200 OK\n"; }
  std::string domain_, request_;
};

TEST_P(KilnPathMapTest, ArgumentsGoOutWithTheServersPathsAndOutputComesBackWithTheLocalOnes) {
  // On Windows the drive and folders are written in another case than in kiln.cfg.
  const std::string source = Windows() ? "z:\\SHARE\\Proj\\hello.pas" : Local("/hello.pas");
  const TProcessResult result = Run({source, "-FE" + Local("/bin"), "-vb", "-Fu" + Local("x/units")},
                                    "# the share\r\n" + Mapping() + "\r\n");
  const std::string sep = Windows() ? "\\" : "/";
  const std::string local = Local();
  const std::string mapped_lines = "Compiling " + local + sep + "hello.pas\n" + local + sep + "sub" + sep +
                                   "hello.pas(5,12) Error: Incompatible types: got \"" + local + sep +
                                   "x\"\n"
                                   "Free Pascal /srv/kiln/src/projects/x 1/2 " +
                                   local +
                                   "\n"
                                   "\n"
                                   "-vb /srv/kiln/src/pro\n";
  EXPECT_EQ(result.Out,
            Lines(Settings(true) + "Path mapping: " + Mapping() + "\n" + Report() + mapped_lines));
  EXPECT_EQ(result.ExitStatus, 0);
  const std::string projx =
      Windows() ? "Z%3A%5Cshare%5Cprojx%5Cunits" : "%2Fhome%2Fme%2Fshare%2Fprojx%2Funits";
  EXPECT_NE(request_.find("\r\n\r\nparam0=%2Fsrv%2Fkiln%2Fsrc%2Fproj%2Fhello%2Epas&"
                          "param1=%2DFE%2Fsrv%2Fkiln%2Fsrc%2Fproj%2Fbin&param2=%2Dvb&param3=%2DFu" +
                          projx + "&compilepath=fpc&cmd=compile\r\n"),
            std::string::npos)
      << request_;
}

TEST_P(KilnPathMapTest, WithoutMappingsEveryByteGoesAsToday) {
  const std::string source = Local("/hello.pas");
  const std::string encoded_source =
      Windows() ? "Z%3A%5Cshare%5Cproj%5Chello%2Epas" : "%2Fhome%2Fme%2Fshare%2Fproj%2Fhello%2Epas";
  // A two-line kiln.cfg, one with only comments and empty lines, and the
  // "==" form, which leaves kiln.cfg and its mappings unread.
  const struct {
    std::string More;
    bool Marked;
  } cases[] = {{"", false},
               {"\r\n# \"a\" = \"b\"\r\n\r\n", false},
               {"the share: " + Mapping() + "\r\n", false},
               {Mapping() + "\r\n", true}};
  for (const auto& c : cases) {
    const TProcessResult result = Run({source}, c.More, c.Marked);
    EXPECT_EQ(result.Out, Lines(Settings(!c.Marked) + Report() + LinuxLines(kServerLines))) << c.More;
    EXPECT_NE(request_.find("\r\n\r\nparam0=" + encoded_source + "&compilepath=fpc&cmd=compile\r\n"),
              std::string::npos)
        << request_;
  }
}

TEST_P(KilnPathMapTest, BadMappingLineIsAUsageProblemThatNamesIt) {
  const struct {
    std::string More;
    std::string Problem;
  } cases[] = {
      {"a note\n  \"" + Local() + "\n", "kiln.cfg line 4: the local path has no closing quote"},
      {Mapping() + "\n\n" + "\"/a\" \"/b\"\n", "kiln.cfg line 5: \"=\" must follow the local path"},
      {"\"/a\" = \"/b\n", "kiln.cfg line 3: the server path has no closing quote"},
  };
  for (const auto& c : cases) {
    const TProcessResult result = Run({"prog.pas"}, c.More);
    EXPECT_TRUE(result.Out.starts_with(
        Lines(kBanner + "Command problem: \n  " + c.Problem + kSyntax + "\n\nProgram usage: \n")))
        << result.Out;
    EXPECT_EQ(result.ExitStatus, 2);
    EXPECT_EQ(request_, "");  // nothing was sent
  }
}

TEST_P(KilnPathMapTest, APathThatIsThePrefixGetsTheOtherPrefixWithTheSeparatorItHad) {
  // The mapping is written with a separator on both sides.
  const TProcessResult result = Run({Local(), "-Fu" + Local("/"), "-Fi" + Local()}, Mapping() + "\r\n");
  EXPECT_NE(
      request_.find("\r\n\r\nparam0=%2Fsrv%2Fkiln%2Fsrc%2Fproj&param1=%2DFu%2Fsrv%2Fkiln%2Fsrc%2Fproj%2F&"
                    "param2=%2DFi%2Fsrv%2Fkiln%2Fsrc%2Fproj&compilepath=fpc&cmd=compile\r\n"),
      std::string::npos)
      << request_;
  // "... 1/2 /srv/kiln/src/proj" in the answer: the share without its separator.
  EXPECT_NE(result.Out.find(Lines(" 1/2 " + Local() + "\n")), std::string::npos) << result.Out;
  EXPECT_EQ(result.ExitStatus, 0);
}

TEST_P(KilnPathMapTest, ARelativeFileToCompileIsTakenInTheCurrentFolderWhenThatIsMapped) {
  // The share is a real folder here, so that kiln can run inside it.
  const std::string share = dir_ + "/share";
  ASSERT_EQ(std::system(("mkdir -p " + share + "/app " + dir_ + "/elsewhere").c_str()), 0);
  const std::string local = Windows() ? FileName(share) : share;
  const std::string more = "\"" + local + "\" = \"/srv/kiln/src/proj\"\r\n";
  const std::string up = Windows() ? "..\\lib\\main.pas" : "../lib/main.pas";
  const struct {
    std::string Cwd;
    std::vector<std::string> Args;
    std::string Fields;
  } cases[] = {
      {share + "/app",
       {"main.pas", "unit.pas", "-vb"},
       "param0=%2Fsrv%2Fkiln%2Fsrc%2Fproj%2Fapp%2Fmain%2Epas&param1=unit%2Epas&param2=%2Dvb&"},
      {share, {"main.pas"}, "param0=%2Fsrv%2Fkiln%2Fsrc%2Fproj%2Fmain%2Epas&"},
      {share + "/app", {up}, "param0=%2Fsrv%2Fkiln%2Fsrc%2Fproj%2Fapp%2F%2E%2E%2Flib%2Fmain%2Epas&"},
      {share + "/app", {"-B", "main.pas"}, "param0=%2DB&param1=main%2Epas&"},
      {dir_ + "/elsewhere", {"main.pas"}, "param0=main%2Epas&"},
  };
  for (const auto& c : cases) {
    const TProcessResult result = Run(c.Args, more, false, c.Cwd);
    EXPECT_EQ(result.ExitStatus, 0) << result.Out;
    EXPECT_NE(request_.find("\r\n\r\n" + c.Fields + "compilepath=fpc&cmd=compile\r\n"), std::string::npos)
        << c.Cwd << "\n"
        << request_;
  }
}

TEST_P(KilnPathMapTest, AFileNamedWithoutItsFolderGetsTheLocalFolderOfItsLastCompilingLine) {
  const std::string fatal = "(11) Fatal: There were 1 errors compiling module, stopping";
  const std::string body =
      "Compiling /srv/kiln/src/proj/main.pas\r\n"
      "Compiling /srv/kiln/src/proj/lib/util.pas\r\n"
      "/srv/kiln/src/proj/lib/util.pas(8,8) Error: Incompatible types\r\n"
      "util.pas" +
      fatal +
      "\r\n"
      "main.pas(4) Fatal: There were 1 errors compiling module, stopping\r\n"
      "system.pas(1) Note: compiled nowhere in this answer\r\n"
      "Compiling ./lib/util.pas\r\n"
      "util.pas" +
      fatal + "\r\n";
  const TProcessResult mapped = Run({Local("/main.pas")}, Mapping() + "\r\n", false, "", body);
  const std::string sep = Windows() ? "\\" : "/";
  const std::string lib = Local() + sep + "lib" + sep;
  EXPECT_EQ(mapped.Out, Lines(Settings(true) + "Path mapping: " + Mapping() + "\n" + Report() + "Compiling " +
                              Local() + sep +
                              "main.pas\n"
                              "Compiling " +
                              lib + "util.pas\n" + lib + "util.pas(8,8) Error: Incompatible types\n" + lib +
                              "util.pas" + fatal + "\n" + Local() + sep +
                              "main.pas(4) Fatal: There were 1 errors compiling module, stopping\n"
                              "system.pas(1) Note: compiled nowhere in this answer\n"
                              "Compiling ./lib/util.pas\n"
                              "util.pas" +
                              fatal + "\n"));
  // Without a mapping in effect, the server's bytes as they came.
  const TProcessResult unmapped = Run({"/srv/kiln/src/proj/main.pas"}, Mapping() + "\r\n", true, "", body);
  EXPECT_EQ(unmapped.Out, Lines(Settings(false) + Report() + LinuxLines(body)));
}

TEST_P(KilnPathMapTest, LongLinesAreMappedInBoundedMemory) {
  if (std::getenv("KILN_VALGRIND") != nullptr) GTEST_SKIP() << "valgrind's own memory is measured";
  // 16 MiB in one line, against a small answer: full of server paths, or
  // one mapped path that never ends.
  constexpr long kAllowedGrowthKb = 8 * 1024;
  std::string paths;
  while (paths.size() < 64 * 1024) paths += "/srv/kiln/src/proj/a.pas(1,2) ";
  struct TCase {
    std::string Chunk;
    std::string first;
  } cases[] = {
      {paths, ""},
      {std::string(64 * 1024, 'a') + "/", "/srv/kiln/src/proj/"},
  };
  TLoopbackServer reference_server("HTTP/1.0 200 OK\r\n\r\n/srv/kiln/src/proj/small\r\n");
  long reference_kb = 0;
  const std::string reference_domain = "127.0.0.1:" + std::to_string(reference_server.port());
  WriteFile(dir_ + "/kiln.cfg", reference_domain + "\n/p\n" + Mapping() + "\n");
  const TProcessResult reference = RunMeasured(KilnPlan({"a.pas"}), reference_kb);
  ASSERT_EQ(reference.ExitStatus, 0) << reference.Out;
  ASSERT_GT(reference_kb, 0);
  for (const TCase& c : cases) {
    TLoopbackServer server({{"HTTP/1.0 200 OK\r\n\r\n" + c.first}, {c.Chunk, 256}, {"\r\nend\r\n"}});
    WriteFile(dir_ + "/kiln.cfg", "127.0.0.1:" + std::to_string(server.port()) + "\n/p\n" + Mapping() + "\n");
    long peak_kb = 0;
    const TProcessResult result = RunMeasured(KilnPlan({"a.pas"}), peak_kb);
    EXPECT_EQ(result.ExitStatus, 0);
    EXPECT_LT(peak_kb, reference_kb + kAllowedGrowthKb)
        << "peak " << peak_kb << " KiB, with a small answer " << reference_kb << " KiB";
    EXPECT_TRUE(result.Out.ends_with(Lines("\nend\n")));
    if (c.first.empty()) {
      EXPECT_NE(result.Out.find(Local("/a.pas(1,2) ") + Local("/a.pas(1,2) ")), std::string::npos);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Clients, KilnPathMapTest, kBothClients, TParamName());

}  // namespace
