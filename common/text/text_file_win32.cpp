#include <share.h>
#include <windows.h>

#include <string>

#include "common/text/text_file_platform.h"

namespace {

// Names arrive as UTF-8 (the active code page of kiln.exe); bytes that are
// not UTF-8 are read in the system's ANSI code page instead.
std::wstring WideName(std::string_view name) {
  UINT code_page = CP_UTF8;
  int size = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, name.data(), static_cast<int>(name.size()),
                                 nullptr, 0);
  if (size <= 0) {
    code_page = CP_ACP;
    size = MultiByteToWideChar(code_page, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  }
  std::wstring wide(static_cast<size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) {
    MultiByteToWideChar(code_page, 0, name.data(), static_cast<int>(name.size()), wide.data(), size);
  }
  return wide;
}

}  // namespace

std::FILE* OpenPlatformFile(std::string_view name, char mode) {
  const std::wstring wide = WideName(name);
  if (wide.empty()) return nullptr;
  switch (mode) {
    case 'r':
      return _wfsopen(wide.c_str(), L"rb", _SH_DENYWR);
    case 'w':
      return _wfsopen(wide.c_str(), L"wb", _SH_DENYRW);
    default: {
      // "r+" keeps the file from being created; writing starts at its end.
      std::FILE* file = _wfsopen(wide.c_str(), L"r+b", _SH_DENYRW);
      if (file != nullptr) std::fseek(file, 0, SEEK_END);
      return file;
    }
  }
}
