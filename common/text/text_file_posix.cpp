/*
 * Picks the open() flags for a mode, refuses directories, and wraps the descriptor in a stdio
 * stream.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/text/text_file_platform.h"

std::FILE* OpenPlatformFile(std::string_view name, char mode) {
  const std::string path(name);
  int flags = O_CLOEXEC;
  const char* stdio_mode = "rb";
  switch (mode) {
    case 'r':
      flags |= O_RDONLY;
      break;
    case 'w':
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      stdio_mode = "wb";
      break;
    default:
      // Without O_CREAT, appending to a missing file fails, where fopen with "ab" would create it.
      flags |= O_WRONLY | O_APPEND;
      stdio_mode = "ab";
      break;
  }
  const int fd = open(path.c_str(), flags, 0666);
  if (fd < 0) return nullptr;
  struct stat info;
  // A directory opens for reading on POSIX, but it holds no lines.
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    close(fd);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, stdio_mode);
  // fdopen owns the descriptor only when it succeeds, so a failure must close it here.
  if (file == nullptr) close(fd);
  return file;
}
