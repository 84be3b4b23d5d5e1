// kiln (the Linux build and kiln.exe under wine) against an Apache site that
// serves kilnserv over HTTPS with a throw-away CA behind a Basic login,
// compiling with the real Free Pascal compiler.
#include <gtest/gtest.h>

#include "tests/support/clients.h"
#include "tests/support/process.h"
#include "tests/support/site.h"

namespace {

// Lets kiln compile the hello sample over TLS and a login, then runs the resulting program to see
// whether a compile took place. SetUp starts the site and makes a folder for the netrc file. The
// tests differ only in the environment entries they give CompileHello: CA file and right password,
// CA file and wrong password, or right password without the CA file. RunHello then tells success
// from failure, whatever kiln printed.
class HttpsSiteTest : public TClientTest {
 protected:
  void SetUp() override {
    TClientTest::SetUp();
    // A skip in the base class returns only from its own SetUp, so it has to be asked for here
    // before a site is started.
    if (IsSkipped()) return;
    site_ = std::make_unique<TPrivateSite>("apache", "", std::vector<std::string>{},
                                           TSiteAccess{.Tls = true, .Login = "ann:" + kPassword});
    ASSERT_TRUE(site_->ok()) << site_->start_log();
    examples_ = site_->AddExamples("examples");
    netrc_dir_ = MakeTempDir();
  }
  void TearDown() override {
    // The name is still empty when SetUp left early.
    if (!netrc_dir_.empty()) RemoveTree(netrc_dir_);
  }
  // KILN_NETRC for a netrc file with the login `password` for localhost.
  std::string Netrc(const std::string& password) {
    WriteFile(netrc_dir_ + "/netrc", "machine localhost login ann password " + password + "\n", 0600);
    return "KILN_NETRC=" + NetrcName();
  }
  // The same spelling goes into KILN_NETRC and is expected back in kiln's tip on a refused login.
  std::string NetrcName() const { return FileName(netrc_dir_ + "/netrc"); }
  // kiln compiles the hello sample with the given environment entries.
  TProcessResult CompileHello(const std::vector<std::string>& env) {
    return RunKiln({"==" + site_->domain(), "==/cgi-bin/kiln/kilnserv", examples_ + "/hello/hello.pas",
                    "-FE" + examples_ + "/hello"},
                   env, 120);
  }
  std::string CaFile() const { return "KILN_CA_FILE=" + FileName(site_->ca_file()); }
  // Gives an empty string when there is no program to run, which is what the failing cases expect.
  std::string RunHello() {
    TProcessPlan plan;
    plan.Argv = {examples_ + "/hello/hello"};
    return RunProcess(plan).Out;
  }
  static inline const std::string kPassword = "pw-5e2c91";
  std::unique_ptr<TPrivateSite> site_;
  std::string examples_, netrc_dir_;
};

TEST_P(HttpsSiteTest, CompilesWithTheSitesCaAndTheLogin) {
  const TProcessResult result = CompileHello({CaFile(), Netrc(kPassword)});
  const std::string out = LinuxLines(result.Out);
  EXPECT_EQ(result.ExitStatus, 0) << out << result.Err;
  EXPECT_NE(out.find("Response code: 200\nResponse message: 200 OK\nFree Pascal Compiler"), std::string::npos)
      << out;
  EXPECT_EQ(RunHello(), "Hello from a program compiled by kilnserv\n");
  // The login must work without the password showing up in what kiln prints.
  EXPECT_EQ(result.Out.find(kPassword), std::string::npos);
}

TEST_P(HttpsSiteTest, AWrongPasswordGets401AndTheTip) {
  const TProcessResult result = CompileHello({CaFile(), Netrc("wrong")});
  EXPECT_NE(LinuxLines(result.Out)
                .find("Response code: 401\nResponse message: 401 Unauthorized\nTip: 401 means the "
                      "server refused the login for localhost from " +
                      NetrcName() + "\n"),
            std::string::npos)
      << result.Out;
  // Status 4 stands for an answer that refuses the request; the test without the CA expects 3,
  // where no answer was accepted.
  EXPECT_EQ(result.ExitStatus, 4);
  EXPECT_EQ(RunHello(), "");
}

TEST_P(HttpsSiteTest, WithoutTheCaTheSiteIsNotTrusted) {
  // The password is right, so the missing CA file is the only reason to fail. The message follows
  // the "Compiler program" line directly, with no response code between them.
  const TProcessResult result = CompileHello({Netrc(kPassword)});
  EXPECT_NE(LinuxLines(result.Out)
                .find("Compiler program: fpc\nkiln: certificate not trusted for localhost: "
                      "issued by an unknown certificate authority\n"),
            std::string::npos)
      << result.Out;
  EXPECT_EQ(result.ExitStatus, 3);
  EXPECT_EQ(RunHello(), "");
}

INSTANTIATE_TEST_SUITE_P(Clients, HttpsSiteTest, kBothClients, TParamName());

}  // namespace
