#include "client/cli/path_map.h"

// Windows names files ignoring case and takes "/" as well as "\".
const TPathRules& LocalPathRules() { return kWindowsPathRules; }
