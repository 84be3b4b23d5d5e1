// Walks the path one component at a time with O_PATH | O_NOFOLLOW |
// O_DIRECTORY: a component that is a link is no folder, and stops the walk.
#include "server/compile/project_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/text/text.h"

// Each step opens one name relative to the folder before it, so a path swapped meanwhile cannot
// redirect steps already taken.
TUniqueFd OpenFolderNoLinks(const std::string& path) {
  // A zero byte would end the name early at c_str(), and a different folder would be opened.
  if (!path.starts_with('/') || path.find('\0') != std::string::npos) return TUniqueFd();
  TUniqueFd folder(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (const std::string& name : SplitText(path.substr(1), "/")) {
    if (name.empty()) continue;
    // ".." is no link, so O_NOFOLLOW alone would let it climb out.
    if (name == "." || name == "..") return TUniqueFd();
    folder = TUniqueFd(openat(folder.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Valid()) return folder;
  }
  return folder;
}

bool SameFolder(int folder, const std::string& path) {
  const TUniqueFd again = OpenFolderNoLinks(path);
  struct stat first, second;
  return again.Valid() && fstat(folder, &first) == 0 && fstat(again.Get(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool FolderWritable(int folder) { return faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) == 0; }
