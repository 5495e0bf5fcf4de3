// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target: arbitrary bytes as a recording, read by the player's reading code
// (Ready_ReadFile, ReadPacket, Jump) and by the inspector. Any crash, sanitizer report or
// leak is a fault; inputs that found one go to tests/fuzz/regressions.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/ExerciseRecording.h"
#include "fuzz/MemoryRecording.h"
#include "platform/Clock.h"

namespace {

std::unique_ptr<fuzzing::MemoryRecording> g_input;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::SetLogSink([](std::string_view) {});  // the diagnostic lines would dominate
    g_input = std::make_unique<fuzzing::MemoryRecording>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::ExerciseRecording(g_input->Hold(data, size));
    return 0;
}
