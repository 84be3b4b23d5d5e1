// kilnserv's settings file as a web server's kilnserv reads it: its values
// take effect, the web server's variables win over it, a missing one is
// nothing, and one that cannot be read or holds a line that is no setting
// runs no compile and names the file and the line. KILNSERV_UMASK gives
// the compiler's files their mode, in the sandbox and without it.
#include <sys/stat.h>

#include "tests/support/kilnserv_fixture.h"

namespace {

using KilnservSettingsTest = TKilnservFixture;

const std::string kCompile = "param0=x&compilepath=fpc&cmd=compile";

std::string SettingsRefused(const std::string& problem) {
  return Block("255") + "\r\nError: Settings not valid, no compile runs:\r\n  " + problem + "\r\n\r\n";
}

TEST_F(KilnservSettingsTest, TheFilesValuesTakeEffectAndTheEnvironmentWins) {
  Compiler("fpc", "#!/bin/sh\nsleep 2\necho done\n");
  const std::string file = dir_ + "/kilnserv.conf";
  WriteFile(file, "# kilnserv\nKILNSERV_SANDBOX = off\n  KILNSERV_TIME_LIMIT=1 \n");
  const std::string config = "KILNSERV_CONFIG=" + file;
  // The file's time limit stops the compiler; the environment's "no limit" lets it finish.
  EXPECT_EQ(Serve(kCompile, {config}).Out, Block("137") + "\r\nError: Compiler stopped after 1 seconds\r\n");
  EXPECT_EQ(Serve(kCompile, {config, "KILNSERV_TIME_LIMIT=0"}).Out, Block("0") + "done\r\n");
  // A variable of blanks alone is not given: the file's value holds.
  EXPECT_EQ(Serve(kCompile, {config, "KILNSERV_TIME_LIMIT= "}).Out,
            Block("137") + "\r\nError: Compiler stopped after 1 seconds\r\n");
}

TEST_F(KilnservSettingsTest, ABrokenFileRunsNoCompileAndIsNamed) {
  Compiler("fpc", "#!/bin/sh\necho ran > " + dir_ + "/marker\n");
  const std::string file = dir_ + "/kilnserv.conf";
  const std::string config = "KILNSERV_CONFIG=" + file;
  const std::pair<std::string, std::string> cases[] = {
      {"KILNSERV_SANDBOX=off\nKILNSERV_TIMELIMIT=5\n",
       file + " line 2: no setting is named KILNSERV_TIMELIMIT"},
      {"\n\nKILNSERV_SANDBOX off\n", file + " line 3: not NAME=value"},
      {"KILNSERV_SANDBOX=off\nKILNSERV_JOBS=4x\n",
       file + " line 2: KILNSERV_JOBS: \"4x\" is not a decimal number below 2147483648"},
  };
  for (const auto& [text, problem] : cases) {
    WriteFile(file, text);
    EXPECT_EQ(Serve(kCompile, {config}).Out, SettingsRefused(problem)) << text;
    EXPECT_FALSE(Exists(dir_ + "/marker")) << text;
  }
  // A file that exists but cannot be read: here a folder.
  const std::string folder = dir_ + "/settings-folder";
  mkdir(folder.c_str(), 0755);
  EXPECT_EQ(Serve(kCompile, {"KILNSERV_CONFIG=" + folder, "KILNSERV_SANDBOX=off"}).Out,
            SettingsRefused(folder + ": Is a directory"));
  EXPECT_FALSE(Exists(dir_ + "/marker"));
  // A file that does not exist is no problem.
  EXPECT_EQ(Serve(kCompile, {"KILNSERV_CONFIG=" + dir_ + "/none", "KILNSERV_SANDBOX=off"}).Out, Block("0"));
  EXPECT_TRUE(Exists(dir_ + "/marker"));
}

// The permission bits of what stands at `path`.
int ModeOf(const std::string& path) {
  struct stat info = {};
  return stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

TEST_F(KilnservSettingsTest, TheCompilerMakesItsFilesWithTheUmaskSet) {
  Compiler("fpc", "#!/bin/sh\n: > " + dir_ + "/made.o\nmkdir " + dir_ + "/made\n");
  struct TCase {
    std::string Umask;  // KILNSERV_UMASK; "" for unset
    int File, Folder;   // the modes the compiler's file and folder get
  };
  // The web server's own mask: what the compiler keeps when none is set.
  const mode_t own = umask(022);
  const TCase cases[] = {{"", 0644, 0755}, {"002", 0664, 0775}, {"0077", 0600, 0700}, {"0", 0666, 0777}};
  for (const char* sandbox : {"on", "off"}) {
    for (const TCase& c : cases) {
      RemoveTree(dir_ + "/made");
      unlink((dir_ + "/made.o").c_str());
      const TProcessResult result =
          Serve(kCompile, {"KILNSERV_SANDBOX=" + std::string(sandbox), "KILNSERV_UMASK=" + c.Umask});
      EXPECT_EQ(result.Out, Block("0")) << sandbox << " " << c.Umask;
      EXPECT_EQ(ModeOf(dir_ + "/made.o"), c.File) << sandbox << " " << c.Umask;
      EXPECT_EQ(ModeOf(dir_ + "/made"), c.Folder) << sandbox << " " << c.Umask;
    }
  }
  umask(own);
}

}  // namespace
