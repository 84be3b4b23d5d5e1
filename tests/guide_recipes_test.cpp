// The deploy guide's setup recipes run as written, as root, against a
// private folder tree: only the system's places they name (/srv,
// /usr/lib/kilnserv, /etc/kilnserv.conf) lie in the tree instead. kilnserv
// --check, run as the guide says (as www-data), then fails nothing and finds
// a project, and kilnserv, run as a web server runs it, compiles the
// project's program with the real Free Pascal compiler. The editors
// guide's VS Code problem patterns take the compiler's lines as kiln shows
// them, with or without a message number. The Lazarus packages the deploy
// guide installs are the ones the end-to-end Lazarus builds are run with.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <sstream>

#include "tests/support/guide.h"
#include "tests/support/process.h"

namespace {

const std::string kGuide = "docs/deploy.md";
const std::string kProgram = "program hello;\nbegin\n  writeln('hello from the guide');\nend.\n";

std::string Recipe(const std::string& name) { return GuideBlock(kGuide, "<!-- recipe: " + name + " -->"); }

std::vector<std::string> FailLines(const std::string& out) { return LinesStartingWith(out, "FAIL "); }

class GuideRecipesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const passwd* user = getpwnam("www-data");
    if (geteuid() != 0 || user == nullptr)
      GTEST_SKIP() << "the recipes are run as root: run the tests as root";
    root_ = MakeTempDir();
    chmod(root_.c_str(), 0755);
    mkdir((root_ + "/etc").c_str(), 0755);
    // The compile slots of the tree's own, where the web server's user makes them.
    mkdir((root_ + "/run").c_str(), 0755);
    ASSERT_EQ(chown((root_ + "/run").c_str(), user->pw_uid, user->pw_gid), 0);
    // The guide names the built kilnserv by its place in the source tree's build folder.
    ASSERT_EQ(symlink(KILN_BINARY_DIR, (root_ + "/build").c_str()), 0);
  }
  void TearDown() override {
    if (!root_.empty()) RemoveTree(root_);
  }

  // `text` with the system's places it names put in the private tree.
  std::string Private(const std::string& text) const {
    return Substituted(text, {{"/srv/", root_ + "/srv/"},
                              {"/usr/lib/kilnserv", root_ + "/usr/lib/kilnserv"},
                              {"/etc/kilnserv.conf", root_ + "/etc/kilnserv.conf"}});
  }
  // True when `text`, made private, names no place of the system's own that a recipe may change.
  bool StaysInTheTree(const std::string& text) const {
    const std::string outside =
        Substituted(Private(text), {{root_ + "/srv/", ""}, {root_ + "/usr/lib/", ""}, {root_ + "/etc/", ""}});
    return outside.find("/srv") == std::string::npos && outside.find("/usr/lib/") == std::string::npos &&
           outside.find("/etc/") == std::string::npos;
  }
  // Runs the recipe `name` as written in the private tree, as root, from the folder that holds build/.
  void RunRecipe(const std::string& name) const {
    const std::string recipe = Recipe(name);
    ASSERT_NE(recipe, "") << "no recipe \"" << name << "\" in " << kGuide;
    ASSERT_TRUE(StaysInTheTree(recipe)) << name << " would change the machine:\n" << Private(recipe);
    TProcessPlan plan;
    plan.Argv = {"/bin/bash", "-euo", "pipefail", "-c", Private(recipe)};
    plan.Env = InheritEnv({"PATH", "HOME"});
    plan.Cwd = root_;
    const TProcessResult ran = RunProcess(plan);
    ASSERT_EQ(ran.ExitStatus, 0) << name << "\n" << Private(recipe) << ran.Out << ran.Err;
  }
  // kilnserv of the recipes as the web server's user, with `argv` after it, `env` added and `input`.
  TProcessResult Kilnserv(const std::vector<std::string>& args, const std::vector<std::string>& env,
                          const std::string& input = "") const {
    TProcessPlan plan;
    plan.Argv = {"/usr/bin/setpriv", "--reuid=www-data", "--regid=www-data", "--init-groups",
                 root_ + "/usr/lib/kilnserv/kilnserv"};
    plan.Argv.insert(plan.Argv.end(), args.begin(), args.end());
    plan.Env = {"PATH=/usr/bin:/bin", "KILNSERV_CONFIG=" + root_ + "/etc/kilnserv.conf",
                "KILNSERV_RUNTIME_DIR=" + root_ + "/run/kilnserv"};
    plan.Env.insert(plan.Env.end(), env.begin(), env.end());
    plan.Cwd = root_ + "/usr/lib/kilnserv";
    plan.Input = input;
    plan.TimeoutSeconds = 120;
    return RunProcess(plan);
  }

  std::string root_;
};

TEST_F(GuideRecipesTest, EachSetupPassesTheCheckAndCompilesItsProject) {
  struct TCase {
    std::string Name;
    std::vector<std::string> Recipes;
    std::string SettingsBlock;         // a block of the guide added to the settings file, or none
    std::string Project;               // one the recipes make
    std::vector<std::string> Request;  // what the web server tells kilnserv of the request
  };
  const TCase cases[] = {
      {"kilnserv by hand with a project",
       {"kilnserv by hand", "a source folder and a project"},
       "",
       "/srv/kiln/src/hello",
       {}},
      {"kilnserv by hand for a team",
       {"kilnserv by hand", "a team's folders"},
       "kilnserv.conf of a team",
       "/srv/kiln/users/alice/hello",
       {"AUTH_TYPE=Basic", "REMOTE_USER=alice"}},
  };
  for (const TCase& c : cases) {
    TearDown();
    SetUp();
    for (const std::string& recipe : c.Recipes) ASSERT_NO_FATAL_FAILURE(RunRecipe(recipe)) << c.Name;
    if (!c.SettingsBlock.empty()) {
      const std::string block = GuideBlock(kGuide, "<!-- block: " + c.SettingsBlock + " -->");
      ASSERT_NE(block, "") << "no block \"" << c.SettingsBlock << "\" in " << kGuide;
      const std::string file = root_ + "/etc/kilnserv.conf";
      WriteFile(file, ReadFile(file) + Private(block));
    }
    const std::string project = Private(c.Project);
    const TProcessResult check = Kilnserv({"--check"}, {});
    EXPECT_EQ(check.ExitStatus, 0) << c.Name << "\n" << check.Out << check.Err;
    EXPECT_EQ(FailLines(check.Out), std::vector<std::string>{}) << c.Name << "\n" << check.Out;
    EXPECT_NE(check.Out.find("\nok   project " + project + " is writable by www-data\n"), std::string::npos)
        << c.Name << "\n"
        << check.Out;
    EXPECT_EQ(check.Out.find("no project yet"), std::string::npos) << c.Name << "\n" << check.Out;

    WriteFile(project + "/hello.pas", kProgram);
    const std::string form =
        "param0=" + project + "/hello.pas&param1=-FE" + project + "&compilepath=fpc&cmd=compile";
    std::vector<std::string> request = {"REQUEST_METHOD=POST",
                                        "CONTENT_TYPE=application/x-www-form-urlencoded",
                                        "CONTENT_LENGTH=" + std::to_string(form.size())};
    request.insert(request.end(), c.Request.begin(), c.Request.end());
    const TProcessResult page = Kilnserv({}, request, form);
    EXPECT_NE(page.Out.find("X-Compile-Status: 0\r\n"), std::string::npos) << c.Name << "\n" << page.Out;
    EXPECT_NE(page.Out.find("Linking " + project + "/hello\r\n"), std::string::npos) << c.Name << "\n"
                                                                                     << page.Out;
    TProcessPlan hello;
    hello.Argv = {project + "/hello"};
    EXPECT_EQ(RunProcess(hello).Out, "hello from the guide\n") << c.Name;
  }
}

// The "regexp" values of a tasks.json block, their JSON escapes undone.
std::vector<std::regex> ProblemPatterns(const std::string& block) {
  std::vector<std::regex> patterns;
  const std::string key = "\"regexp\": \"";
  for (size_t at = block.find(key); at != std::string::npos; at = block.find(key, at)) {
    at += key.size();
    std::string pattern;
    for (; at < block.size() && block[at] != '"'; ++at) {
      if (block[at] == '\\') ++at;
      pattern += block[at];
    }
    patterns.emplace_back(pattern);
  }
  return patterns;
}

// The words of `line` after `start`, up to a "#" comment.
std::set<std::string> WordsAfter(const std::string& line, const std::string& start) {
  std::istringstream words(line.substr(start.size(), line.find('#') - start.size()));
  std::set<std::string> found;
  for (std::string word; words >> word;) found.insert(word);
  return found;
}

// The recipe cannot be run without installing packages; what it installs is
// checked against what the tests install instead, so that the guide's line
// builds what the tests build.
TEST(DeployGuideTest, LazarusPackagesAreThoseTheTestsInstall) {
  const std::string apt = "sudo apt install --no-install-recommends ";
  const std::vector<std::string> installs = LinesStartingWith(Recipe("Lazarus's packages"), apt);
  ASSERT_EQ(installs.size(), 1u);
  const std::set<std::string> guide = WordsAfter(installs[0], apt);
  std::set<std::string> tests;
  for (const std::string& line :
       LinesStartingWith(ReadFile(std::string(KILN_SOURCE_DIR) + "/scripts/install-deps.sh"), "test "))
    for (const std::string& package : WordsAfter(line, "test "))
      if (package.rfind("lcl-", 0) == 0) tests.insert(package);
  EXPECT_EQ(guide, (std::set<std::string>{"lcl-utils", "lcl-units-2.2", "lcl-nogui-2.2"}));
  EXPECT_EQ(guide, tests);
}

TEST(EditorsGuideTest, VsCodePatternsTakeLinesWithAndWithoutMessageNumbers) {
  const std::vector<std::regex> patterns =
      ProblemPatterns(GuideBlock("docs/editors.md", "<!-- block: tasks.json -->"));
  ASSERT_EQ(patterns.size(), 3u);  // errors, warnings, notes and hints
  struct TCase {
    std::string Line;
    size_t Pattern;  // the one that takes it
    std::string File, Row, Column, Message;
  };
  const TCase cases[] = {
      {"Z:\\proj\\hello.pas(5,12) Error: Incompatible types", 0, "Z:\\proj\\hello.pas", "5", "12",
       "Incompatible types"},
      {"/home/me/proj/units/u1.pas(15,21) Error: (5000) Identifier not found \"Undefined\"", 0,
       "/home/me/proj/units/u1.pas", "15", "21", "Identifier not found \"Undefined\""},
      {"util.pas(11) Fatal: (10026) There were 1 errors compiling module, stopping", 0, "util.pas", "11", "",
       "There were 1 errors compiling module, stopping"},
      {"a.pas(3,1) Warning: (5025) Local variable \"x\" not used", 1, "a.pas", "3", "1",
       "Local variable \"x\" not used"},
      {"a.pas(3,1) Hint: (5023) Unit \"b\" not used", 2, "a.pas", "3", "1", "Unit \"b\" not used"},
      {"a.pas(4) Note: Local variable", 2, "a.pas", "4", "", "Local variable"},
  };
  for (const TCase& c : cases) {
    for (size_t i = 0; i < patterns.size(); ++i) {
      std::smatch match;
      const bool taken = std::regex_match(c.Line, match, patterns[i]);
      EXPECT_EQ(taken, i == c.Pattern) << c.Line << " by pattern " << i;
      if (!taken || i != c.Pattern) continue;
      EXPECT_EQ(match[1].str(), c.File) << c.Line;
      EXPECT_EQ(match[2].str(), c.Row) << c.Line;
      EXPECT_EQ(match[3].str(), c.Column) << c.Line;
      EXPECT_EQ(match[4].str(), c.Message) << c.Line;
    }
  }
  EXPECT_FALSE(std::regex_match(std::string("(3104) Compiling ./units/greeting.pas"), patterns[0]));
}

}  // namespace
