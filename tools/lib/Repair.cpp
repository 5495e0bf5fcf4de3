// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/lib/Repair.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "format/Recording.h"
#include "tools/lib/KeyPicture.h"
#include "tools/lib/PartialFile.h"
#include "tools/lib/Probe.h"

namespace tools {

// Rebuilds a recording by walking its records once and writing a fresh copy with a new index and
// tail. RepairRecording probes the input first and starts a Repairer only when problems were found
// or the caller forces it. Repairer then copies the header and the records and appends the index,
// in that order, because index offsets come from the running output size. TrackEnds gathers the
// timestamps on the way and supplies the tail's duration. Failures travel as a false return, with
// the reason left in the shared report, and the output name is taken only by the final commit.
void TrackEnds::Add(uint32_t tag, int32_t timestamp) {
    Track& track = tag == format::kVideoTag ? m_video : m_audio;
    // A timestamp that does not rise keeps the interval seen before it.
    if (track.bSeen && timestamp > track.nLast)
        track.nLastInterval = int64_t(timestamp) - track.nLast;
    // The highest timestamp counts, not the latest: after 0, 40, 80, 60 the last stays 80 with
    // interval 40, so the track ends at 120.
    if (!track.bSeen || timestamp > track.nLast) track.nLast = timestamp;
    track.bSeen = true;
}

// End() is computed in 64 bits, so a last timestamp near INT32_MAX plus its interval is clamped
// here instead of wrapping. Negative ends become 0.
int32_t TrackEnds::DurationMs() const {
    return int32_t(std::clamp<int64_t>(std::max(m_video.End(), m_audio.End()), 0, INT32_MAX));
}

// With a last timestamp of 80 and an interval of 40 the end is 120, and durations from 80 to 160
// are accepted.
bool TrackEnds::IsEndOfATrack(int64_t durationMs) const {
    const auto near = [durationMs](const Track& track) {
        return std::llabs(durationMs - track.End()) <= std::max<int64_t>(track.nLastInterval, 1);
    };
    // Without records both ends are 0, so only a duration within 1 ms of zero passes.
    if (!m_video.bSeen && !m_audio.bSeen) return near(m_video);
    // An unseen track must not take part: its end of 0 would let a zero duration match a recording
    // that has records.
    return (m_video.bSeen && near(m_video)) || (m_audio.bSeen && near(m_audio));
}

namespace {

// A big write buffer: the copy is written in a few large blocks.
constexpr size_t kWriteBufferSize = 256 * 1024;

// Used for one run: the output size, index entries and track ends accumulate and are not reset.
class Repairer {
public:
    // Both arguments are kept as references and must outlive the object.
    Repairer(const std::string& input, RepairReport& report) : m_input(input), m_report(report) {}
    bool Run(const std::string& output);

private:
    // Returns false so that callers can record the reason and leave in one statement.
    bool Fail(RepairFailure failure, const std::string& why) {
        m_report.failure = failure;
        m_report.error = why;
        return false;
    }
    bool Write(const void* data, size_t size);
    bool CopyHeader();
    bool CopyRecords();
    bool WriteIndexAndTail();

    const std::string& m_input;
    RepairReport& m_report;
    format::FilePtr m_in;
    format::FilePtr m_out;
    int64_t m_nOutSize = 0;
    std::vector<format::IndexEntry> m_entries;
    TrackEnds m_ends;
};

// m_nOutSize doubles as the offset at which the next block will land in the copy, so all output
// has to pass through here.
bool Repairer::Write(const void* data, size_t size) {
    if (std::fwrite(data, 1, size, m_out.get()) != size)
        return Fail(RepairFailure::Output, "cannot write the repaired copy");
    m_nOutSize += int64_t(size);
    return true;
}

bool Repairer::CopyHeader() {
    uint8_t header[format::kFileHeaderSize];
    if (pread(fileno(m_in.get()), header, sizeof header, 0) != ssize_t(sizeof header))
        return Fail(RepairFailure::NothingToRescue,
                    m_input + " is shorter than the 16-byte file header: nothing to rescue");
    return Write(header, sizeof header);
}

// The player's own record reading decides what is a record; each one is copied with its
// header as it stands in the file.
bool Repairer::CopyRecords() {
    // ReadRecord reads from the stream position, which the pread of the header did not move.
    if (fseeko(m_in.get(), format::kFileHeaderSize, SEEK_SET) != 0)
        return Fail(RepairFailure::Input, "cannot read " + m_input);
    // at follows the input, passed-over headers included; kept counts only the bytes that are
    // carried over.
    int64_t at = format::kFileHeaderSize;
    int64_t kept = format::kFileHeaderSize;
    while (true) {
        format::RecordData rec;
        const format::ReadResult result = format::ReadRecord(m_in.get(), rec);
        if (result == format::ReadResult::End) break;
        if (result == format::ReadResult::PassedOver) {
            at += format::kRecordHeaderSize;
            ++m_report.nPassedOver;
            continue;
        }
        // The header is read again as raw bytes, not rebuilt from rec. pread leaves the stream
        // position alone, so the next ReadRecord still starts after this payload.
        uint8_t header[format::kRecordHeaderSize];
        if (pread(fileno(m_in.get()), header, sizeof header, at) != ssize_t(sizeof header))
            return Fail(RepairFailure::Input, "cannot read " + m_input);
        // Must come before the writes: m_nOutSize is still this record's header offset in the
        // copy. It differs from at once a header has been passed over.
        if (rec.nTag == format::kVideoTag && IsIdrAccessUnit(rec.pData.get(), size_t(rec.nLen)))
            m_entries.push_back({int32_t(m_nOutSize), rec.nTimestamp});
        if (!Write(header, sizeof header) || !Write(rec.pData.get(), size_t(rec.nLen)))
            return false;
        (rec.nTag == format::kVideoTag ? m_report.nVideo : m_report.nAudio) += 1;
        m_ends.Add(rec.nTag, rec.nTimestamp);
        at += format::kRecordHeaderSize + rec.nLen;
        kept += format::kRecordHeaderSize + rec.nLen;
    }
    m_report.nEndOffset = int32_t(at);
    // An old index and tail count as dropped too: a 1000-byte input with 700 bytes kept, file
    // header included, gives 300.
    m_report.nBytesDropped = m_report.nInputSize - kept;
    if (m_report.nVideo + m_report.nAudio == 0)
        return Fail(RepairFailure::NothingToRescue,
                    m_input + " holds no whole record: nothing to rescue");
    return true;
}

bool Repairer::WriteIndexAndTail() {
    // Taken before the write below, which advances m_nOutSize.
    const int32_t indexOffset = int32_t(m_nOutSize);
    // The vector starts zeroed, so words not set below are written as 0.
    std::vector<uint8_t> bytes(4 + m_entries.size() * format::kIndexEntrySize +
                               format::kFileTailSize);
    format::WriteLe32(bytes.data(), int32_t(format::kIndexTag));
    uint8_t* p = bytes.data() + 4;
    // After the loop p stands at the first byte of the tail.
    for (const format::IndexEntry& entry : m_entries) {
        format::WriteLe32(p, entry.nOffset);
        format::WriteLe32(p + 4, entry.nTimestamp);
        p += format::kIndexEntrySize;
    }
    m_report.nEntries = int32_t(m_entries.size());
    m_report.nDurationMs = m_ends.DurationMs();
    // Words 0 and 2 of the tail are not read by the player and stay 0.
    format::WriteLe32(p + 4, m_report.nDurationMs);
    format::WriteLe32(p + 12, indexOffset);
    format::WriteLe32(p + 16, m_report.nEntries);
    return Write(bytes.data(), bytes.size());
}

bool Repairer::Run(const std::string& output) {
    m_in = format::OpenRecording(m_input);
    if (!m_in) return Fail(RepairFailure::Input, "cannot open " + m_input);
    const int32_t size = format::FileSize(m_in.get());
    if (size < 0)
        return Fail(RepairFailure::Input,
                    "cannot size " + m_input + " (a recording is smaller than 2 GiB)");
    m_report.nInputSize = size;

    PartialFile partial(output);
    m_out.reset(std::fopen(partial.Path().c_str(), "wb"));
    if (!m_out) return Fail(RepairFailure::Output, "cannot create " + partial.Path());
    // setvbuf has to precede any other operation on the stream.
    std::setvbuf(m_out.get(), nullptr, _IOFBF, kWriteBufferSize);
    const bool copied = CopyHeader() && CopyRecords() && WriteIndexAndTail();
    // Closing flushes the buffer, so a full disk may show up only here. release() keeps m_out from
    // closing the stream a second time.
    const bool closed = std::fclose(m_out.release()) == 0;  // before the partial file goes
    // Tested before closed, so that the first failure's reason is not overwritten.
    if (!copied) return false;
    if (!closed) return Fail(RepairFailure::Output, "cannot write the repaired copy");
    m_report.nBytesWritten = m_nOutSize;
    std::string error;
    if (!partial.Commit(&error)) return Fail(RepairFailure::Output, error);
    return true;
}

}  // namespace

// The outcome starts as Failed, so the early returns for bad input only fill in the reason.
RepairReport RepairRecording(const std::string& input, const std::string& output,
                             const RepairOptions& options) {
    RepairReport report;
    // Checked before anything is opened, since the final rename would replace the input.
    if (SameFile(input, output)) {
        report.failure = RepairFailure::Usage;
        report.error = "the output would overwrite the input " + input;
        return report;
    }
    const ProbeReport probe = Probe(input, {});
    if (!probe.bOpened) {
        report.failure = RepairFailure::Input;
        report.error = "cannot open " + input + ": " + probe.openError;
        return report;
    }
    report.reasons = probe.problems;
    report.nInputSize = probe.nFileSize;
    // Taken from the probe for the NotNeeded case; a repair overwrites it with its own end offset.
    report.nEndOffset = probe.nEndOffset;
    report.endReason = probe.endReason;
    if (report.reasons.empty() && !options.bForce) {
        report.outcome = RepairOutcome::NotNeeded;
        return report;
    }
    if (Repairer(input, report).Run(output)) report.outcome = RepairOutcome::Repaired;
    return report;
}

}  // namespace tools
