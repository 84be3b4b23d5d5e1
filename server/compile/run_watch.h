// What a run is watched for while it goes on: the memory that its
// processes hold together, which no per-process limit bounds (many
// processes may each stay below it), and the free space of its project's
// file system, which a compile may fill after it was checked at the start.
#pragma once

#include <functional>

#include "server/compile/process.h"

/// The resident memory, in KiB, of every process below this one (its
/// children, theirs, and so on, the orphans it adopted too), read from /proc.
long DescendantsResidentKib();

/// True when the file system of `folder` has less than `min_free_mib` MiB
/// free for this process, or fewer than 1% of its inodes free.
bool BelowFreeSpaceGuard(int folder, long min_free_mib);

/// How often, at most, a run's watch looks at its project's file system.
inline constexpr int kDiskWatchMilliseconds = 1000;

/// The watch of a run (see TRunBounds): the run ends with MemoryLimit once
/// its processes hold more than `memory_mib` MiB together (0: no cap), and
/// with DiskFull once its project's file system (`project_folder`, -1 for
/// none) is below the guard of `min_free_mib`.
std::function<TRunStop()> RunWatch(long memory_mib, int project_folder, long min_free_mib);
