// The CGI runtime's data: name/value lists with their add, update and
// lookup rules, the process-wide lists and flags, the settings and the
// state variables, and the small text operations the runtime shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

/// One name/value pair. As a list hands it out, both views point into the
/// list's own bytes and stay valid until the list next changes.
struct TWebVariable {
  std::string_view name;
  std::string_view value;

  bool operator==(const TWebVariable&) const = default;
};

/// Entries in insertion order; names may repeat or be empty. The names and
/// values are held back to back in one growing buffer, so that many small
/// entries cost no allocation each.
class TWebVariables {
 public:
  /// Walks the entries in order, handing out each as a TWebVariable.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = TWebVariable;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = TWebVariable;

    const_iterator() = default;
    const_iterator(const TWebVariables* list, size_t index) : list_(list), index_(index) {}
    TWebVariable operator*() const { return (*list_)[index_]; }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++index_;
      return before;
    }
    bool operator==(const const_iterator&) const = default;

   private:
    const TWebVariables* list_ = nullptr;
    size_t index_ = 0;
  };
  using iterator = const_iterator;

  TWebVariables() = default;
  TWebVariables(std::initializer_list<TWebVariable> entries);
  TWebVariables(const TWebVariables& other);
  TWebVariables(TWebVariables&& other) noexcept;
  TWebVariables& operator=(TWebVariables other) noexcept;

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  /// Removes every entry.
  void clear();
  /// The entry at `index` (below size()).
  TWebVariable operator[](size_t index) const;
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, entries_.size()}; }
  /// Appends a copy of the pair (whose views may point anywhere, this list too).
  void push_back(const TWebVariable& entry);
  /// Gives the entry at `index` a copy of `value`.
  void SetValue(size_t index, std::string_view value);

  /// Appends an entry with an empty name and value, for the Extend calls.
  void StartEntry();
  /// Appends bytes to the last entry's name; only while its value is empty
  /// and nothing else changed the list since StartEntry.
  void ExtendLastName(std::string_view bytes);
  /// Appends bytes to the last entry's value, under the same condition
  /// except that the value may have begun.
  void ExtendLastValue(std::string_view bytes);
  /// Makes room for `bytes` more bytes of names and values at once.
  void ReserveBytes(size_t bytes);
  /// Room for `bytes` bytes after the last entry's name or value, for a
  /// decoder to write into; valid until the list next changes. What is not
  /// kept there stays no part of the list.
  char* RoomAtEnd(size_t bytes);
  /// Keeps the first `bytes` bytes written at RoomAtEnd as the end of the
  /// last entry's name, under the condition of ExtendLastName.
  void KeepLastName(size_t bytes);
  /// The same for the last entry's value, under the condition of ExtendLastValue.
  void KeepLastValue(size_t bytes);

  bool operator==(const TWebVariables& other) const;

 private:
  // Where one entry's bytes lie: the name from NameAt up to ValueAt, the
  // value from there up to ValueEnd.
  struct TSpan {
    size_t NameAt, ValueAt, ValueEnd;
  };

  // Appends `first` and then `second` (either may view these bytes) and
  // returns where `first` begins.
  size_t AppendBytes(std::string_view first, std::string_view second);
  // Moves the bytes to a buffer of at least `capacity` bytes (not less than
  // twice the one before, so that appends cost linear time), unless this
  // one is as large already; returns the buffer before, or none.
  std::unique_ptr<char[]> GrowTo(size_t capacity);

  // The names and values back to back: size_ bytes of a buffer of
  // capacity_, which is never filled beforehand, so that a decoder's room
  // costs nothing until it is written.
  std::unique_ptr<char[]> bytes_;
  size_t size_ = 0;
  size_t capacity_ = 0;
  std::vector<TSpan> entries_;
};

/// One uploaded file of a multipart body, held in memory.
struct TWebUpFile {
  std::string Name;         // field 4 of the part's first header line
  std::string FileName;     // field 6 of that line, as the client sent it
  std::string Data;         // the file's bytes
  std::string ContentType;  // field 2 of the part's second header line
  int32_t Size = 0;         // bytes in Data
};

using TWebUpFiles = std::vector<TWebUpFile>;

extern TWebVariables RequestVars;     // query string, then the body's fields
extern TWebVariables SettingVars;     // header_charset, upload_max_size
extern TWebVariables RequestCookies;  // filled when the headers go out
extern TWebVariables HeaderVars;      // response headers, in sending order
extern TWebVariables StateVars;       // HEADERS_SENT, ERRORS; FIELDS_DROPPED when the intake dropped some
extern TWebUpFiles UploadedFiles;     // file parts of a multipart body
extern bool HeadersSent;
extern bool ShowErrors;
extern bool HaltOnError;

/// True for output_compression, output_buffering, session_life_time and
/// session_path after AsciiLower; no list accepts these names.
bool IsReservedSettingName(std::string_view name);

/// Appends (name, value) unless the name is reserved; true when appended.
bool WebVarAdd(TWebVariables& list, std::string_view name, std::string_view value);

/// Gives every entry whose name matches (exactly, or ignoring ASCII case)
/// the value; true when any matched. Never grows the list; refuses reserved names.
bool WebVarUpdate(TWebVariables& list, std::string_view name, std::string_view value, bool ignore_case);

/// The first setting named `name` ignoring ASCII case, or "".
std::string GetSetting(std::string_view name);

/// Updates every state variable of that name (ignoring case), or appends it.
void SetStateVar(std::string_view name, std::string_view value);

/// The first state variable named exactly `name`, read by TextToInt32; 0
/// when absent or not a number.
int32_t GetStateVarInt(std::string_view name);

/// Empties the lists and sets the two state variables and two settings.
void InitRuntimeState();
/// Releases the lists.
void FreeRuntimeState();

/// Position (from 1) of the first occurrence of `sub` in `text`, 0 when
/// none; an empty `sub` is found at 1.
size_t FindSubstr(std::string_view text, std::string_view sub);

/// `text` with every non-overlapping occurrence of `find` (not empty)
/// replaced, left to right; inserted text is not searched again.
std::string ReplaceAll(std::string_view text, std::string_view find, std::string_view replacement);
