/*
 * Checks how ReadSettings turns a TSettingsInput into settings, problems and origins. The tests
 * fill that input by hand, so neither the machine's environment nor a real settings file affects
 * the outcome. Input supplies a fixed machine and user, each test varies the environment pairs or
 * the file text, and Effective looks up the reported value and origin of a setting by its name.
 * Problem messages are compared as complete lists, so an extra message fails a test just as a
 * missing one does.
 */
#include "server/compile/settings.h"

#include <gtest/gtest.h>

namespace {

// An empty `file` with `file_read` true stands for a file that was read and holds nothing; pass
// false for one that was not read. The fixed values feed later expectations: 8 processors lead to
// 10 jobs, and "/var/tmp" with user 33 leads to "/var/tmp/kilnserv-33".
TSettingsInput Input(std::vector<std::pair<std::string, std::string>> environment,
                     const std::string& file = "", bool file_read = true) {
  TSettingsInput input;
  input.Environment = std::move(environment);
  input.FilePath = "/etc/kilnserv.conf";
  input.FileRead = file_read;
  input.FileText = file;
  input.OnlineCpus = 8;
  input.TempDir = "/var/tmp";
  input.UserId = 33;
  return input;
}

// The result points into `settings.Effective`, so it is valid only while `settings` lives. It is
// null for a name that is not listed, and the tests dereference it directly, so they must ask for
// listed names.
const TEffectiveSetting* Effective(const TServerSettings& settings, const std::string& name) {
  for (const TEffectiveSetting& setting : settings.Effective) {
    if (setting.Name == name) return &setting;
  }
  return nullptr;
}

TEST(SettingsTest, DefaultsWithNothingGiven) {
  const TServerSettings settings = ReadSettings(Input({}, "", false));
  EXPECT_TRUE(settings.Problems.empty());
  EXPECT_TRUE(settings.Sources.empty());
  EXPECT_EQ(settings.Compilers, TStrArray{"fpc"});
  EXPECT_TRUE(settings.Sandbox);
  EXPECT_EQ(settings.Limits.TimeSeconds, 300);
  EXPECT_EQ(settings.Limits.MemoryMiB, 4096);
  // The default follows the processor count: 8 processors give 10 jobs here, and a count of -1
  // gives 3 below. Both fit two more than the processors, with at least one assumed.
  EXPECT_EQ(settings.Slots.Jobs, 10);
  EXPECT_EQ(settings.Slots.QueueSeconds, 60);
  EXPECT_EQ(settings.Slots.QueueLength, 10);
  EXPECT_EQ(settings.Limits.TmpMiB, 256);
  EXPECT_EQ(settings.MinFreeMiB, 1024);
  EXPECT_TRUE(settings.CompilerEnv.empty());
  EXPECT_EQ(settings.Slots.RuntimeDir, "/var/tmp/kilnserv-33");
  EXPECT_EQ(settings.LogPath, "");
  for (const TEffectiveSetting& setting : settings.Effective) {
    EXPECT_EQ(setting.Origin, TSettingOrigin::Default) << setting.Name;
  }
  // The path in effect is listed even though no KILNSERV_CONFIG is in the environment; it comes
  // from the input's FilePath.
  EXPECT_EQ(Effective(settings, "KILNSERV_CONFIG")->Value, "/etc/kilnserv.conf");
  EXPECT_EQ(Effective(settings, "KILNSERV_JOBS")->Value, "10");
  EXPECT_EQ(Effective(settings, "KILNSERV_QUEUE_LENGTH")->Value, "10");
  // sysconf returns -1 when it cannot tell the processor count, and TMPDIR may be unset. Neither
  // may leave the server without job slots or a runtime folder, so the folder falls back to /tmp.
  TSettingsInput no_cpus = Input({});
  no_cpus.TempDir = "";
  no_cpus.OnlineCpus = -1;
  EXPECT_EQ(ReadSettings(no_cpus).Slots.Jobs, 3);
  EXPECT_EQ(ReadSettings(no_cpus).Slots.RuntimeDir, "/tmp/kilnserv-33");
  // Where the package made its folder, that one is the default.
  TSettingsInput packaged = Input({});
  packaged.SystemRuntimeDir = true;
  EXPECT_EQ(ReadSettings(packaged).Slots.RuntimeDir, "/run/kilnserv");
  // The queue is as long as the jobs setting that is in effect.
  const TServerSettings four = ReadSettings(Input({{"KILNSERV_JOBS", "4"}}));
  EXPECT_EQ(four.Slots.QueueLength, 4);
  // An explicit 0 is a value of its own and is not replaced by the jobs count of 4.
  EXPECT_EQ(ReadSettings(Input({{"KILNSERV_JOBS", "4"}, {"KILNSERV_QUEUE_LENGTH", "0"}})).Slots.QueueLength,
            0);
}

// One number setting through each way of giving it.
TEST(SettingsTest, NumbersByOneRuleFromEitherPlace) {
  // "-" and "" differ in Environment: the first leaves the variable out, the second sets it to an
  // empty text.
  struct TCase {
    std::string Environment;  // the value of KILNSERV_JOBS in the environment; "-" for unset
    std::string File;         // the settings file
    int Jobs;
    TSettingOrigin Origin;
    std::string Problem;  // "" for none
  };
  // Begins with the quote that closes the refused value, so a row adds just the opening quote and
  // the value: "\"x" + bad reads "x" is not a decimal number, and so on.
  const std::string bad = "\" is not a decimal number below 2147483648";
  const TCase cases[] = {
      {"4", "", 4, TSettingOrigin::Environment, ""},
      {" 3 ", "", 3, TSettingOrigin::Environment, ""},
      {"\t0", "", 0, TSettingOrigin::Environment, ""},
      {"-", "KILNSERV_JOBS=5\n", 5, TSettingOrigin::File, ""},
      {"-", "  KILNSERV_JOBS = 6 \r\n", 6, TSettingOrigin::File, ""},
      {"-", "KILNSERV_JOBS=5\nKILNSERV_JOBS=7\n", 7, TSettingOrigin::File, ""},
      {"2", "KILNSERV_JOBS=5\n", 2, TSettingOrigin::Environment, ""},
      // A blank value is not given: the file's value, or the default, holds.
      {"  ", "KILNSERV_JOBS=5\n", 5, TSettingOrigin::File, ""},
      {"", "", 10, TSettingOrigin::Default, ""},
      {"-", "KILNSERV_JOBS=\n", 10, TSettingOrigin::Default, ""},
      {"x", "", 10, TSettingOrigin::Environment, "KILNSERV_JOBS in the environment: \"x" + bad},
      {"-1", "", 10, TSettingOrigin::Environment, "KILNSERV_JOBS in the environment: \"-1" + bad},
      {"2.5", "", 10, TSettingOrigin::Environment, "KILNSERV_JOBS in the environment: \"2.5" + bad},
      {"+2", "", 10, TSettingOrigin::Environment, "KILNSERV_JOBS in the environment: \"+2" + bad},
      {"0x10", "", 10, TSettingOrigin::Environment, "KILNSERV_JOBS in the environment: \"0x10" + bad},
      {"2147483648", "", 10, TSettingOrigin::Environment,
       "KILNSERV_JOBS in the environment: \"2147483648" + bad},
      {"-", "# jobs\n\nKILNSERV_JOBS= 1 2\n", 10, TSettingOrigin::Default,
       "/etc/kilnserv.conf line 3: KILNSERV_JOBS: \"1 2" + bad},
  };
  for (const TCase& c : cases) {
    std::vector<std::pair<std::string, std::string>> environment;
    if (c.Environment != "-") environment.emplace_back("KILNSERV_JOBS", c.Environment);
    const TServerSettings settings = ReadSettings(Input(environment, c.File));
    EXPECT_EQ(settings.Slots.Jobs, c.Jobs) << c.Environment << " / " << c.File;
    EXPECT_EQ(Effective(settings, "KILNSERV_JOBS")->Origin, c.Origin) << c.Environment << " / " << c.File;
    EXPECT_EQ(settings.Problems, c.Problem.empty() ? TStrArray{} : TStrArray{c.Problem})
        << c.Environment << " / " << c.File;
  }
}

TEST(SettingsTest, EachSettingReadsItsValue) {
  // KILNSERV_SANDBOX is given in both places with opposite values, so the result shows which one
  // wins.
  const TServerSettings settings = ReadSettings(Input(
      {{"KILNSERV_SOURCES", " /srv/a : {{DOCROOT}}/b ::"},
       {"KILNSERV_SERVED", "/var/www/html:/srv/www"},
       {"KILNSERV_SANDBOX", "off"},
       {"KILNSERV_LOG", " /l.log "}},
      "KILNSERV_COMPILERS=fpc:/usr/bin/fpc-3.2.2\nKILNSERV_SANDBOX_READ=/srv/fpc\nKILNSERV_TIME_LIMIT=0\n"
      "KILNSERV_MEMORY_LIMIT=512\nKILNSERV_QUEUE_TIME=1\nKILNSERV_RUNTIME_DIR=/run/kilnserv\n"
      "KILNSERV_SANDBOX=on\n"));
  // The streamed `Problems[0]` is evaluated only when the expectation fails, which means the list
  // then has an element.
  EXPECT_TRUE(settings.Problems.empty()) << settings.Problems[0];
  // Blanks around an entry are trimmed and the empty pieces that "::" leaves are dropped. The
  // {{DOCROOT}} placeholder stays as written, since reading the settings does not expand it.
  EXPECT_EQ(settings.Sources, (TStrArray{"/srv/a", "{{DOCROOT}}/b"}));
  EXPECT_EQ(settings.Served, (TStrArray{"/var/www/html", "/srv/www"}));
  EXPECT_EQ(settings.Compilers, (TStrArray{"fpc", "/usr/bin/fpc-3.2.2"}));
  EXPECT_FALSE(settings.Sandbox);
  EXPECT_EQ(settings.SandboxRead, TStrArray{"/srv/fpc"});
  // Zero is kept as given and does not fall back to the default of 300.
  EXPECT_EQ(settings.Limits.TimeSeconds, 0);
  EXPECT_EQ(settings.Limits.MemoryMiB, 512);
  EXPECT_EQ(settings.Slots.QueueSeconds, 1);
  EXPECT_EQ(settings.Slots.RuntimeDir, "/run/kilnserv");
  EXPECT_EQ(settings.LogPath, "/l.log");
  EXPECT_EQ(Effective(settings, "KILNSERV_SANDBOX")->Origin, TSettingOrigin::Environment);
  EXPECT_EQ(Effective(settings, "KILNSERV_SANDBOX_READ")->Origin, TSettingOrigin::File);
}

TEST(SettingsTest, TheSandboxSwitchIsOnOrOff) {
  const std::pair<std::string, bool> good[] = {{"on", true}, {"off", false}, {" off ", false}, {"", true}};
  for (const auto& [text, sandbox] : good) {
    const TServerSettings settings = ReadSettings(Input({{"KILNSERV_SANDBOX", text}}));
    EXPECT_EQ(settings.Sandbox, sandbox) << text;
    EXPECT_TRUE(settings.Problems.empty()) << text;
  }
  for (const char* text : {"Off", "no", "0", "of f"}) {
    const TServerSettings settings = ReadSettings(Input({{"KILNSERV_SANDBOX", text}}));
    // The words are case-sensitive, and a refused one leaves the sandbox on, so a misspelled "off"
    // does not remove the confinement.
    EXPECT_TRUE(settings.Sandbox) << text;
    EXPECT_EQ(settings.Problems, TStrArray{"KILNSERV_SANDBOX in the environment: \"" + std::string(text) +
                                           "\" is neither \"on\" nor \"off\""});
  }
}

TEST(SettingsTest, TheCompilersUmaskIsOctalUpTo0777) {
  // The expected masks are octal literals too: "0027" must give 027, which is 23 in decimal. -1
  // means no mask was given, which keeps it apart from the valid mask 0.
  const std::pair<std::string, int> good[] = {{"002", 02}, {"0027", 027}, {" 7 ", 07}, {"777", 0777},
                                              {"0", 0},    {"0000", 0},   {"", -1}};
  for (const auto& [text, mask] : good) {
    const TServerSettings settings = ReadSettings(Input({{"KILNSERV_UMASK", text}}));
    EXPECT_EQ(settings.Umask, mask) << text;
    EXPECT_TRUE(settings.Problems.empty()) << text;
  }
  // Both the digit count and the value are bounded: "00002" is refused for its five digits
  // although it is worth 2, and "1000" for exceeding 0777 although it has four.
  for (const char* text : {"8", "1000", "00002", "0o22", "-2", "u=rwx,g=rwx", "0x1ff", "02 2"}) {
    const TServerSettings settings = ReadSettings(Input({{"KILNSERV_UMASK", text}}));
    EXPECT_EQ(settings.Umask, -1) << text;
    EXPECT_EQ(settings.Problems,
              TStrArray{"KILNSERV_UMASK in the environment: \"" + std::string(text) +
                        "\" is not a mask of one to four octal digits up to 0777, such as 002"});
  }
  // Unset, the compiler keeps kilnserv's own mask.
  EXPECT_EQ(ReadSettings(Input({})).Umask, -1);
  // The temporary settings live until the comparison is done, so the pointer from Effective is
  // still good here. Storing that pointer for a later statement would leave it dangling.
  EXPECT_EQ(Effective(ReadSettings(Input({})), "KILNSERV_UMASK")->Value, "");
  EXPECT_EQ(ReadSettings(Input({}, "KILNSERV_UMASK=002\n")).Umask, 02);
}

TEST(SettingsTest, FileLinesThatAreNoSettingAreNamed) {
  const std::pair<std::string, std::string> cases[] = {
      {"KILNSERV_JOBS 4\n", "/etc/kilnserv.conf line 1: not NAME=value"},
      {"# one\n\r\nKILNSERV_JBOS=4\n", "/etc/kilnserv.conf line 3: no setting is named KILNSERV_JBOS"},
      {"\n\nPATH=/bin", "/etc/kilnserv.conf line 3: no setting is named PATH"},
      {"KILNSERV_CONFIG=/x\n",
       "/etc/kilnserv.conf line 1: KILNSERV_CONFIG is read from the environment only"},
      {"=4\n", "/etc/kilnserv.conf line 1: no setting is named "},
      {"\r\r\rx", "/etc/kilnserv.conf line 4: not NAME=value"},
      // A Ctrl-Z is a byte of its line, not the end of the file.
      {std::string("# a\x1a b\nPATH=/bin\n"), "/etc/kilnserv.conf line 2: no setting is named PATH"},
  };
  for (const auto& [file, problem] : cases) {
    EXPECT_EQ(ReadSettings(Input({}, file)).Problems, TStrArray{problem}) << file;
  }
  // Comments, blank lines and a value holding "=" or "#" are fine.
  const TServerSettings fine =
      ReadSettings(Input({}, "  # KILNSERV_JOBS=x\n\t\nKILNSERV_LOG=/var/log/a=#b\n"));
  EXPECT_TRUE(fine.Problems.empty());
  // The value starts after the first "=" and runs to the end of the line; a "#" inside it does not
  // begin a comment.
  EXPECT_EQ(fine.LogPath, "/var/log/a=#b");
  // A value that the environment or a later line overrides is named all the same.
  EXPECT_EQ(
      ReadSettings(Input({{"KILNSERV_JOBS", "2"}}, "KILNSERV_JOBS=x\n")).Problems,
      TStrArray{"/etc/kilnserv.conf line 1: KILNSERV_JOBS: \"x\" is not a decimal number below 2147483648"});
  const TServerSettings later = ReadSettings(Input({}, "KILNSERV_SANDBOX=no\nKILNSERV_SANDBOX=off\n"));
  EXPECT_EQ(later.Problems,
            TStrArray{"/etc/kilnserv.conf line 1: KILNSERV_SANDBOX: \"no\" is neither \"on\" nor \"off\""});
  // The bad first line is reported, yet the valid later one still takes effect.
  EXPECT_FALSE(later.Sandbox);
}

TEST(SettingsTest, AFileThatCannotBeReadIsAProblem) {
  TSettingsInput input = Input({{"KILNSERV_CONFIG", "/etc/kilnserv.conf"}}, "", false);
  // With FileRead false, this text is what separates an unreadable file from a missing one, which
  // stays silent.
  input.FileError = "Permission denied";
  const TServerSettings settings = ReadSettings(input);
  EXPECT_EQ(settings.Problems, TStrArray{"/etc/kilnserv.conf: Permission denied"});
  // The origin tells where the path was named, whether or not the file there could be read.
  EXPECT_EQ(Effective(settings, "KILNSERV_CONFIG")->Origin, TSettingOrigin::Environment);
  // A missing file is no problem, and its text is not looked at.
  EXPECT_TRUE(ReadSettings(Input({}, "x", false)).Problems.empty());
}

TEST(SettingsTest, OriginNames) {
  // The setup check prints these words in brackets after each setting, so changing one changes its
  // listing.
  EXPECT_EQ(OriginName(TSettingOrigin::Default), "default");
  EXPECT_EQ(OriginName(TSettingOrigin::File), "file");
  EXPECT_EQ(OriginName(TSettingOrigin::Environment), "environment");
}

}  // namespace
