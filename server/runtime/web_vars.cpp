/*
 * Stores name/value pairs as offsets into one byte buffer, so replacing the buffer leaves the
 * entries valid. New bytes go to the buffer's end, whether copied whole by push_back, added in
 * pieces by the Extend calls, or written by a caller between RoomAtEnd and a Keep call. StartEntry
 * must come before such pieces, and an entry's name must be complete before its value begins.
 * WebVarAdd and WebVarUpdate refuse reserved names before they touch the list.
 */
#include "server/runtime/web_vars.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "common/text/text.h"

namespace {

bool NamesMatch(std::string_view a, std::string_view b, bool ignore_case) {
  return ignore_case ? EqualsIgnoringAsciiCase(a, b) : a == b;
}

}  // namespace

TWebVariables::TWebVariables(std::initializer_list<TWebVariable> entries) {
  for (const TWebVariable& entry : entries) push_back(entry);
}

TWebVariables::TWebVariables(const TWebVariables& other) : entries_(other.entries_) {
  // The whole buffer is copied, bytes no entry uses included, because the copied offsets count
  // from its start. size_ is still 0 here, so GrowTo moves nothing.
  GrowTo(other.size_);
  if (other.size_ > 0) std::memcpy(bytes_.get(), other.bytes_.get(), other.size_);
  size_ = other.size_;
}

// Size and capacity go to 0 along with the buffer: a capacity left behind would let GrowTo skip
// the allocation, and the next append would write through null.
TWebVariables::TWebVariables(TWebVariables&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      entries_(std::move(other.entries_)) {}

TWebVariables& TWebVariables::operator=(TWebVariables other) noexcept {
  std::swap(bytes_, other.bytes_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
  std::swap(entries_, other.entries_);
  return *this;
}

void TWebVariables::clear() {
  size_ = 0;
  entries_.clear();
}

TWebVariable TWebVariables::operator[](size_t index) const {
  const TSpan& span = entries_[index];
  const std::string_view bytes(bytes_.get(), size_);
  return {bytes.substr(span.NameAt, span.ValueAt - span.NameAt),
          bytes.substr(span.ValueAt, span.ValueEnd - span.ValueAt)};
}

std::unique_ptr<char[]> TWebVariables::GrowTo(size_t capacity) {
  if (capacity <= capacity_) return nullptr;
  capacity = std::max(capacity, 2 * capacity_);
  std::unique_ptr<char[]> before = std::exchange(bytes_, std::make_unique_for_overwrite<char[]>(capacity));
  if (size_ > 0) std::memcpy(bytes_.get(), before.get(), size_);
  capacity_ = capacity;
  return before;
}

size_t TWebVariables::AppendBytes(std::string_view first, std::string_view second) {
  const size_t at = size_;
  // Either view may show the bytes before a growth: that buffer lives until both are copied.
  const std::unique_ptr<char[]> before = GrowTo(at + first.size() + second.size());
  for (const std::string_view bytes : {first, second}) {
    // An empty view may have a null pointer, which memcpy must not be given even for no bytes.
    if (!bytes.empty()) std::memcpy(bytes_.get() + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
  }
  return at;
}

void TWebVariables::push_back(const TWebVariable& entry) {
  const size_t at = AppendBytes(entry.name, entry.value);
  entries_.push_back({at, at + entry.name.size(), at + entry.name.size() + entry.value.size()});
}

void TWebVariables::SetValue(size_t index, std::string_view value) {
  TSpan& span = entries_[index];
  if (value.size() <= span.ValueEnd - span.ValueAt) {
    // The value may view this same entry's bytes, so source and target may overlap.
    std::memmove(bytes_.get() + span.ValueAt, value.data(), value.size());
    span.ValueEnd = span.ValueAt + value.size();
    return;
  }
  // A longer value moves the entry to the end; its old bytes stay unused.
  const TWebVariable old = (*this)[index];
  // In a list holding "a1b2", giving entry 0 the value "333" writes "a333" at 4, and the span
  // becomes {4, 5, 8}.
  const size_t at = AppendBytes(old.name, value);
  span = {at, at + old.name.size(), at + old.name.size() + value.size()};
}

void TWebVariables::StartEntry() { entries_.push_back({size_, size_, size_}); }

void TWebVariables::ExtendLastName(std::string_view bytes) {
  AppendBytes(bytes, {});
  TSpan& last = entries_.back();
  // ValueAt moves along with the name's end, so a value already begun would be swallowed into the
  // name.
  last.ValueAt = last.ValueEnd = size_;
}

void TWebVariables::ExtendLastValue(std::string_view bytes) {
  AppendBytes(bytes, {});
  entries_.back().ValueEnd = size_;
}

void TWebVariables::ReserveBytes(size_t bytes) { GrowTo(size_ + bytes); }

char* TWebVariables::RoomAtEnd(size_t bytes) {
  GrowTo(size_ + bytes);
  return bytes_.get() + size_;
}

void TWebVariables::KeepLastName(size_t bytes) {
  size_ += bytes;
  TSpan& last = entries_.back();
  last.ValueAt = last.ValueEnd = size_;
}

void TWebVariables::KeepLastValue(size_t bytes) {
  size_ += bytes;
  entries_.back().ValueEnd = size_;
}

// Compares what the entries show, not where their bytes lie, so a list with moved entries equals
// one built afresh.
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
  // SetValue may move the bytes, so each name is read anew from the list. It adds no entry, so the
  // size holds still.
  for (size_t i = 0; i < list.size(); ++i) {
    if (!NamesMatch(list[i].name, name, ignore_case)) continue;
    list.SetValue(i, value);
    matched = true;
  }
  return matched;
}
