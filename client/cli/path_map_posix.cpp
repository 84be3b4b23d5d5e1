/*
 * Makes kPosixPathRules the local path rules for a POSIX build.
 */
#include "client/cli/path_map.h"

const TPathRules& LocalPathRules() { return kPosixPathRules; }
