#include <windows.h>

#include <vector>

#include "client/cli/exe_path.h"

std::string ExecutablePath() {
  std::vector<wchar_t> wide(MAX_PATH + 1);
  for (;;) {
    const DWORD got = GetModuleFileNameW(nullptr, wide.data(), static_cast<DWORD>(wide.size()));
    if (got == 0) return std::string();
    if (got < wide.size()) {
      const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(got), nullptr,
                                           0, nullptr, nullptr);
      std::string path(static_cast<size_t>(size), '\0');
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(got), path.data(), size,
                          nullptr, nullptr);
      return path;
    }
    wide.resize(wide.size() * 2);  // the path was cut: ask again with more room
  }
}
