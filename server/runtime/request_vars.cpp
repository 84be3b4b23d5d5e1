#include "server/runtime/request_vars.h"

#include <array>

#include "server/runtime/runtime_globals.h"

namespace {

std::array<bool, 256> FilteredBytes() {
  std::array<bool, 256> table{};
  // The 25 single bytes of the filter; the zero byte is written out, so
  // the length is given.
  static constexpr char kBytes[] = "/\0\\|?$<>#@!%^&*=~()[];`\"'";
  // sizeof also counts the zero that ends the literal, so one is taken off.
  for (const unsigned char c : std::string_view(kBytes, sizeof kBytes - 1)) table[c] = true;
  return table;
}

bool IndexInRange(long index) { return index >= 0 && static_cast<size_t>(index) < RequestVars.size(); }

std::string AtLevel(std::string_view text, TFilterLevel level) {
  if (level == TFilterLevel::AsStored) return std::string(text);
  if (level == TFilterLevel::Filtered) return FilterValue(text, level);
  return std::string();
}

}  // namespace

std::string FindRequestVar(std::string_view name) {
  for (const TWebVariable& entry : RequestVars) {
    if (entry.name == name) return std::string(entry.value);
  }
  return std::string();
}

bool RequestVarExists(std::string_view name) {
  for (const TWebVariable& entry : RequestVars) {
    if (entry.name == name) return true;
  }
  return false;
}

size_t RequestVarCount() { return RequestVars.size(); }

std::string RequestVarName(long index, TFilterLevel level) {
  return IndexInRange(index) ? AtLevel(RequestVars[static_cast<size_t>(index)].name, level) : std::string();
}

std::string RequestVarValue(long index, TFilterLevel level) {
  return IndexInRange(index) ? AtLevel(RequestVars[static_cast<size_t>(index)].value, level) : std::string();
}

std::string RequestVar(std::string_view name) { return RequestVarEx(name, TFilterLevel::Filtered); }

std::string RequestVarEx(std::string_view name, TFilterLevel level) {
  const std::string value = FindRequestVar(name);
  return level == TFilterLevel::Filtered ? FilterValue(value, level) : value;
}

std::string FilterValue(std::string_view text, TFilterLevel level) {
  if (level != TFilterLevel::Filtered) return std::string(text);
  static const std::array<bool, 256> kFiltered = FilteredBytes();
  std::string filtered(text);
  for (size_t i = 0; i < filtered.size(); ++i) {
    char& c = filtered[i];
    if (kFiltered[static_cast<unsigned char>(c)]) {
      c = '0';
    } else if (c == '-' && i + 1 < filtered.size() && filtered[i + 1] == '-') {
      c = '0';
      // Stepping over the second dash keeps pairs from overlapping: in "---" the first two become
      // "00" and the third, with no partner left, stays.
      filtered[++i] = '0';
    }
  }
  return filtered;
}
