#include "server/compile/settings.h"

#include <gtest/gtest.h>

namespace {

TSettingsInput Input(std::vector<std::pair<std::string, std::string>> environment,
                     const std::string& file = "", bool file_read = true) {
  TSettingsInput input;
  input.environment = std::move(environment);
  input.file_path = "/etc/kilnserv.conf";
  input.file_read = file_read;
  input.file_text = file;
  input.online_cpus = 8;
  input.temp_dir = "/var/tmp";
  input.user_id = 33;
  return input;
}

const TEffectiveSetting* Effective(const TServerSettings& settings, const std::string& name) {
  for (const TEffectiveSetting& setting : settings.effective) {
    if (setting.name == name) return &setting;
  }
  return nullptr;
}

TEST(SettingsTest, DefaultsWithNothingGiven) {
  const TServerSettings settings = ReadSettings(Input({}, "", false));
  EXPECT_TRUE(settings.problems.empty());
  EXPECT_TRUE(settings.sources.empty());
  EXPECT_EQ(settings.compilers, TStrArray{"fpc"});
  EXPECT_TRUE(settings.sandbox);
  EXPECT_EQ(settings.limits.time_seconds, 300);
  EXPECT_EQ(settings.limits.memory_mib, 4096);
  EXPECT_EQ(settings.slots.jobs, 10);
  EXPECT_EQ(settings.slots.queue_seconds, 60);
  EXPECT_EQ(settings.slots.queue_length, 10);
  EXPECT_EQ(settings.limits.tmp_mib, 256);
  EXPECT_EQ(settings.min_free_mib, 1024);
  EXPECT_TRUE(settings.compiler_env.empty());
  EXPECT_EQ(settings.slots.runtime_dir, "/var/tmp/kilnserv-33");
  EXPECT_EQ(settings.log_path, "");
  for (const TEffectiveSetting& setting : settings.effective) {
    EXPECT_EQ(setting.origin, TSettingOrigin::kDefault) << setting.name;
  }
  EXPECT_EQ(Effective(settings, "KILNSERV_CONFIG")->value, "/etc/kilnserv.conf");
  EXPECT_EQ(Effective(settings, "KILNSERV_JOBS")->value, "10");
  EXPECT_EQ(Effective(settings, "KILNSERV_QUEUE_LENGTH")->value, "10");
  TSettingsInput no_cpus = Input({});
  no_cpus.temp_dir = "";
  no_cpus.online_cpus = -1;
  EXPECT_EQ(ReadSettings(no_cpus).slots.jobs, 3);
  EXPECT_EQ(ReadSettings(no_cpus).slots.runtime_dir, "/tmp/kilnserv-33");
  // Where the package made its folder, that one is the default.
  TSettingsInput packaged = Input({});
  packaged.system_runtime_dir = true;
  EXPECT_EQ(ReadSettings(packaged).slots.runtime_dir, "/run/kilnserv");
  // The queue is as long as the jobs setting that is in effect.
  const TServerSettings four = ReadSettings(Input({{"KILNSERV_JOBS", "4"}}));
  EXPECT_EQ(four.slots.queue_length, 4);
  EXPECT_EQ(ReadSettings(Input({{"KILNSERV_JOBS", "4"}, {"KILNSERV_QUEUE_LENGTH", "0"}})).slots.queue_length,
            0);
}

// One number setting through each way of giving it.
TEST(SettingsTest, NumbersByOneRuleFromEitherPlace) {
  struct Case {
    std::string environment;  // the value of KILNSERV_JOBS in the environment; "-" for unset
    std::string file;         // the settings file
    int jobs;
    TSettingOrigin origin;
    std::string problem;  // "" for none
  };
  const std::string bad = "\" is not a decimal number below 2147483648";
  const Case cases[] = {
      {"4", "", 4, TSettingOrigin::kEnvironment, ""},
      {" 3 ", "", 3, TSettingOrigin::kEnvironment, ""},
      {"\t0", "", 0, TSettingOrigin::kEnvironment, ""},
      {"-", "KILNSERV_JOBS=5\n", 5, TSettingOrigin::kFile, ""},
      {"-", "  KILNSERV_JOBS = 6 \r\n", 6, TSettingOrigin::kFile, ""},
      {"-", "KILNSERV_JOBS=5\nKILNSERV_JOBS=7\n", 7, TSettingOrigin::kFile, ""},
      {"2", "KILNSERV_JOBS=5\n", 2, TSettingOrigin::kEnvironment, ""},
      // A blank value is not given: the file's value, or the default, holds.
      {"  ", "KILNSERV_JOBS=5\n", 5, TSettingOrigin::kFile, ""},
      {"", "", 10, TSettingOrigin::kDefault, ""},
      {"-", "KILNSERV_JOBS=\n", 10, TSettingOrigin::kDefault, ""},
      {"x", "", 10, TSettingOrigin::kEnvironment, "KILNSERV_JOBS in the environment: \"x" + bad},
      {"-1", "", 10, TSettingOrigin::kEnvironment, "KILNSERV_JOBS in the environment: \"-1" + bad},
      {"2.5", "", 10, TSettingOrigin::kEnvironment, "KILNSERV_JOBS in the environment: \"2.5" + bad},
      {"+2", "", 10, TSettingOrigin::kEnvironment, "KILNSERV_JOBS in the environment: \"+2" + bad},
      {"0x10", "", 10, TSettingOrigin::kEnvironment, "KILNSERV_JOBS in the environment: \"0x10" + bad},
      {"2147483648", "", 10, TSettingOrigin::kEnvironment,
       "KILNSERV_JOBS in the environment: \"2147483648" + bad},
      {"-", "# jobs\n\nKILNSERV_JOBS= 1 2\n", 10, TSettingOrigin::kDefault,
       "/etc/kilnserv.conf line 3: KILNSERV_JOBS: \"1 2" + bad},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> environment;
    if (c.environment != "-") environment.emplace_back("KILNSERV_JOBS", c.environment);
    const TServerSettings settings = ReadSettings(Input(environment, c.file));
    EXPECT_EQ(settings.slots.jobs, c.jobs) << c.environment << " / " << c.file;
    EXPECT_EQ(Effective(settings, "KILNSERV_JOBS")->origin, c.origin) << c.environment << " / " << c.file;
    EXPECT_EQ(settings.problems, c.problem.empty() ? TStrArray{} : TStrArray{c.problem})
        << c.environment << " / " << c.file;
  }
}

TEST(SettingsTest, EachSettingReadsItsValue) {
  const TServerSettings settings = ReadSettings(Input(
      {{"KILNSERV_SOURCES", " /srv/a : {{DOCROOT}}/b ::"},
       {"KILNSERV_SANDBOX", "off"},
       {"KILNSERV_LOG", " /l.log "}},
      "KILNSERV_COMPILERS=fpc:/usr/bin/fpc-3.2.2\nKILNSERV_SANDBOX_READ=/srv/fpc\nKILNSERV_TIME_LIMIT=0\n"
      "KILNSERV_MEMORY_LIMIT=512\nKILNSERV_QUEUE_TIME=1\nKILNSERV_RUNTIME_DIR=/run/kilnserv\n"
      "KILNSERV_SANDBOX=on\n"));
  EXPECT_TRUE(settings.problems.empty()) << settings.problems[0];
  EXPECT_EQ(settings.sources, (TStrArray{"/srv/a", "{{DOCROOT}}/b"}));
  EXPECT_EQ(settings.compilers, (TStrArray{"fpc", "/usr/bin/fpc-3.2.2"}));
  EXPECT_FALSE(settings.sandbox);
  EXPECT_EQ(settings.sandbox_read, TStrArray{"/srv/fpc"});
  EXPECT_EQ(settings.limits.time_seconds, 0);
  EXPECT_EQ(settings.limits.memory_mib, 512);
  EXPECT_EQ(settings.slots.queue_seconds, 1);
  EXPECT_EQ(settings.slots.runtime_dir, "/run/kilnserv");
  EXPECT_EQ(settings.log_path, "/l.log");
  EXPECT_EQ(Effective(settings, "KILNSERV_SANDBOX")->origin, TSettingOrigin::kEnvironment);
  EXPECT_EQ(Effective(settings, "KILNSERV_SANDBOX_READ")->origin, TSettingOrigin::kFile);
}

TEST(SettingsTest, TheSandboxSwitchIsOnOrOff) {
  const std::pair<std::string, bool> good[] = {{"on", true}, {"off", false}, {" off ", false}, {"", true}};
  for (const auto& [text, sandbox] : good) {
    const TServerSettings settings = ReadSettings(Input({{"KILNSERV_SANDBOX", text}}));
    EXPECT_EQ(settings.sandbox, sandbox) << text;
    EXPECT_TRUE(settings.problems.empty()) << text;
  }
  for (const char* text : {"Off", "no", "0", "of f"}) {
    const TServerSettings settings = ReadSettings(Input({{"KILNSERV_SANDBOX", text}}));
    EXPECT_TRUE(settings.sandbox) << text;
    EXPECT_EQ(settings.problems, TStrArray{"KILNSERV_SANDBOX in the environment: \"" + std::string(text) +
                                           "\" is neither \"on\" nor \"off\""});
  }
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
  };
  for (const auto& [file, problem] : cases) {
    EXPECT_EQ(ReadSettings(Input({}, file)).problems, TStrArray{problem}) << file;
  }
  // Comments, blank lines and a value holding "=" or "#" are fine.
  const TServerSettings fine =
      ReadSettings(Input({}, "  # KILNSERV_JOBS=x\n\t\nKILNSERV_LOG=/var/log/a=#b\n"));
  EXPECT_TRUE(fine.problems.empty());
  EXPECT_EQ(fine.log_path, "/var/log/a=#b");
  // A value that the environment or a later line overrides is named all the same.
  EXPECT_EQ(
      ReadSettings(Input({{"KILNSERV_JOBS", "2"}}, "KILNSERV_JOBS=x\n")).problems,
      TStrArray{"/etc/kilnserv.conf line 1: KILNSERV_JOBS: \"x\" is not a decimal number below 2147483648"});
  const TServerSettings later = ReadSettings(Input({}, "KILNSERV_SANDBOX=no\nKILNSERV_SANDBOX=off\n"));
  EXPECT_EQ(later.problems,
            TStrArray{"/etc/kilnserv.conf line 1: KILNSERV_SANDBOX: \"no\" is neither \"on\" nor \"off\""});
  EXPECT_FALSE(later.sandbox);
}

TEST(SettingsTest, AFileThatCannotBeReadIsAProblem) {
  TSettingsInput input = Input({{"KILNSERV_CONFIG", "/etc/kilnserv.conf"}}, "", false);
  input.file_error = "Permission denied";
  const TServerSettings settings = ReadSettings(input);
  EXPECT_EQ(settings.problems, TStrArray{"/etc/kilnserv.conf: Permission denied"});
  EXPECT_EQ(Effective(settings, "KILNSERV_CONFIG")->origin, TSettingOrigin::kEnvironment);
  // A missing file is no problem, and its text is not looked at.
  EXPECT_TRUE(ReadSettings(Input({}, "x", false)).problems.empty());
}

TEST(SettingsTest, OriginNames) {
  EXPECT_EQ(OriginName(TSettingOrigin::kDefault), "default");
  EXPECT_EQ(OriginName(TSettingOrigin::kFile), "file");
  EXPECT_EQ(OriginName(TSettingOrigin::kEnvironment), "environment");
}

}  // namespace
