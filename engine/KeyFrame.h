#pragma once
// Telling key pictures from the others in an H.264 payload.

#include <cstdint>

// Whether an H.264 payload (start codes before each unit) holds an IDR picture before any
// other picture: a point from which a new decoder can start.
bool StartsWithKeyFrame(const uint8_t* p, int n);
