/*
 * Builds the default netrc path from the wide USERPROFILE variable, converted to UTF-8.
 */
#include <windows.h>

#include <cstdlib>

#include "client/cli/netrc.h"

std::string DefaultNetrcPath() {
  const wchar_t* profile = _wgetenv(L"USERPROFILE");
  if (profile == nullptr || *profile == L'\0') return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, profile, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return std::string();
  // size counts the terminator, which the second call writes over the string's own.
  std::string path(static_cast<size_t>(size - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, profile, -1, path.data(), size, nullptr, nullptr);
  return path + "\\_netrc";
}
