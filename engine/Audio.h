#pragma once
// Sample layout of the sound path (engine/Audio.cpp), for its tests.

#include <cstdint>

// Interleaved 16-bit decoder output (sampleCount samples over all channels) -> the wave
// buffers' layout, little-endian 16-bit stereo: mono is widened to both channels, more
// than two channels keep the first two. Writes at most one wave buffer (kAudioPcmSize
// bytes) and returns the bytes written.
int WriteStereoPcm(const int16_t* samples, unsigned long sampleCount, unsigned channels,
                   uint8_t* out);
