// The project folder of a request, held open from the moment it is checked:
// what the compiler is given is the folder that was checked, even when its
// path is made to lead elsewhere while the request waits.
#pragma once

#include <string>

#include "server/compile/unique_fd.h"

/// The folder at the absolute path `path`, opened (O_PATH) without
/// following a symbolic link at any step; invalid when there is none so,
/// or when the path holds a "." or ".." step.
TUniqueFd OpenFolderNoLinks(const std::string& path);

/// True when `path`, opened again as OpenFolderNoLinks does, is still the
/// folder `folder` (the same file system and inode).
bool SameFolder(int folder, const std::string& path);

/// True when this process may create files in `folder`.
bool FolderWritable(int folder);
