// TEMPORARY placeholder until the video path lands.
#include "engine/CorePlay.h"

int CorePlay::H264_Init() { return 1; }
int CorePlay::ShowFrame(const uint8_t*, int) { return 1; }
void CorePlay::ReleaseVideo() {}
