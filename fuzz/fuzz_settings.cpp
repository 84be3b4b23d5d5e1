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
  input.FilePath = "/etc/kilnserv.conf";
  input.FileRead = true;
  input.FileText = std::move(text);
  input.OnlineCpus = 4;
  input.TempDir = "/tmp";
  input.UserId = 33;
  return input;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TServerSettings first =
      ReadSettings(FileInput(std::string(reinterpret_cast<const char*>(data), size)));
  for (const std::string& problem : first.Problems) Check(problem.starts_with("/etc/kilnserv.conf"));
  std::string again;
  for (const TEffectiveSetting& setting : first.Effective) {
    if (setting.Origin == TSettingOrigin::File) again += setting.Name + "=" + setting.Value + "\n";
  }
  const TServerSettings second = ReadSettings(FileInput(again));
  Check(second.Problems.empty());
  Check(second.Effective.size() == first.Effective.size());
  for (size_t i = 0; i < first.Effective.size(); ++i) {
    Check(second.Effective[i].Name == first.Effective[i].Name);
    Check(second.Effective[i].Value == first.Effective[i].Value);
    Check(second.Effective[i].Origin == first.Effective[i].Origin);
  }
  return 0;
}
