#include "client/cli/interrupt.h"

// SIGINT's own action ends kiln at once; a shell that started kiln with
// SIGINT ignored (in the background) keeps it so.
void EndOnInterrupt() {}
