// The runtime's name/value lists: the list type, and its add and update
// operations with their rules for case, duplicates and reserved names.
#pragma once

#include <cstddef>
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

/// True for output_compression, output_buffering, session_life_time and
/// session_path after AsciiLower; no list accepts these names.
bool IsReservedSettingName(std::string_view name);

/// Appends (name, value) unless the name is reserved; true when appended.
bool WebVarAdd(TWebVariables& list, std::string_view name, std::string_view value);

/// Gives every entry whose name matches (exactly, or ignoring ASCII case)
/// the value; true when any matched. Never grows the list; refuses reserved names.
bool WebVarUpdate(TWebVariables& list, std::string_view name, std::string_view value, bool ignore_case);
