// kilnserv's reading of its settings file: the input is the file's text.
// Every problem names the file; the settings that the file gave, written
// back as lines of their own, read again to the same values.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "server/compile/settings.h"

namespace {

TSettingsInput FileInput(std::string text) {
  TSettingsInput input;
  input.file_path = "/etc/kilnserv.conf";
  input.file_read = true;
  input.file_text = std::move(text);
  input.online_cpus = 4;
  input.temp_dir = "/tmp";
  input.user_id = 33;
  return input;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TServerSettings first =
      ReadSettings(FileInput(std::string(reinterpret_cast<const char*>(data), size)));
  for (const std::string& problem : first.problems) Check(problem.starts_with("/etc/kilnserv.conf"));
  std::string again;
  for (const TEffectiveSetting& setting : first.effective) {
    if (setting.origin == TSettingOrigin::kFile) again += setting.name + "=" + setting.value + "\n";
  }
  const TServerSettings second = ReadSettings(FileInput(again));
  Check(second.problems.empty());
  Check(second.effective.size() == first.effective.size());
  for (size_t i = 0; i < first.effective.size(); ++i) {
    Check(second.effective[i].name == first.effective[i].name);
    Check(second.effective[i].value == first.effective[i].value);
    Check(second.effective[i].origin == first.effective[i].origin);
  }
  return 0;
}
