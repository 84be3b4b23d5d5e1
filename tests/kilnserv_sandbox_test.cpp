// kilnserv's confinement of the compiler, run as a web server runs it: the
// file to compile must lie in a project below a source folder that the web
// server does not serve, the compiler reaches only its project for writing
// and nothing outside the sandbox for reading, its working directory is its
// own and gone after the run, and
// without a working sandbox nothing runs at all.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/support/kilnserv_fixture.h"
#include "tests/support/site.h"

namespace {

using namespace std::string_literals;

// Builds a source folder with two projects, p1 and p2, and hands its setting to the requests
// through sources_. The file in p1/app lies in a project, while top.pas lies directly in the
// source folder and so in none. Tests that need more settings add them to a copy of sources_ or
// take its first entry.
class KilnservSandboxTest : public TKilnservFixture {
 protected:
  void SetUp() override {
    TKilnservFixture::SetUp();
    // Parents come before their children, since mkdir makes one level at a time.
    for (const char* folder : {"/src", "/src/p1", "/src/p1/app", "/src/p2"})
      mkdir((dir_ + folder).c_str(), 0755);
    Source("src/p1/app/main.pas");
    Source("src/top.pas");
    sources_ = {"KILNSERV_SOURCES=" + dir_ + "/src"};
  }
  std::vector<std::string> sources_;
};

TEST_F(KilnservSandboxTest, SourcesOutsideTheProjectsAreRefusedAndNothingRuns) {
  Compiler("fpc", "#!/bin/sh\ntouch " + dir_ + "/marker\n");
  Source("outside.pas");
  // The link lies inside project p1 but its target does not; the request for it must be judged by
  // the target.
  ASSERT_EQ(symlink((dir_ + "/outside.pas").c_str(), (dir_ + "/src/p1/link.pas").c_str()), 0);
  const std::string outside = "Source not in an allowed folder: ", missing = "Source not found: ",
                    direct = "Source not in a project folder: ";
  // A file directly in the source folder is told what a project folder is, and which to make.
  const auto direct_note = [this](const std::string& name) {
    return "  A project folder is a folder below a source folder: make one, such as " + dir_ + "/src/" +
           name + ", writable by the web server, and compile the file there\r\n";
  };
  // A file name that is all extension leaves nothing to name a project after, so the note falls
  // back to "NAME", where top.pas gives "top".
  Source("src/.pas");
  struct TCase {
    std::string Source, Reason, Note;
  };
  // The place is judged after links and ".." are resolved: src/p2/../top.pas passes through a
  // project but ends directly in src. The source folder itself counts as outside, and "-iV" is
  // looked up as a file like any other name, not passed on as an option.
  const TCase cases[] = {
      {"outside.pas", outside, ""},
      {dir_ + "/outside.pas", outside, ""},
      {"src/../outside.pas", outside, ""},
      {"src/p1/link.pas", outside, ""},
      {"/etc/passwd", outside, ""},
      {"src", outside, ""},
      {"src/p1/missing.pas", missing, ""},
      {"-iV", missing, ""},
      {"", missing, ""},
      {"src/top.pas", direct, direct_note("top")},
      {dir_ + "/src/p2/../top.pas", direct, direct_note("top")},
      {"src/.pas", direct, direct_note("NAME")},
  };
  for (const TCase& c : cases) {
    const TProcessResult result = Serve("param0=" + c.Source + "&compilepath=fpc&cmd=compile", sources_);
    std::string page = RefusedPath(c.Reason, c.Source);
    // The note goes in before the last two characters, the page's closing line end, and brings its
    // own line end. An empty note leaves the page as it was.
    page.insert(page.size() - 2, c.Note);
    // The page repeats the path as the request wrote it, not the resolved one.
    EXPECT_EQ(result.Out, Block("255") + page) << c.Source;
    EXPECT_FALSE(Exists(dir_ + "/marker")) << c.Source << " ran the compiler";
  }
}

TEST_F(KilnservSandboxTest, SourcesInsideTheProjectsRun) {
  Compiler("fpc", "#!/bin/sh\necho compiled \"$1\"\n");
  // The file needs the folder m: directly in more it would be in no project and be refused.
  for (const char* folder : {"/www", "/more", "/more/m"}) mkdir((dir_ + folder).c_str(), 0755);
  Source("more/m/extra.pas");
  // With the document root at dir_/www, the first entry becomes dir_/www/../src, which is
  // dir_/src; the colon starts the second entry. www lies beside src, so neither folder contains
  // the other.
  const std::vector<std::string> two = {"DOCUMENT_ROOT=" + dir_ + "/www",
                                        "KILNSERV_SOURCES={{DOCROOT}}/../src:" + dir_ + "/more"};
  const std::vector<std::string> accepted = {"src/p1/app/main.pas", dir_ + "/src/p1/app/main.pas",
                                             "src/p2/../p1/app/main.pas", "more/m/extra.pas"};
  // The script prints its first argument, so the expected page also shows that the compiler gets
  // the path in the form the request used, relative or with "..", and not the resolved one.
  for (const std::string& source : accepted) {
    EXPECT_EQ(Serve("param0=" + source + "&compilepath=fpc&cmd=compile", two).Out,
              Block("0") + "compiled " + source + "\r\n");
  }
  // A document root that does not exist refuses nothing.
  EXPECT_EQ(Serve("param0=src/p1/app/main.pas&compilepath=fpc&cmd=compile",
                  {sources_[0], "DOCUMENT_ROOT=" + dir_ + "/missing"})
                .Out,
            Block("0") + "compiled src/p1/app/main.pas\r\n");
}

TEST_F(KilnservSandboxTest, SourceFoldersUnsetOrServedByTheWebServerAreRefused) {
  Compiler("fpc", "#!/bin/sh\ntouch " + dir_ + "/marker\n");
  // The folder must exist for its case below to be refused, since a document root that does not
  // exist refuses nothing.
  mkdir((dir_ + "/src/p1/www").c_str(), 0755);
  struct TCase {
    std::vector<std::string> Env;
    std::string Page;
  };
  // A lone colon makes two empty entries, which count as no folder. The others overlap in each
  // direction: the document root is the source folder, lies inside it, or contains it. The refusal
  // names the resolved source folder, so "src/" from the last case is shown without its slash.
  const TCase cases[] = {
      {{"KILNSERV_SOURCES="}, "\r\nError: No source folders set (KILNSERV_SOURCES)\r\n"},
      {{"KILNSERV_SOURCES=:"}, "\r\nError: No source folders set (KILNSERV_SOURCES)\r\n"},
      {{sources_[0], "DOCUMENT_ROOT=" + dir_ + "/src"},
       RefusedPath("Source folder is served by the web server: ", dir_ + "/src")},
      {{sources_[0], "DOCUMENT_ROOT=" + dir_ + "/src/p1/../p1/www"},
       RefusedPath("Source folder is served by the web server: ", dir_ + "/src")},
      {{sources_[0], "DOCUMENT_ROOT=" + dir_},
       RefusedPath("Source folder is served by the web server: ", dir_ + "/src")},
      {{"KILNSERV_SOURCES={{DOCROOT}}", "DOCUMENT_ROOT=" + dir_ + "/src/"},
       RefusedPath("Source folder is served by the web server: ", dir_ + "/src")},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Serve("param0=src/p1/app/main.pas&compilepath=fpc&cmd=compile", c.Env).Out,
              Block("255") + c.Page)
        << c.Env.back();
    EXPECT_FALSE(Exists(dir_ + "/marker")) << c.Env.back() << " ran the compiler";
  }
}

// The compiler script tries to write to each target and to list paths that should be hidden, and
// reports each result on a line. The expected output is built in the same loops, so both keep the
// same order. Afterwards the test looks at the real folders to see which writes lasted.
TEST_F(KilnservSandboxTest, OnlyTheProjectIsWritableAndNothingOutsideIsVisible) {
  const std::string outside = MakeTempDir();
  WriteFile(outside + "/secret", "the-outside-secret\n");
  // Uses the last part of root_ as the name, so for a root_ of /tmp/abc this is /tmp/abc-probe.
  // The path is outside root_, in the machine's shared /tmp, and needs a name of its own.
  const std::string tmp_probe = "/tmp/" + root_.substr(root_.rfind('/') + 1) + "-probe";
  struct TTarget {
    std::string Path;
    // Whether the write succeeds inside the sandbox, not whether the file is there afterwards:
    // dir_/out and the probe in /tmp are written, yet gone after the run.
    bool Writable;
  };
  const TTarget targets[] = {
      {dir_ + "/src/p1/out", true},
      {dir_ + "/src/p1/app/out", true},
      {dir_ + "/src/p2/out", false},
      {dir_ + "/src/out", false},
      {dir_ + "/out", true},
      {outside + "/out", false},
      {tmp_probe, true},
  };
  std::string script = "#!/bin/sh\n";
  std::string expected;
  for (const TTarget& target : targets) {
    script += "if echo x >" + target.Path + " 2>/dev/null; then echo wrote " + target.Path +
              "; else echo kept " + target.Path + "; fi\n";
    expected += (target.Writable ? "wrote " : "kept ") + target.Path + "\r\n";
  }
  // Nor is any process outside the sandbox, such as this test.
  const std::string test_process = "/proc/" + std::to_string(getpid());
  // The s suffix makes the literals std::string like the other elements; a braced list in a
  // range-for needs one type throughout.
  for (const std::string& hidden :
       {outside + "/secret", "/etc/passwd"s, "/home"s, "/root"s, "/var"s, test_process}) {
    script += "ls -d " + hidden + " 2>/dev/null || echo no " + hidden + "\n";
    expected += "no " + hidden + "\r\n";
  }
  // The wording of cat's error is not fixed here, so the page is compared up to this point and
  // then searched for the secret.
  script += "cat " + outside + "/secret 2>&1\n";
  Compiler("fpc", script);
  const TProcessResult result = Serve("param0=src/p1/app/main.pas&compilepath=fpc&cmd=compile", sources_);
  // The last command, cat, fails: the compiler's status is 1.
  EXPECT_EQ(result.Out.substr(0, Block("1").size() + expected.size()), Block("1") + expected);
  EXPECT_EQ(result.Out.find("the-outside-secret"), std::string::npos) << result.Out;
  EXPECT_TRUE(Exists(dir_ + "/src/p1/out"));
  EXPECT_TRUE(Exists(dir_ + "/src/p1/app/out"));
  // Two kinds of path: those whose write was refused, and the two whose write went to a private
  // place that ended with the run.
  for (const std::string& kept :
       {dir_ + "/src/p2/out", dir_ + "/src/out", dir_ + "/out", outside + "/out", tmp_probe}) {
    EXPECT_FALSE(Exists(kept)) << kept;
  }
  RemoveTree(outside);
}

TEST_F(KilnservSandboxTest, TheWorkingDirectoryIsPrivateAndHoldsOnlyTheCompiler) {
  // The compiler, a link to it, a file of the working directory, and a
  // folder inside that the plan shows anyway (a source folder). On its
  // terminal, ls would put the names in columns.
  Compiler("real-fpc",
           "#!/bin/sh\nls -1A\ncat src/p1/app/main.pas && echo read the source\n"
           "echo script > link.res && cat link.res\ncat x 2>/dev/null || echo no x\n");
  // The link is relative, so it finds real-fpc beside it in whichever folder the two are shown.
  ASSERT_EQ(symlink("real-fpc", (dir_ + "/fpc").c_str()), 0);
  // ls runs before the script makes link.res, so the listing shows what the compiler starts with.
  // The source file is empty, so cat adds no line of its own before "read the source".
  EXPECT_EQ(Serve("param0=src/p1/app/main.pas&compilepath=fpc&cmd=compile", sources_).Out,
            Block("0") + "fpc\r\nreal-fpc\r\nsrc\r\nread the source\r\nscript\r\nno x\r\n");
  // The script wrote and read back link.res, but in its private working directory; the real one
  // must not have it.
  EXPECT_FALSE(Exists(dir_ + "/link.res"));
  // Named by a path into the working directory, the compiler is held alike.
  EXPECT_EQ(Serve("param0=src/p1/app/main.pas&compilepath=" + dir_ + "/fpc&cmd=compile",
                  {sources_[0], "KILNSERV_COMPILERS=*"})
                .Out,
            Block("0") + "fpc\r\nreal-fpc\r\nsrc\r\nread the source\r\nscript\r\nno x\r\n");
  EXPECT_FALSE(Exists(dir_ + "/link.res"));
}

TEST_F(KilnservSandboxTest, OfDevAndEtcOnlyWhatACompileUsesIsSeen) {
  // /etc holds Free Pascal's configuration by its name (never a file that
  // only starts like it, such as an editor's backup), the alternatives and
  // the loader cache; /dev three devices and the shared memory folder.
  Compiler("fpc", "#!/bin/sh\nls -1 /dev\necho\nls -1 /etc\n");
  const TProcessResult result = Serve("param0=src/p1/app/main.pas&compilepath=fpc&cmd=compile", sources_);
  // The empty line at the end comes from the script's plain echo and separates the two listings.
  const std::string devices = "null\r\nshm\r\nurandom\r\nzero\r\n\r\n";
  // Stops the test on a mismatch, because the substr at the end starts at this length and would
  // throw on a shorter page.
  ASSERT_EQ(result.Out.substr(0, Block("0").size() + devices.size()), Block("0") + devices) << result.Out;
  std::vector<std::string> expected;
  // What a machine has in /etc depends on its packages, so a name is expected where it exists.
  for (const char* name : {"alternatives", "fpc.cfg", "ld.so.cache"}) {
    if (Exists("/etc/"s + name)) expected.push_back(name);
  }
  // The configuration may be a link, and the settings folder is named after its final target: a
  // target /etc/fpc-x.cfg gives /etc/fpc-x.cfg.d, listed as fpc-x.cfg.d. Without the file realpath
  // gives null, the name stays empty, and free does nothing.
  char* real = realpath("/etc/fpc.cfg", nullptr);
  const std::string settings_folder = real != nullptr ? std::string(real) + ".d" : "";
  free(real);
  if (!settings_folder.empty() && Exists(settings_folder)) {
    expected.push_back(settings_folder.substr(settings_folder.rfind('/') + 1));
  }
  // The settings folder was added last but may sort earlier: "fpc-x.cfg.d" comes before "fpc.cfg"
  // in byte order.
  std::sort(expected.begin(), expected.end());
  std::string listing;
  for (const std::string& name : expected) listing += name + "\r\n";
  // Compares the rest of the page to its end, so one extra entry in /etc fails the test.
  EXPECT_EQ(result.Out.substr(Block("0").size() + devices.size()), listing);
}

// The script uses the devices, then tries to add, change and remove entries of /dev, printing a
// line for each attempt that fails as it must. Its last line writes through /dev/shm and reads the
// same file from /tmp, so the two must be one folder. The checks after the run look at the real
// device folder, which a change made in the sandbox could have reached.
TEST_F(KilnservSandboxTest, ADeviceFolderIsTheWholeDevAndStaysAsItIs) {
  const std::string devices = dir_ + "/devices";
  if (!MakeDeviceFolder(devices))
    GTEST_SKIP() << "only root makes devices (where it may): run the tests as root";
  // /dev is the same to a compile, but for its owner (not the compile's user, who owns the
  // folders that bubblewrap makes); nothing in it can be changed.
  Compiler(
      "fpc",
      "#!/bin/sh\nls -1 /dev\n[ -O /dev ] || echo not its own\necho x > /dev/null && echo wrote null\n"
      "head -c 3 /dev/zero | od -An -tx1\nhead -c 8 /dev/urandom | wc -c\n"
      "touch /dev/marker 2>/dev/null || echo no file made\nchmod 777 /dev 2>/dev/null || echo mode kept\n"
      "chmod 600 /dev/null 2>/dev/null || echo device kept\nrm -f /dev/zero 2>/dev/null; "
      "[ -c /dev/zero ] && echo zero kept\nln -s /etc /dev/link 2>/dev/null || echo no link made\n"
      "echo y > /dev/shm/in-tmp && cat /tmp/in-tmp\n");
  std::vector<std::string> env = sources_;
  env.push_back("KILNSERV_DEVICES=" + devices);
  EXPECT_EQ(
      Serve("param0=src/p1/app/main.pas&compilepath=fpc&cmd=compile", env).Out,
      Block("0") +
          "null\r\nshm\r\nurandom\r\nzero\r\nnot its own\r\nwrote null\r\n 00 00 00\r\n8\r\nno file made\r\n"
          "mode kept\r\ndevice kept\r\nzero kept\r\nno link made\r\ny\r\n");
  struct stat folder, null_device;
  ASSERT_EQ(stat(devices.c_str(), &folder), 0);
  ASSERT_EQ(stat((devices + "/null").c_str(), &null_device), 0);
  // The mask drops the file type and leaves the permission bits, which the script's chmod calls
  // tried to turn into 777 and 600.
  EXPECT_EQ(folder.st_mode & 07777, 0555u);
  EXPECT_EQ(null_device.st_mode & 07777, 0666u);
  // The four entries are null, shm, urandom and zero; a marker or link left by the script would
  // make more.
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(devices), std::filesystem::directory_iterator()), 4);
}

TEST_F(KilnservSandboxTest, ExtraReadOnlyFoldersAndTheEnvironment) {
  const std::string extra = MakeTempDir();
  WriteFile(extra + "/units.txt", "the units\n");
  Compiler("fpc", "#!/bin/sh\ncat " + extra + "/units.txt || echo unseen\necho x > " + extra +
                      "/written || echo kept\necho \"$KILN_PROBE\"\n");
  std::vector<std::string> env = sources_;
  // The first entry sets the variable for kilnserv, the second names it as one the compiler may
  // get.
  env.insert(env.end(), {"KILN_PROBE=a name the site lets through", "KILNSERV_COMPILER_ENV=KILN_PROBE"});
  const std::string request = "param0=src/p1/app/main.pas&compilepath=fpc&cmd=compile";
  // The same request without the extra folder comes first, to show that the units are hidden until
  // the setting below names their folder.
  EXPECT_EQ(Serve(request, env).Out.find("the units"), std::string::npos);
  // The first folder does not exist; it must be passed over without failing the request or hiding
  // the entry after it.
  env.push_back("KILNSERV_SANDBOX_READ=/nonexistent:" + extra);
  const TProcessResult result = Serve(request, env);
  EXPECT_NE(result.Out.find("\r\n\r\nthe units\r\n"), std::string::npos) << result.Out;
  EXPECT_NE(result.Out.find("kept\r\na name the site lets through\r\n"), std::string::npos) << result.Out;
  EXPECT_FALSE(Exists(extra + "/written"));
  RemoveTree(extra);
}

// One request holds the single slot while a second, for p2, waits in the queue. p2 is then moved
// away and something else put at its path, so the check made when the request came in no longer
// describes what is there. The waiting request must be refused, and no compile may leave a marker
// in the old folder, the new one or the link's target.
TEST_F(KilnservSandboxTest, AProjectSwappedWhileTheRequestWaitsIsRefused) {
  // p1's compile holds the one slot until the gate opens; every compile leaves a marker beside its file.
  Compiler("fpc",
           "#!/bin/sh\ntouch \"$(dirname \"$1\")/marker\"\ncase \"$1\" in *p1*) i=0; while [ ! -e gate ] && "
           "[ $i -lt 500 ]; do sleep 0.02; i=$((i+1)); done ;; esac\necho compiled\n");
  const std::string outside = MakeTempDir();
  const std::string p2 = dir_ + "/src/p2";
  struct TCase {
    std::string Name;
    std::function<void()> swap;
  };
  // The second case keeps the path and the kind of file, so comparing names or looking for links
  // would not notice it; the folder has to be recognised as a different one.
  const TCase cases[] = {
      {"a link in its place", [&] { symlink(outside.c_str(), p2.c_str()); }},
      {"another folder in its place", [&] { mkdir(p2.c_str(), 0755); }},
  };
  std::vector<std::string> env = sources_;
  env.insert(env.end(), {"KILNSERV_JOBS=1", "KILNSERV_RUNTIME_DIR=" + dir_ + "/run"});
  for (const TCase& c : cases) {
    // In the first round p2 is already there from SetUp and this call fails without harm; later
    // rounds need it made anew.
    mkdir(p2.c_str(), 0755);
    Source("src/p2/main.pas");
    std::remove((dir_ + "/gate").c_str());
    // A marker left from the round before would end the wait for the holder at once, before its
    // compile has started.
    std::remove((dir_ + "/src/p1/app/marker").c_str());
    TProcessResult holder, waiter;
    std::thread first([&] { holder = Serve("param0=src/p1/app/main.pas&compilepath=fpc&cmd=compile", env); });
    // The marker shows that p1's compile is running and has the slot; the second request must not
    // start earlier, or it could take the slot itself.
    const bool holding = WaitUntil([&] { return Exists(dir_ + "/src/p1/app/marker"); });
    std::thread second([&] { waiter = Serve("param0=src/p2/main.pas&compilepath=fpc&cmd=compile", env); });
    // A held lock on the queue file is the sign that the second request is waiting; swapping
    // before that could change the project before it was first checked.
    const bool queued = WaitUntil([&] { return FileLockHeld(dir_ + "/run/queue"); });
    // The old project is moved, not deleted, so its path is free for the swap and its folder can
    // still be searched for a marker.
    rename(p2.c_str(), (p2 + ".old").c_str());
    c.swap();
    WriteFile(dir_ + "/gate", "");
    first.join();
    second.join();
    // Checked after the joins, because leaving the test with a thread not yet joined would end the
    // whole program.
    ASSERT_TRUE(holding && queued) << c.Name;
    EXPECT_EQ(holder.Out, Block("0") + "compiled\r\n") << c.Name;
    EXPECT_EQ(waiter.Out, Block("255") + RefusedPath("Project changed while waiting: ", p2)) << c.Name;
    for (const std::string& marker : {outside + "/marker", p2 + "/marker", p2 + ".old/marker"}) {
      EXPECT_FALSE(Exists(marker)) << c.Name << ": " << marker;
    }
    // Removes the link itself, or an empty folder, and leaves the link's target alone; RemoveTree
    // then deals with a folder that still has files in it.
    std::remove(p2.c_str());
    RemoveTree(p2);
    RemoveTree(p2 + ".old");
  }
  RemoveTree(outside);
}

TEST_F(KilnservSandboxTest, WithoutAWorkingSandboxNothingRuns) {
  Compiler("fpc", "#!/bin/sh\ntouch " + dir_ + "/marker\necho ran\n");
  struct TCase {
    std::vector<std::string> Around;  // kilnserv runs inside this
    std::string Reason;
  };
  // Both cases put kilnserv inside an outer bwrap. The first lays /dev/null over the program, so
  // the path exists but cannot be run. In the second it starts, but the outer one has forbidden
  // further user namespaces, so it fails while setting up the sandbox.
  const TCase cases[] = {
      {{"/usr/bin/bwrap", "--bind", "/", "/", "--dev", "/dev", "--ro-bind", "/dev/null", "/usr/bin/bwrap",
        "--"},
       "/usr/bin/bwrap cannot be run"},
      {{"/usr/bin/bwrap", "--unshare-user", "--disable-userns", "--bind", "/", "/", "--dev", "/dev", "--"},
       "Creating new namespace failed"},
  };
  for (const TCase& c : cases) {
    TProcessPlan plan = Request("param0=x&compilepath=fpc&cmd=compile");
    // The outer command goes in front of the usual one and ends in "--", so what follows is the
    // program to run and not more options.
    plan.Argv.insert(plan.Argv.begin(), c.Around.begin(), c.Around.end());
    const TProcessResult result = RunProcess(plan);
    const std::string head = Block("255") + "\r\nError: Compiler sandbox not available: ";
    // Compares the fixed start of the page; the reason after it is searched for separately, since
    // its full wording may vary.
    EXPECT_EQ(result.Out.substr(0, head.size()), head) << result.Out;
    EXPECT_NE(result.Out.find(c.Reason), std::string::npos) << result.Out;
    EXPECT_EQ(result.Out.find("ran"), std::string::npos) << result.Out;
    EXPECT_FALSE(Exists(dir_ + "/marker"));
  }
}

TEST_F(KilnservSandboxTest, OffRunsTheCompilerAsItIs) {
  Compiler("fpc", "#!/bin/sh\necho x > " + dir_ + "/written && echo wrote \"$1\"\n");
  // Without the sandbox "-iV" reaches the compiler as an argument, although with it the same value
  // is refused as a source that is not found.
  EXPECT_EQ(Serve("param0=-iV&compilepath=fpc&cmd=compile", {"KILNSERV_SANDBOX=off"}).Out,
            Block("0") + "wrote -iV\r\n");
  // With no private working directory in between, the file lands in the real one and stays there.
  EXPECT_TRUE(Exists(dir_ + "/written"));
  // Only "off" turns the sandbox off; another value runs nothing.
  EXPECT_EQ(Serve("param0=-iV&compilepath=fpc&cmd=compile", {"KILNSERV_SANDBOX=Off"}).Out,
            Block("255") +
                "\r\nError: Settings not valid, no compile runs:\r\n  KILNSERV_SANDBOX in the environment: "
                "\"Off\" is neither \"on\" nor \"off\"\r\n\r\n");
}

}  // namespace
