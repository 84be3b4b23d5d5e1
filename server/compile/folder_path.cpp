#include "server/compile/folder_path.h"

bool PathWithin(std::string_view path, std::string_view folder) {
  if (path == folder) return true;
  if (!path.starts_with(folder)) return false;
  // The folder's own "/" (the root's, or one a caller left on) ends a step.
  return folder.ends_with('/') || path[folder.size()] == '/';
}

bool PathInside(std::string_view path, std::string_view folder) {
  return path != folder && PathWithin(path, folder);
}

bool PathsOverlap(std::string_view a, std::string_view b) { return PathWithin(a, b) || PathWithin(b, a); }
