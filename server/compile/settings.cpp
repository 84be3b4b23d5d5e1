#include "server/compile/settings.h"

#include <algorithm>
#include <climits>
#include <optional>

namespace {

constexpr std::string_view kConfigName = "KILNSERV_CONFIG";
constexpr int kDefaultQueueSeconds = 60;
constexpr long kExtraJobs = 2;            // keep the processors busy while some compilers wait on the disk
constexpr int kDefaultMinFreeMiB = 1024;  // below this, a compile could fill the disk that the site lives on
constexpr std::string_view kQueueLengthName = "KILNSERV_QUEUE_LENGTH";

// One setting: its name, what a good value is (for the problem line), its
// default as text, and how a good value is stored.
struct KnownSetting {
  std::string_view name;
  std::string_view rule;
  std::string (*default_value)(const TSettingsInput& input);
  bool (*store)(std::string_view value, TServerSettings& settings);  // false: the value breaks the rule
};

constexpr std::string_view kNumberRule = "is not a decimal number below 2147483648";
constexpr std::string_view kSwitchRule = "is neither \"on\" nor \"off\"";
constexpr std::string_view kAnyRule = "";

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

// Every setting that the file and the environment may give, in the order
// in which they are reported.
const KnownSetting kKnownSettings[] = {
    {"KILNSERV_SOURCES", kAnyRule, NoValue,
     [](std::string_view value, TServerSettings& settings) {
       settings.sources = Entries(value);
       return true;
     }},
    {"KILNSERV_COMPILERS", kAnyRule, [](const TSettingsInput&) -> std::string { return "fpc"; },
     [](std::string_view value, TServerSettings& settings) {
       settings.compilers = Entries(value);
       return true;
     }},
    {"KILNSERV_SANDBOX", kSwitchRule, [](const TSettingsInput&) -> std::string { return "on"; },
     [](std::string_view value, TServerSettings& settings) {
       settings.sandbox = value != "off";
       return value == "on" || value == "off";
     }},
    {"KILNSERV_SANDBOX_READ", kAnyRule, NoValue,
     [](std::string_view value, TServerSettings& settings) {
       settings.sandbox_read = Entries(value);
       return true;
     }},
    {"KILNSERV_COMPILER_ENV", kAnyRule, NoValue,
     [](std::string_view value, TServerSettings& settings) {
       settings.compiler_env = Entries(value);
       return true;
     }},
    {"KILNSERV_TIME_LIMIT", kNumberRule,
     [](const TSettingsInput&) { return IntToText(TRunLimits().time_seconds); },
     [](std::string_view value, TServerSettings& settings) {
       return StoreNumber(value, settings.limits.time_seconds);
     }},
    {"KILNSERV_MEMORY_LIMIT", kNumberRule,
     [](const TSettingsInput&) { return IntToText(static_cast<int32_t>(TRunLimits().memory_mib)); },
     [](std::string_view value, TServerSettings& settings) {
       return StoreNumber(value, settings.limits.memory_mib);
     }},
    {"KILNSERV_TMP_LIMIT", kNumberRule,
     [](const TSettingsInput&) { return IntToText(static_cast<int32_t>(TRunLimits().tmp_mib)); },
     [](std::string_view value, TServerSettings& settings) {
       return StoreNumber(value, settings.limits.tmp_mib);
     }},
    {"KILNSERV_MIN_FREE", kNumberRule, [](const TSettingsInput&) { return IntToText(kDefaultMinFreeMiB); },
     [](std::string_view value, TServerSettings& settings) {
       return StoreNumber(value, settings.min_free_mib);
     }},
    {"KILNSERV_JOBS", kNumberRule,
     [](const TSettingsInput& input) {
       return IntToText(
           static_cast<int32_t>(std::clamp<long>(input.online_cpus, 1, INT_MAX - kExtraJobs) + kExtraJobs));
     },
     [](std::string_view value, TServerSettings& settings) {
       return StoreNumber(value, settings.slots.jobs);
     }},
    {"KILNSERV_QUEUE_TIME", kNumberRule,
     [](const TSettingsInput&) { return IntToText(kDefaultQueueSeconds); },
     [](std::string_view value, TServerSettings& settings) {
       return StoreNumber(value, settings.slots.queue_seconds);
     }},
    // Unset, as many as KILNSERV_JOBS: worked out once that one is read.
    {kQueueLengthName, kNumberRule, NoValue,
     [](std::string_view value, TServerSettings& settings) {
       if (value.empty()) {
         settings.slots.queue_length = -1;
         return true;
       }
       return StoreNumber(value, settings.slots.queue_length);
     }},
    {"KILNSERV_RUNTIME_DIR", kAnyRule,
     [](const TSettingsInput& input) {
       if (input.system_runtime_dir) return std::string(kSystemRuntimeDir);
       const std::string base = input.temp_dir.empty() ? "/tmp" : input.temp_dir;
       return base + "/kilnserv-" + std::to_string(input.user_id);
     },
     [](std::string_view value, TServerSettings& settings) {
       settings.slots.runtime_dir = std::string(value);
       return true;
     }},
    {"KILNSERV_LOG", kAnyRule, NoValue,
     [](std::string_view value, TServerSettings& settings) {
       settings.log_path = std::string(value);
       return true;
     }},
};

const KnownSetting* KnownSettingNamed(std::string_view name) {
  for (const KnownSetting& known : kKnownSettings) {
    if (known.name == name) return &known;
  }
  return nullptr;
}

// A setting that the file gives, and on which line (the last one that names it).
struct FileSetting {
  std::string name;
  std::string value;
  int line = 0;
};

std::string Quoted(std::string_view value) {
  std::string quoted = "\"";
  quoted.append(value);
  quoted += '"';
  return quoted;
}

std::string FileLinePrefix(const TSettingsInput& input, int line) {
  return input.file_path + " line " + std::to_string(line) + ": ";
}

// Reads one line of the file: a setting, a comment, a blank line or a
// problem.
void ReadFileLine(const TSettingsInput& input, std::string_view text, int line,
                  std::vector<FileSetting>& file, TStrArray& problems) {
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
  const KnownSetting* known = KnownSettingNamed(name);
  if (known == nullptr) {
    problems.push_back(FileLinePrefix(input, line) + "no setting is named " + name);
    return;
  }
  // Every value of the file keeps to the rule, even one that the
  // environment or a later line overrides.
  std::string value = TrimBlanks(std::string_view(trimmed).substr(equals + 1));
  TServerSettings scratch;
  if (!value.empty() && !known->store(value, scratch)) {
    problems.push_back(FileLinePrefix(input, line) + name + ": " + Quoted(value) + " " +
                       std::string(known->rule));
    value.clear();
  }
  file.push_back({std::move(name), std::move(value), line});
}

// The settings of the file's lines (a line ends at LF, CR or CR LF).
std::vector<FileSetting> ReadFile(const TSettingsInput& input, TStrArray& problems) {
  std::vector<FileSetting> file;
  const std::string_view text = input.file_text;
  int line = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find_first_of("\r\n", at), text.size());
    ReadFileLine(input, text.substr(at, end - at), ++line, file, problems);
    at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return file;
}

// The value that the environment gives `name`, or nothing (unset or blank).
std::optional<std::string> EnvironmentValue(const TSettingsInput& input, std::string_view name) {
  for (const auto& [variable, value] : input.environment) {
    if (variable != name) continue;
    std::string trimmed = TrimBlanks(value);
    if (!trimmed.empty()) return trimmed;
  }
  return std::nullopt;
}

const FileSetting* FileValue(const std::vector<FileSetting>& file, std::string_view name) {
  const FileSetting* found = nullptr;
  for (const FileSetting& setting : file) {
    if (setting.name == name && !setting.value.empty()) found = &setting;
  }
  return found;
}

// Gives `known` its value from the environment, else the file, else its
// default. A value of the file that breaks the rule was named as it was
// read, and was left out there.
void ApplyKnownSetting(const KnownSetting& known, const TSettingsInput& input,
                       const std::vector<FileSetting>& file, TServerSettings& settings) {
  const std::string fallback = known.default_value(input);
  TEffectiveSetting effective{std::string(known.name), fallback, TSettingOrigin::kDefault};
  if (const std::optional<std::string> value = EnvironmentValue(input, known.name)) {
    effective = {std::string(known.name), *value, TSettingOrigin::kEnvironment};
    if (!known.store(*value, settings)) {
      settings.problems.push_back(std::string(known.name) + " in the environment: " + Quoted(*value) + " " +
                                  std::string(known.rule));
      known.store(fallback, settings);
    }
  } else if (const FileSetting* setting = FileValue(file, known.name)) {
    effective = {std::string(known.name), setting->value, TSettingOrigin::kFile};
    known.store(setting->value, settings);
  } else {
    known.store(fallback, settings);
  }
  settings.effective.push_back(std::move(effective));
}

}  // namespace

TServerSettings ReadSettings(const TSettingsInput& input) {
  TServerSettings settings;
  settings.file_path = input.file_path;
  const std::optional<std::string> config = EnvironmentValue(input, kConfigName);
  settings.effective.push_back({std::string(kConfigName), input.file_path,
                                config ? TSettingOrigin::kEnvironment : TSettingOrigin::kDefault});
  if (!input.file_error.empty()) settings.problems.push_back(input.file_path + ": " + input.file_error);
  const std::vector<FileSetting> file =
      input.file_read ? ReadFile(input, settings.problems) : std::vector<FileSetting>();
  for (const KnownSetting& known : kKnownSettings) ApplyKnownSetting(known, input, file, settings);
  if (settings.slots.queue_length < 0) {
    settings.slots.queue_length = settings.slots.jobs;
    for (TEffectiveSetting& effective : settings.effective) {
      if (effective.name == kQueueLengthName) effective.value = IntToText(settings.slots.jobs);
    }
  }
  return settings;
}

std::string_view OriginName(TSettingOrigin origin) {
  switch (origin) {
    case TSettingOrigin::kDefault:
      return "default";
    case TSettingOrigin::kFile:
      return "file";
    case TSettingOrigin::kEnvironment:
      return "environment";
  }
  return "";
}
