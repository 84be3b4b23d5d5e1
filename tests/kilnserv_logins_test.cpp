// Each login its own folders, run as a web server runs kilnserv: with
// KILNSERV_SOURCES naming "{{USER}}", the login that the web server checked
// (REMOTE_USER with AUTH_TYPE) picks the source folder; a login that cannot
// name one folder, and a request without a login, are refused before
// anything runs, and the compiler sees no other login's folder.
#include <sys/stat.h>

#include "tests/support/kilnserv_fixture.h"

namespace {

class KilnservLoginsTest : public TKilnservFixture {
 protected:
  void SetUp() override {
    TKilnservFixture::SetUp();
    for (const char* folder :
         {"/users", "/users/alice", "/users/alice/p", "/users/bob", "/users/bob/p", "/shared", "/shared/s"}) {
      mkdir((root_ + folder).c_str(), 0755);
    }
    WriteFile(Main("alice"), "");
    WriteFile(Main("bob"), "");
    WriteFile(root_ + "/users/bob/p/secret", kSecret + "\n");
    WriteFile(root_ + "/shared/s/main.pas", "");
    // Leaves a marker where it may write, shows what it can see of the logins' folders.
    Compiler("fpc", "#!/bin/sh\ntouch \"$(dirname \"$1\")/ran\"\necho compiled \"$1\"\nls " + root_ +
                        "/users\ncat " + root_ + "/users/bob/p/secret 2>/dev/null || echo no secret\n");
  }
  std::string Main(const std::string& login) const { return root_ + "/users/" + login + "/p/main.pas"; }
  std::string Ran(const std::string& login) const { return root_ + "/users/" + login + "/p/ran"; }
  std::string Sources() const { return "KILNSERV_SOURCES=" + root_ + "/users/{{USER}}"; }
  TProcessResult Compile(const std::string& source, std::vector<std::string> env) const {
    env.push_back("KILNSERV_LOG=" + root_ + "/compile.log");
    return Serve("param0=" + source + "&compilepath=fpc&cmd=compile", env);
  }
  std::string LastLogLine() const {
    const std::string log = ReadFile(root_ + "/compile.log");
    const size_t end = log.rfind('\n');
    return end == std::string::npos ? "" : log.substr(log.rfind('\n', end - 1) + 1);
  }

  const std::string kSecret = "kiln-secret-" + std::to_string(getpid());
};

TEST_F(KilnservLoginsTest, ALoginThatCannotNameOneFolderIsRefusedBeforeAnythingRuns) {
  const std::string refusal = "Login name not usable in a folder: ";
  struct TCase {
    std::string Login, Shown;
  };
  const TCase cases[] = {
      {"../bob", "../bob"},
      {".x", ".x"},
      {"a/b", "a/b"},
      {std::string(65, 'a'), std::string(65, 'a')},
      {"a b", "a b"},
      {"al\r\nice", "al\\x0d\\x0aice"},
      {"caf\xc3\xa9", "caf\\xc3\\xa9"},
  };
  for (const TCase& c : cases) {
    const TProcessResult result =
        Compile(Main("alice"), {Sources(), "AUTH_TYPE=Basic", "REMOTE_USER=" + c.Login});
    EXPECT_EQ(result.Out, Block("255") + RefusedPath(refusal, c.Shown)) << c.Login;
    EXPECT_NE(LastLogLine().find(" outcome=login_not_usable "), std::string::npos) << LastLogLine();
  }
  EXPECT_FALSE(Exists(Ran("alice")));
  EXPECT_FALSE(Exists(Ran("bob")));
  // Where no entry names the login, a login's name makes no folder and is not looked at.
  const TProcessResult shared =
      Compile(root_ + "/shared/s/main.pas",
              {"KILNSERV_SOURCES=" + root_ + "/shared", "AUTH_TYPE=Basic", "REMOTE_USER=../bob"});
  EXPECT_NE(shared.Out.find("compiled " + root_ + "/shared/s/main.pas\r\n"), std::string::npos) << shared.Out;
}

TEST_F(KilnservLoginsTest, WithoutALoginTheWebServerCheckedNothingCompiles) {
  const std::string refusal = "\r\nError: This server compiles only for logged-in users\r\n";
  // nginx passes REMOTE_USER from any Authorization header; only AUTH_TYPE says the web server asked.
  const std::vector<std::vector<std::string>> requests = {
      {},
      {"REMOTE_USER=alice"},
      {"REMOTE_USER=../bob"},
      {"AUTH_TYPE=", "REMOTE_USER=alice"},
      {"AUTH_TYPE=Basic"},
  };
  for (std::vector<std::string> env : requests) {
    env.push_back(Sources());
    EXPECT_EQ(Compile(Main("alice"), env).Out, Block("255") + refusal) << testing::PrintToString(env);
    EXPECT_NE(
        LastLogLine().find(" remote_user=\"\" source=" + Main("alice") + " arguments=1 outcome=no_login "),
        std::string::npos)
        << LastLogLine();
  }
  EXPECT_FALSE(Exists(Ran("alice")));
  // An entry without "{{USER}}" still serves a request without a login; the logins' ones do not.
  const std::string both = "KILNSERV_SOURCES=" + root_ + "/shared:" + root_ + "/users/{{USER}}";
  EXPECT_NE(Compile(root_ + "/shared/s/main.pas", {both}).Out.find("compiled "), std::string::npos);
  EXPECT_EQ(Compile(Main("alice"), {both}).Out, Block("255") + SourceRefused(Main("alice")));
  EXPECT_FALSE(Exists(Ran("alice")));
}

TEST_F(KilnservLoginsTest, ALoginCompilesInItsOwnFolderAndSeesNoOther) {
  const std::vector<std::string> alice = {Sources(), "AUTH_TYPE=Basic", "REMOTE_USER=alice"};
  const TProcessResult own = Compile(Main("alice"), alice);
  // Inside the sandbox the logins' folder holds alice's folder alone, and bob's secret is not there.
  EXPECT_EQ(own.Out, Block("0") + "compiled " + Main("alice") + "\r\nalice\r\nno secret\r\n");
  EXPECT_TRUE(Exists(Ran("alice")));
  EXPECT_NE(LastLogLine().find(" remote_user=alice source=" + Main("alice") + " arguments=1 outcome=ran "),
            std::string::npos)
      << LastLogLine();
  for (const std::string& source : {Main("bob"), root_ + "/users/alice/../bob/p/main.pas"}) {
    EXPECT_EQ(Compile(source, alice).Out, Block("255") + SourceRefused(source)) << source;
  }
  EXPECT_FALSE(Exists(Ran("bob")));
  const TProcessResult a_at = Compile(Main("alice"), {Sources(), "AUTH_TYPE=Basic", "REMOTE_USER=a@b.c"});
  EXPECT_EQ(a_at.Out, Block("255") + SourceRefused(Main("alice")));
}

}  // namespace
