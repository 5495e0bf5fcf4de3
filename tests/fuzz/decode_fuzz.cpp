// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target: arbitrary bytes as a recording whose payloads are played through the
// decoders (the engine's video steps, then libavcodec and FAAD2 as the checker runs them).
// Any crash, sanitizer report or leak is a fault; inputs that found one go to
// tests/fuzz/regressions.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "fuzz/ExerciseDecoders.h"
#include "fuzz/MemoryRecording.h"
#include "platform/Clock.h"

namespace {

std::unique_ptr<fuzzing::MemoryRecording> g_input;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::SetLogSink([](std::string_view) {});  // the diagnostic lines would dominate
    av_log_set_level(AV_LOG_QUIET);                 // and so would the decoder's complaints
    g_input = std::make_unique<fuzzing::MemoryRecording>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::ExerciseDecoders(g_input->Hold(data, size));
    return 0;
}
