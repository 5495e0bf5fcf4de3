// libFuzzer target: arbitrary bytes as a recording whose payloads are played through the
// decoders (the engine's video steps, then libavcodec and FAAD2 as the checker runs them).
// Any crash, sanitizer report or leak is a fault; inputs that found one go to
// tests/fuzz/regressions.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "fuzz/ExerciseDecoders.h"
#include "platform/Clock.h"

namespace {

// The input lives in an in-memory file that the reader opens by name like any recording.
int g_fd = -1;
std::string g_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::SetLogSink([](std::string_view) {});  // the diagnostic lines would dominate
    av_log_set_level(AV_LOG_QUIET);                 // and so would the decoder's complaints
    g_fd = memfd_create("recording.264", 0);
    if (g_fd < 0) std::abort();
    g_path = "/proc/self/fd/" + std::to_string(g_fd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (ftruncate(g_fd, 0) != 0 || pwrite(g_fd, data, size, 0) != ssize_t(size)) std::abort();
    fuzzing::ExerciseDecoders(g_path);
    return 0;
}
