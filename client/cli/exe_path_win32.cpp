#include <windows.h>

#include <vector>

#include "client/cli/exe_path.h"

namespace {

std::string Utf8(const wchar_t* wide, DWORD size) {
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(size), text.data(), bytes, nullptr, nullptr);
  return text;
}

}  // namespace

std::string ExecutablePath() {
  std::vector<wchar_t> wide(MAX_PATH + 1);
  for (;;) {
    const DWORD got = GetModuleFileNameW(nullptr, wide.data(), static_cast<DWORD>(wide.size()));
    if (got == 0) return std::string();
    if (got < wide.size()) return Utf8(wide.data(), got);
    wide.resize(wide.size() * 2);  // the path was cut: ask again with more room
  }
}

std::string CurrentFolder() {
  std::vector<wchar_t> wide(MAX_PATH + 1);
  for (;;) {
    // The length without the terminator, or the room needed with it when the buffer is too small.
    const DWORD got = GetCurrentDirectoryW(static_cast<DWORD>(wide.size()), wide.data());
    if (got == 0) return std::string();
    if (got < wide.size()) return Utf8(wide.data(), got);
    wide.resize(got);
  }
}
