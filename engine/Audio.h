// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Steps of the sound path (engine/Audio.cpp), for its tests and benchmarks. Each runs on
// the thread that consumes the ring at the time (see CorePlay.h).

#include <cstdint>

class CorePlay;
struct AudioSlot;

// Interleaved 16-bit decoder output (sampleCount samples over all channels) -> the wave
// buffers' layout, little-endian 16-bit stereo: mono is widened to both channels, more
// than two channels keep the first two. Writes at most one wave buffer (kAudioPcmSize
// bytes) and returns the bytes written.
int WriteStereoPcm(const int16_t* samples, unsigned long sampleCount, unsigned channels,
                   uint8_t* out);

// Frames the decoder's set-up is tried on, one after the other, before the sound is given
// up: a stream may begin with a damaged frame. About a second's worth at 8000 Hz.
inline constexpr int kAudioSetUpFrames = 8;

// Sets up m_hAacDecoder on the slot's frame (NeAACDecOpen, configuration, NeAACDecInit) and
// sets m_bAacInit. False, after a diagnostic line, when the decoder cannot be used.
bool SetUpAudioDecoder(CorePlay& engine, AudioSlot& slot);

// Decodes the slot's frame into its PCM area (WriteStereoPcm). A failed decode (an error,
// or no samples) copies nothing and leaves the area as it was.
bool DecodeAudioSlot(CorePlay& engine, AudioSlot& slot);
