// TEMPORARY placeholder until the snapshot writer lands.
#include "engine/CorePlay.h"

int CorePlay::TakeSnapshot() { return 1; }
