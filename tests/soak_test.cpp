// SPDX-License-Identifier: GPL-2.0-or-later
// Soak: the main dialog opens, plays, snapshots, speeds up, seeks, pauses, continues and
// closes one recording after another in one process. In the sanitizer tree it does so 200
// times and LeakSanitizer checks at exit that nothing was lost; in every tree the resident
// memory after the last recording may not have grown much past what it was early on.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/DialogTesting.h"

using namespace dialogtest;

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZENTROP_SOAK_FULL 1
#endif
#endif
#ifdef ZENTROP_SOAK_FULL
// AddressSanitizer holds freed blocks back (256 MB by default) to catch late uses; that
// hold alone would look like growth. A smaller one still catches a use soon after free.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16";
}
constexpr int kRecordings = 200;  // the full soak, where the sanitizers watch it
#else
constexpr int kRecordings = 40;  // a shorter run for the plain tree, to keep the test quick
#endif
constexpr int kEarlyMeasure = 20;  // by then every lazily made thing has been made once
// Room for the allocator's own caches and, under AddressSanitizer, its quarantine of
// freed blocks. A leak of one picture buffer per recording would pass it by far.
constexpr long kAllowedGrowthKb = 48 * 1024;

long ResidentKb() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long PeakResidentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// Small recordings of either kind: with sound (the sound path opens the device each time)
// and without.
std::vector<const fixtures::Recording*> SoakRecordings() {
    fixtures::RecordingOptions withSound;
    withSound.width = 96;
    withSound.height = 64;
    withSound.seconds = 3;
    fixtures::RecordingOptions silent = withSound;
    silent.audio = false;
    silent.width = 80;
    return {fixtures::MakeRecording(withSound), fixtures::MakeRecording(silent)};
}

class Soak : public Commands {
protected:
    // Waits for the snapshot box the presenter brings up and presses its OK.
    bool SnapshotSaved() {
        if (!PumpUntil([] { return win::LastOpenBoxText() == "视频截图保存成功"; })) return false;
        wintest::PushKey(win::SdlWindowId(*win::LastOpenBox()), SDLK_RETURN);
        return PumpUntil([] { return win::OpenBoxCount() == 0; });
    }
    bool ReachesOneSecond() {
        return PumpUntil([&] { return dlg.m_stcCurTime.Text() != "00:00:00"; });
    }
    // One recording through every command. An engine left by the previous round is
    // replaced by the drop; closeAfter closes this one at the end instead.
    void PlayThrough(const std::string& path, bool closeAfter) {
        Drop({path});
        ASSERT_TRUE(dlg.m_pCorePlay);
        // The timer thread starts the timer a moment after the drop.
        ASSERT_TRUE(PumpUntil([&] { return dlg.m_pCorePlay->m_Timer != 0; })) << "plays";
        dlg.OnBnClickedSnapshot();
        ASSERT_TRUE(SnapshotSaved());
        for (int i = 0; i < 4; ++i) dlg.OnBnClickedFaster();
        ASSERT_TRUE(ReachesOneSecond());
        dlg.m_sldPosition.SetPos(0);
        dlg.OnNMReleasedcaptureSlider();
        dlg.OnBnClickedPause();
        dlg.OnBnClickedContinue();
        ASSERT_TRUE(ReachesOneSecond()) << "plays on after the seek";
        for (int i = 0; i < 4; ++i) dlg.OnBnClickedSlower();
        if (closeAfter) dlg.ReleaseEngine();
    }
};

}  // namespace

TEST_F(Soak, ManyRecordingsInARowLeaveMemoryFlat) {
    const auto recordings = SoakRecordings();
    for (const auto* rec : recordings) ASSERT_TRUE(rec);
    TempDir copies;
    long early = 0;
    for (int i = 1; i <= kRecordings; ++i) {
        SCOPED_TRACE(i);
        // A file of its own for every round, as a user opens one recording after another.
        const std::string path = Copy(*recordings[size_t(i) % recordings.size()],
                                      copies.Path() / (std::to_string(i) + ".264"));
        PlayThrough(path, i % 2 == 1);
        if (HasFatalFailure()) return;
        fs::remove(path);  // the engine still holds it open when it was not closed yet
        if (i == kEarlyMeasure) early = ResidentKb();
    }
    dlg.ReleaseEngine();
    const long late = ResidentKb();
    const long peak = PeakResidentKb();
    std::printf(
        "soak: %d recordings, resident %ld kB at the %dth, %ld kB at the %dth, "
        "growth %ld kB, peak %ld kB\n",
        kRecordings, early, kEarlyMeasure, late, kRecordings, late - early, peak);
    RecordProperty("resident_early_kb", std::to_string(early));
    RecordProperty("resident_late_kb", std::to_string(late));
    RecordProperty("peak_kb", std::to_string(peak));
    EXPECT_LT(late - early, kAllowedGrowthKb);
}
