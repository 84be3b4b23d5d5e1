#include "server/runtime/web_vars.h"

#include <algorithm>
#include <cstring>

#include "common/text/text.h"
#include "server/runtime/number_text.h"

TWebVariables RequestVars;
TWebVariables SettingVars;
TWebVariables RequestCookies;
TWebVariables HeaderVars;
TWebVariables StateVars;
TWebUpFiles UploadedFiles;
bool HeadersSent = false;
bool ShowErrors = true;
bool HaltOnError = false;

namespace {

bool NamesMatch(std::string_view a, std::string_view b, bool ignore_case) {
  return ignore_case ? EqualsIgnoringAsciiCase(a, b) : a == b;
}

}  // namespace

TWebVariables::TWebVariables(std::initializer_list<TWebVariable> entries) {
  for (const TWebVariable& entry : entries) push_back(entry);
}

void TWebVariables::clear() {
  bytes_.clear();
  entries_.clear();
}

TWebVariable TWebVariables::operator[](size_t index) const {
  const Span& span = entries_[index];
  const std::string_view bytes = bytes_;
  return {bytes.substr(span.name_at, span.value_at - span.name_at),
          bytes.substr(span.value_at, span.value_end - span.value_at)};
}

size_t TWebVariables::AppendBytes(std::string_view first, std::string_view second) {
  const size_t at = bytes_.size();
  const size_t needed = at + first.size() + second.size();
  if (needed <= bytes_.capacity()) {
    // Nothing moves, so views of these bytes stay valid between the two appends.
    bytes_.append(first);
    bytes_.append(second);
    return at;
  }
  std::string grown;
  grown.reserve(std::max(needed, 2 * bytes_.capacity()));
  grown.append(bytes_).append(first).append(second);
  bytes_.swap(grown);
  return at;
}

void TWebVariables::push_back(const TWebVariable& entry) {
  const size_t at = AppendBytes(entry.name, entry.value);
  entries_.push_back({at, at + entry.name.size(), at + entry.name.size() + entry.value.size()});
}

void TWebVariables::SetValue(size_t index, std::string_view value) {
  Span& span = entries_[index];
  if (value.size() <= span.value_end - span.value_at) {
    std::memmove(bytes_.data() + span.value_at, value.data(), value.size());
    span.value_end = span.value_at + value.size();
    return;
  }
  // A longer value moves the entry to the end; its old bytes stay unused.
  const TWebVariable old = (*this)[index];
  const size_t at = AppendBytes(old.name, value);
  span = {at, at + old.name.size(), at + old.name.size() + value.size()};
}

void TWebVariables::StartEntry() {
  const size_t end = bytes_.size();
  entries_.push_back({end, end, end});
}

void TWebVariables::ExtendLastName(std::string_view bytes) {
  AppendBytes(bytes, {});
  Span& last = entries_.back();
  last.value_at = last.value_end = bytes_.size();
}

void TWebVariables::ExtendLastValue(std::string_view bytes) {
  AppendBytes(bytes, {});
  entries_.back().value_end = bytes_.size();
}

void TWebVariables::ReserveBytes(size_t bytes) { bytes_.reserve(bytes_.size() + bytes); }

bool TWebVariables::operator==(const TWebVariables& other) const {
  if (size() != other.size()) return false;
  for (size_t i = 0; i < size(); ++i) {
    if ((*this)[i] != other[i]) return false;
  }
  return true;
}

bool IsReservedSettingName(std::string_view name) {
  const std::string lowered = AsciiLower(name);
  return lowered == "output_compression" || lowered == "output_buffering" || lowered == "session_life_time" ||
         lowered == "session_path";
}

bool WebVarAdd(TWebVariables& list, std::string_view name, std::string_view value) {
  if (IsReservedSettingName(name)) return false;
  list.push_back({std::string(name), std::string(value)});
  return true;
}

bool WebVarUpdate(TWebVariables& list, std::string_view name, std::string_view value, bool ignore_case) {
  if (IsReservedSettingName(name)) return false;
  bool matched = false;
  for (size_t i = 0; i < list.size(); ++i) {
    if (!NamesMatch(list[i].name, name, ignore_case)) continue;
    list.SetValue(i, value);
    matched = true;
  }
  return matched;
}

std::string GetSetting(std::string_view name) {
  for (const TWebVariable& entry : SettingVars) {
    if (EqualsIgnoringAsciiCase(entry.name, name)) return std::string(entry.value);
  }
  return std::string();
}

void SetStateVar(std::string_view name, std::string_view value) {
  if (!WebVarUpdate(StateVars, name, value, true)) WebVarAdd(StateVars, name, value);
}

int32_t GetStateVarInt(std::string_view name) {
  for (const TWebVariable& entry : StateVars) {
    if (entry.name == name) return TextToInt32(entry.value);
  }
  return 0;
}

void InitRuntimeState() {
  FreeRuntimeState();
  StateVars = {{"HEADERS_SENT", "FALSE"}, {"ERRORS", "0"}};
  WebVarAdd(SettingVars, "header_charset", "iso-8859-1");
  WebVarAdd(SettingVars, "upload_max_size", "20");
  ShowErrors = true;
  HaltOnError = false;
}

void FreeRuntimeState() {
  for (TWebVariables* list : {&RequestVars, &SettingVars, &RequestCookies, &HeaderVars, &StateVars}) {
    *list = TWebVariables();
  }
  TWebUpFiles().swap(UploadedFiles);
}

size_t FindSubstr(std::string_view text, std::string_view sub) {
  const size_t hit = FindBytes(text, sub);
  return hit == std::string_view::npos ? 0 : hit + 1;
}

std::string ReplaceAll(std::string_view text, std::string_view find, std::string_view replacement) {
  return ReplaceText(text, find, replacement, TReplaceFlags::AllOccurrences);
}
