#include "server/compile/settings.h"

#include <algorithm>
#include <climits>
#include <optional>

#include "common/text/line_reader.h"

namespace {

constexpr std::string_view kConfigName = "KILNSERV_CONFIG";
constexpr int kDefaultQueueSeconds = 60;
constexpr long kExtraJobs = 2;            // keep the processors busy while some compilers wait on the disk
constexpr int kDefaultMinFreeMiB = 1024;  // below this, a compile could fill the disk that the site lives on
constexpr std::string_view kQueueLengthName = "KILNSERV_QUEUE_LENGTH";
constexpr size_t kFileReadBytes = 4096;  // the line reader's buffer, through which a line of any length goes

// One setting: its name, what a good value is (for the problem line), its
// default as text, and how a good value is stored.
struct TKnownSetting {
  std::string_view Name;
  std::string_view Rule;
  std::string (*DefaultValue)(const TSettingsInput& input);
  bool (*Store)(std::string_view value, TServerSettings& settings);  // false: the value breaks the rule
};

constexpr std::string_view kNumberRule = "is not a decimal number below 2147483648";
constexpr std::string_view kSwitchRule = "is neither \"on\" nor \"off\"";
constexpr std::string_view kAnyRule = "";
constexpr std::string_view kMaskRule = "is not a mask of one to four octal digits up to 0777, such as 002";

std::optional<int> Number(std::string_view value) {
  const std::optional<uint32_t> number = DecimalValue(value);
  if (!number || *number > INT_MAX) return std::nullopt;
  return static_cast<int>(*number);
}

bool StoreNumber(std::string_view value, int& field) {
  const std::optional<int> number = Number(value);
  if (number) field = *number;
  return number.has_value();
}

bool StoreNumber(std::string_view value, long& field) {
  const std::optional<int> number = Number(value);
  if (number) field = *number;
  return number.has_value();
}

// The entries of a ":"-separated list, each without blanks around it; an
// empty entry names nothing and is dropped.
TStrArray Entries(std::string_view value) {
  TStrArray entries;
  for (const std::string& piece : SplitText(value, ":")) {
    std::string entry = TrimBlanks(piece);
    if (!entry.empty()) entries.push_back(std::move(entry));
  }
  return entries;
}

std::string NoValue(const TSettingsInput&) { return ""; }

// A file mode creation mask as umask(1) takes it: octal digits, the
// permission bits alone.
bool StoreMask(std::string_view value, int& field) {
  constexpr int kPermissionBits = 0777;
  if (value.empty() || value.size() > 4 || value.find_first_not_of("01234567") != std::string_view::npos)
    return false;
  int mask = 0;
  for (const char digit : value) mask = mask * 8 + (digit - '0');
  if (mask > kPermissionBits) return false;
  field = mask;
  return true;
}

// Every setting that the file and the environment may give, in the order
// in which they are reported.
const TKnownSetting kKnownSettings[] = {
    {"KILNSERV_SOURCES", kAnyRule, NoValue,
     [](std::string_view value, TServerSettings& settings) {
       settings.Sources = Entries(value);
       return true;
     }},
    {"KILNSERV_SERVED", kAnyRule, NoValue,
     [](std::string_view value, TServerSettings& settings) {
       settings.Served = Entries(value);
       return true;
     }},
    {"KILNSERV_COMPILERS", kAnyRule, [](const TSettingsInput&) -> std::string { return "fpc"; },
     [](std::string_view value, TServerSettings& settings) {
       settings.Compilers = Entries(value);
       return true;
     }},
    {"KILNSERV_SANDBOX", kSwitchRule, [](const TSettingsInput&) -> std::string { return "on"; },
     [](std::string_view value, TServerSettings& settings) {
       settings.Sandbox = value != "off";
       return value == "on" || value == "off";
     }},
    {"KILNSERV_SANDBOX_READ", kAnyRule, NoValue,
     [](std::string_view value, TServerSettings& settings) {
       settings.SandboxRead = Entries(value);
       return true;
     }},
    {"KILNSERV_COMPILER_ENV", kAnyRule, NoValue,
     [](std::string_view value, TServerSettings& settings) {
       settings.CompilerEnv = Entries(value);
       return true;
     }},
    {"KILNSERV_DEVICES", kAnyRule, NoValue,
     [](std::string_view value, TServerSettings& settings) {
       settings.Devices = std::string(value);
       return true;
     }},
    // Unset, the compiler keeps the mask that the web server gave kilnserv.
    {"KILNSERV_UMASK", kMaskRule, NoValue,
     [](std::string_view value, TServerSettings& settings) {
       if (value.empty()) {
         settings.Umask = -1;
         return true;
       }
       return StoreMask(value, settings.Umask);
     }},
    {"KILNSERV_TIME_LIMIT", kNumberRule,
     [](const TSettingsInput&) { return IntToText(TRunLimits().TimeSeconds); },
     [](std::string_view value, TServerSettings& settings) {
       return StoreNumber(value, settings.Limits.TimeSeconds);
     }},
    {"KILNSERV_MEMORY_LIMIT", kNumberRule,
     [](const TSettingsInput&) { return IntToText(static_cast<int32_t>(TRunLimits().MemoryMiB)); },
     [](std::string_view value, TServerSettings& settings) {
       return StoreNumber(value, settings.Limits.MemoryMiB);
     }},
    {"KILNSERV_TMP_LIMIT", kNumberRule,
     [](const TSettingsInput&) { return IntToText(static_cast<int32_t>(TRunLimits().TmpMiB)); },
     [](std::string_view value, TServerSettings& settings) {
       return StoreNumber(value, settings.Limits.TmpMiB);
     }},
    {"KILNSERV_OUTPUT_LIMIT", kNumberRule,
     [](const TSettingsInput&) { return IntToText(static_cast<int32_t>(TRunLimits().OutputMiB)); },
     [](std::string_view value, TServerSettings& settings) {
       return StoreNumber(value, settings.Limits.OutputMiB);
     }},
    {"KILNSERV_STALL_LIMIT", kNumberRule,
     [](const TSettingsInput&) { return IntToText(TRunLimits().StallSeconds); },
     [](std::string_view value, TServerSettings& settings) {
       return StoreNumber(value, settings.Limits.StallSeconds);
     }},
    {"KILNSERV_MIN_FREE", kNumberRule, [](const TSettingsInput&) { return IntToText(kDefaultMinFreeMiB); },
     [](std::string_view value, TServerSettings& settings) {
       return StoreNumber(value, settings.MinFreeMiB);
     }},
    {"KILNSERV_JOBS", kNumberRule,
     [](const TSettingsInput& input) {
       return IntToText(
           static_cast<int32_t>(std::clamp<long>(input.OnlineCpus, 1, INT_MAX - kExtraJobs) + kExtraJobs));
     },
     [](std::string_view value, TServerSettings& settings) {
       return StoreNumber(value, settings.Slots.Jobs);
     }},
    {"KILNSERV_QUEUE_TIME", kNumberRule,
     [](const TSettingsInput&) { return IntToText(kDefaultQueueSeconds); },
     [](std::string_view value, TServerSettings& settings) {
       return StoreNumber(value, settings.Slots.QueueSeconds);
     }},
    // Unset, as many as KILNSERV_JOBS: worked out once that one is read.
    {kQueueLengthName, kNumberRule, NoValue,
     [](std::string_view value, TServerSettings& settings) {
       if (value.empty()) {
         settings.Slots.QueueLength = -1;
         return true;
       }
       return StoreNumber(value, settings.Slots.QueueLength);
     }},
    {"KILNSERV_RUNTIME_DIR", kAnyRule,
     [](const TSettingsInput& input) {
       if (input.SystemRuntimeDir) return std::string(kSystemRuntimeDir);
       const std::string base = input.TempDir.empty() ? "/tmp" : input.TempDir;
       return base + "/kilnserv-" + std::to_string(input.UserId);
     },
     [](std::string_view value, TServerSettings& settings) {
       settings.Slots.RuntimeDir = std::string(value);
       return true;
     }},
    {"KILNSERV_LOG", kAnyRule, NoValue,
     [](std::string_view value, TServerSettings& settings) {
       settings.LogPath = std::string(value);
       return true;
     }},
};

const TKnownSetting* KnownSettingNamed(std::string_view name) {
  for (const TKnownSetting& known : kKnownSettings) {
    if (known.Name == name) return &known;
  }
  return nullptr;
}

// A setting that the file gives, and on which line (the last one that names it).
struct TFileSetting {
  std::string Name;
  std::string Value;
  int Line = 0;
};

std::string Quoted(std::string_view value) {
  std::string quoted = "\"";
  quoted.append(value);
  quoted += '"';
  return quoted;
}

std::string FileLinePrefix(const TSettingsInput& input, int line) {
  return input.FilePath + " line " + std::to_string(line) + ": ";
}

// Reads one line of the file: a setting, a comment, a blank line or a
// problem.
void ReadFileLine(const TSettingsInput& input, std::string_view text, int line,
                  std::vector<TFileSetting>& file, TStrArray& problems) {
  const std::string trimmed = TrimBlanks(text);
  if (trimmed.empty() || trimmed.starts_with('#')) return;
  const size_t equals = trimmed.find('=');
  if (equals == std::string::npos) {
    problems.push_back(FileLinePrefix(input, line) + "not NAME=value");
    return;
  }
  std::string name = TrimBlanks(std::string_view(trimmed).substr(0, equals));
  if (name == kConfigName) {
    problems.push_back(FileLinePrefix(input, line) + name + " is read from the environment only");
    return;
  }
  const TKnownSetting* known = KnownSettingNamed(name);
  if (known == nullptr) {
    problems.push_back(FileLinePrefix(input, line) + "no setting is named " + name);
    return;
  }
  // Every value of the file keeps to the rule, even one that the
  // environment or a later line overrides.
  std::string value = TrimBlanks(std::string_view(trimmed).substr(equals + 1));
  TServerSettings scratch;
  if (!value.empty() && !known->Store(value, scratch)) {
    problems.push_back(FileLinePrefix(input, line) + name + ": " + Quoted(value) + " " +
                       std::string(known->Rule));
    value.clear();
  }
  file.push_back({std::move(name), std::move(value), line});
}

// The settings of the file's lines, by the line rule of every file of the
// system; a Ctrl-Z is a byte of its line, which no setting takes.
std::vector<TFileSetting> ReadFile(const TSettingsInput& input, TStrArray& problems) {
  std::vector<TFileSetting> file;
  TLineReader reader = LinesOfText(input.FileText, kFileReadBytes);
  reader.CarryAnyByte();
  for (int line = 1; !reader.AtEnd(); ++line) ReadFileLine(input, reader.ReadLine(), line, file, problems);
  return file;
}

// The value that the environment gives `name`, or nothing (unset or blank).
std::optional<std::string> EnvironmentValue(const TSettingsInput& input, std::string_view name) {
  for (const auto& [variable, value] : input.Environment) {
    if (variable != name) continue;
    std::string trimmed = TrimBlanks(value);
    if (!trimmed.empty()) return trimmed;
  }
  return std::nullopt;
}

const TFileSetting* FileValue(const std::vector<TFileSetting>& file, std::string_view name) {
  const TFileSetting* found = nullptr;
  for (const TFileSetting& setting : file) {
    if (setting.Name == name && !setting.Value.empty()) found = &setting;
  }
  return found;
}

// Gives `known` its value from the environment, else the file, else its
// default. A value of the file that breaks the rule was named as it was
// read, and was left out there.
void ApplyKnownSetting(const TKnownSetting& known, const TSettingsInput& input,
                       const std::vector<TFileSetting>& file, TServerSettings& settings) {
  const std::string fallback = known.DefaultValue(input);
  TEffectiveSetting effective{std::string(known.Name), fallback, TSettingOrigin::Default};
  if (const std::optional<std::string> value = EnvironmentValue(input, known.Name)) {
    effective = {std::string(known.Name), *value, TSettingOrigin::Environment};
    if (!known.Store(*value, settings)) {
      settings.Problems.push_back(std::string(known.Name) + " in the environment: " + Quoted(*value) + " " +
                                  std::string(known.Rule));
      known.Store(fallback, settings);
    }
  } else if (const TFileSetting* setting = FileValue(file, known.Name)) {
    effective = {std::string(known.Name), setting->Value, TSettingOrigin::File};
    known.Store(setting->Value, settings);
  } else {
    known.Store(fallback, settings);
  }
  settings.Effective.push_back(std::move(effective));
}

}  // namespace

TServerSettings ReadSettings(const TSettingsInput& input) {
  TServerSettings settings;
  settings.FilePath = input.FilePath;
  const std::optional<std::string> config = EnvironmentValue(input, kConfigName);
  settings.Effective.push_back({std::string(kConfigName), input.FilePath,
                                config ? TSettingOrigin::Environment : TSettingOrigin::Default});
  if (!input.FileError.empty()) settings.Problems.push_back(input.FilePath + ": " + input.FileError);
  const std::vector<TFileSetting> file =
      input.FileRead ? ReadFile(input, settings.Problems) : std::vector<TFileSetting>();
  for (const TKnownSetting& known : kKnownSettings) ApplyKnownSetting(known, input, file, settings);
  if (settings.Slots.QueueLength < 0) {
    settings.Slots.QueueLength = settings.Slots.Jobs;
    for (TEffectiveSetting& effective : settings.Effective) {
      if (effective.Name == kQueueLengthName) effective.Value = IntToText(settings.Slots.Jobs);
    }
  }
  return settings;
}

std::string_view OriginName(TSettingOrigin origin) {
  switch (origin) {
    case TSettingOrigin::Default:
      return "default";
    case TSettingOrigin::File:
      return "file";
    case TSettingOrigin::Environment:
      return "environment";
  }
  return "";
}
