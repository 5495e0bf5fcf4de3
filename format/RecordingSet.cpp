// SPDX-License-Identifier: GPL-2.0-or-later
#include "format/RecordingSet.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <set>
#include <utility>

namespace format {
namespace {

// ---- Start times in names ----

// Folders above the file name that may hold parts of the date and time
// (year/month/day/hour/file is the deepest layout cameras use).
constexpr int kNameFolders = 4;

bool IsSeparator(char c) {
    return c == '-' || c == '_' || c == '.' || c == '/' || c == ':' || c == ' ' || c == 'T';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads `count` digits at pos; moves pos past them.
std::optional<int> Digits(std::string_view text, size_t& pos, int count) {
    int value = 0;
    for (int i = 0; i < count; ++i, ++pos) {
        if (pos >= text.size() || !IsDigit(text[pos])) return std::nullopt;
        value = value * 10 + (text[pos] - '0');
    }
    return value;
}

// One field of two digits, after at most one separator.
std::optional<int> Field(std::string_view text, size_t& pos) {
    // Works on a copy of the position, so a failed field leaves pos before the separator;
    // DateTimeAt needs that when the seconds are missing.
    size_t at = pos;
    if (at < text.size() && IsSeparator(text[at])) ++at;
    const std::optional<int> value = Digits(text, at, 2);
    if (value) pos = at;
    return value;
}

// The separators are optional and include the slash, so a date may run across folder names.
// 20240506_0708 gives 07:08:00, while 20240506_07081 is refused for its odd last digit. Ranges are
// left to CivilFromFields.
std::optional<int64_t> DateTimeAt(std::string_view text, size_t pos) {
    const std::optional<int> year = Digits(text, pos, 4);
    if (!year) return std::nullopt;
    int fields[4];  // month, day, hour, minute
    for (int& f : fields) {
        const std::optional<int> value = Field(text, pos);
        if (!value) return std::nullopt;
        f = *value;
    }
    std::optional<int> second = Field(text, pos);
    // A lone digit after the minutes means the digits were not these fields.
    if (!second && pos < text.size() && IsDigit(text[pos])) return std::nullopt;
    return CivilFromFields(*year, fields[0], fields[1], fields[2], fields[3], second.value_or(0));
}

// The file name without its extension and up to kNameFolders folders above it.
std::string_view NameText(std::string_view path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
        path = path.substr(0, dot);
    size_t begin = path.size();
    // Steps back one slash per turn, past the file name and then up to four folders:
    // /rec/cam/2024/05/06/07/08.264 gives 2024/05/06/07/08.
    for (int i = 0; i <= kNameFolders && begin > 0; ++i) {
        const size_t s = path.rfind('/', begin - 1);
        if (s == std::string_view::npos) return path;
        begin = s;
    }
    return path.substr(begin + 1);
}

// ---- Reading one file ----

bool HasRecordingExtension(std::string_view name) {
    return name.size() >= 4 && name[name.size() - 4] == '.' &&
           name.substr(name.size() - 3) == "264";
}

// pread leaves the file position alone, so reads may come in any order. Fewer bytes than asked for
// count as failure.
bool ReadAt(int fd, void* buffer, size_t size, int64_t offset) {
    return offset >= 0 && pread(fd, buffer, size, offset) == ssize_t(size);
}

// Device and inode together identify a file whatever path led to it, so links and repeated inputs
// compare equal. The ordering is for the sets in Scan.
struct FileId {
    dev_t dev;
    ino_t ino;
    auto operator<=>(const FileId&) const = default;
};

// Sole owner of a descriptor, which the destructor closes. Release gives it up unclosed, for when
// a DIR takes it over.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (m_fd >= 0) close(m_fd);
    }
    int Get() const { return m_fd; }
    int Release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// When skip is set, recording holds nothing beyond the path; id is filled in once fstat has
// succeeded.
struct Probe {
    std::optional<SkipReason> skip;
    FileId id{};
    SetRecording recording;
};

// Duration from the tail, as the player reads it: only when the tail's index offset leads
// to "IFRA". Returns whether it did.
bool ReadDuration(int fd, int64_t size, int32_t& durationMs) {
    if (size < kMinSizeWithTail) return false;
    uint8_t tail[kFileTailSize];
    uint8_t tag[4];
    // The index offset is at byte 12 of the tail, the duration at byte 4. durationMs is written
    // only after the tag matched; otherwise the caller's value stands.
    if (!ReadAt(fd, tail, sizeof tail, size - kFileTailSize) ||
        !ReadAt(fd, tag, sizeof tag, ReadLe32(tail + 12)) || uint32_t(ReadLe32(tag)) != kIndexTag)
        return false;
    durationMs = std::max(ReadLe32(tail + 4), 0);
    return true;
}

// Reads the file header with the first record's magic, then the tail and the index tag. No other
// record is touched, so the cost does not grow with the recording.
Probe ReadFile(const std::string& path, std::optional<int64_t> nameStart) {
    Probe probe;
    probe.recording.path = path;
    const Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (fd.Get() < 0 || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size > INT32_MAX) {
        probe.skip = SkipReason::Unreadable;
        return probe;
    }
    probe.id = {st.st_dev, st.st_ino};
    uint8_t head[kFileHeaderSize + 4];
    if (st.st_size < int64_t(sizeof head)) {
        probe.skip = SkipReason::NoRecords;
        return probe;
    }
    if (!ReadAt(fd.Get(), head, sizeof head, 0)) {
        probe.skip = SkipReason::Unreadable;
        return probe;
    }
    const uint32_t magic = uint32_t(ReadLe32(head + kFileHeaderSize));
    if (magic != kVideoTag && magic != kAudioTag) {
        probe.skip = SkipReason::NoRecords;
        return probe;
    }
    SetRecording& r = probe.recording;
    uint8_t headerBytes[kFileHeaderSize];
    std::memcpy(headerBytes, head, sizeof headerBytes);
    r.header = FileHeader::Parse(headerBytes);
    r.hasTail = ReadDuration(fd.Get(), st.st_size, r.durationMs);
    if (nameStart) {
        r.startMs = *nameStart;
        r.startSource = StartSource::Name;
    } else {
        // The last write is taken as the end of the recording, so the duration leads back to its
        // start: modified at 10:10:00 with 600000 ms gives 10:00:00. The duration must therefore
        // be read first.
        r.startMs = CivilFromPosix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec) - r.durationMs;
        r.startSource = StartSource::ModificationTime;
    }
    return probe;
}

// Equal starts fall back to the path, so the result does not depend on the order of the walk.
bool Earlier(const SetRecording& a, const SetRecording& b) {
    return a.startMs != b.startMs ? a.startMs < b.startMs : a.path < b.path;
}

// ---- The walk and the ordered read ----

struct Candidate {
    std::string path;
    std::optional<int64_t> nameStart;
};

std::string Join(const std::string& folder, const char* name) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    return path += name;
}

// Gathers candidates from all inputs, then reads them in an order that lets recordings be reported
// by start time. Run moves m_set out, so a Scan serves for one run; options and callback are held
// by reference and must outlive it.
class Scan {
public:
    Scan(const ScanOptions& options, const RecordingFound& found)
        : m_options(options), m_found(found) {}

    RecordingSet Run(const std::vector<std::string>& inputs) {
        for (const std::string& input : inputs) AddInput(input);
        ReadInOrder();
        return std::move(m_set);
    }

private:
    // A file named directly becomes a candidate without the extension check of ListFolder; its
    // contents decide in ReadFile.
    void AddInput(std::string path) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            m_set.skipped.push_back({path, SkipReason::Unreadable});
        } else if (S_ISDIR(st.st_mode)) {
            Walk(path);
        } else {
            AddCandidate(std::move(path));
        }
    }

    void AddCandidate(std::string path) {
        // Worked out before the path is moved: inside the braces the move would come first and
        // leave the name already gone.
        std::optional<int64_t> start = StartFromName(path);
        m_candidates.push_back({std::move(path), start});
    }

    // Walks a folder tree without recursion (any depth), each folder once.
    void Walk(const std::string& root) {
        std::vector<std::string> folders{root};
        while (!folders.empty()) {
            const std::string folder = std::move(folders.back());
            folders.pop_back();
            std::vector<std::string> sub = ListFolder(folder);
            // Appended in reverse so that the first name is popped first; the walk goes depth
            // first in name order.
            if (m_options.recursive)
                folders.insert(folders.end(), std::make_move_iterator(sub.rbegin()),
                               std::make_move_iterator(sub.rend()));
        }
    }

    // Adds the folder's files as candidates (or skipped) in name order; returns its
    // folders in name order. A folder already walked yields nothing.
    std::vector<std::string> ListFolder(const std::string& folder) {
        Fd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st;
        if (fd.Get() < 0 || fstat(fd.Get(), &st) != 0) {
            m_set.skipped.push_back({folder, SkipReason::Unreadable});
            return {};
        }
        // Recorded by identity before its entries are read, so a link leading back to a parent
        // folder ends here instead of looping.
        if (!m_folders.insert({st.st_dev, st.st_ino}).second) return {};
        DIR* dir = fdopendir(fd.Get());
        if (!dir) return {};
        // Until here fd closes the descriptor, which covers a failed fdopendir. From now on
        // closedir does, and without the release it would be closed twice.
        fd.Release();
        std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
        while (const dirent* e = readdir(dir)) {
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
            bool isFolder = e->d_type == DT_DIR;
            // Some file systems give no type, and a link reports only its own, so the target is
            // looked up. A dangling link counts as no folder and, with a .264 name, ends up as
            // Unreadable.
            if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
                struct stat target;
                isFolder =
                    fstatat(dirfd(dir), e->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
            }
            entries.emplace_back(e->d_name, isFolder);
        }
        closedir(dir);
        std::sort(entries.begin(), entries.end());
        std::vector<std::string> folders;
        for (auto& [name, isFolder] : entries) {
            std::string path = Join(folder, name.c_str());
            if (isFolder)
                folders.push_back(std::move(path));
            else if (HasRecordingExtension(name))
                AddCandidate(std::move(path));
            else
                m_set.skipped.push_back({std::move(path), SkipReason::NotRecording});
        }
        return folders;
    }

    // Files without a time in their names first (their start needs their duration), then
    // the others by their names' times, each reported once nothing unread can come before.
    void ReadInOrder() {
        std::vector<SetRecording> byModification;
        std::vector<Candidate> byName;
        // Files without a time in their names are all read here, before anything is reported,
        // because one of them might prove to be the earliest.
        for (Candidate& c : m_candidates) {
            if (c.nameStart) {
                byName.push_back(std::move(c));
            } else if (auto r = Take(c)) {
                byModification.push_back(std::move(*r));
            }
        }
        std::sort(byModification.begin(), byModification.end(), Earlier);
        // The same keys as in Earlier, start and then path; the merge below depends on both lists
        // being in that order.
        std::stable_sort(byName.begin(), byName.end(), [](const Candidate& a, const Candidate& b) {
            return *a.nameStart != *b.nameStart ? *a.nameStart < *b.nameStart : a.path < b.path;
        });
        size_t next = 0;  // into byModification
        for (const Candidate& c : byName) {
            if (m_stopped) return;
            std::optional<SetRecording> r = Take(c);
            if (!r) continue;
            // With name times of 10:00 and 12:00 and a modification start of 11:00, the 11:00
            // recording waits until the 12:00 file has been read, and is then reported before it.
            while (next < byModification.size() && Earlier(byModification[next], *r))
                Report(std::move(byModification[next++]));
            Report(std::move(*r));
        }
        while (next < byModification.size()) Report(std::move(byModification[next++]));
    }

    std::optional<SetRecording> Take(const Candidate& c) {
        if (m_stopped) return std::nullopt;
        Probe probe = ReadFile(c.path, c.nameStart);
        if (probe.skip) {
            m_set.skipped.push_back({c.path, *probe.skip});
            return std::nullopt;
        }
        // A file reached by two paths counts once, under the path read first, and the repeat is
        // not listed as skipped. A path without a time in it is read earlier, so it wins over a
        // dated one.
        if (!m_files.insert(probe.id).second) return std::nullopt;  // reached before
        return std::move(probe.recording);
    }

    // When the callback returns false the scan stops, with the recording just reported still in
    // the set. The reference it receives is good only during the call, as a later push_back may
    // move the elements.
    void Report(SetRecording r) {
        if (m_stopped) return;
        m_set.recordings.push_back(std::move(r));
        if (m_found && !m_found(m_set.recordings.back(), m_set.recordings.size() - 1))
            m_stopped = true;
    }

    const ScanOptions& m_options;
    const RecordingFound& m_found;
    RecordingSet m_set;
    std::vector<Candidate> m_candidates;
    std::set<FileId> m_folders;
    std::set<FileId> m_files;
    bool m_stopped = false;
};

}  // namespace

std::optional<int64_t> StartFromName(std::string_view path) {
    const std::string_view text = NameText(path);
    // Tries only the start of each run of digits, so a number is never entered at its middle. In
    // cam12_20240506_070809 the 12 fails as a year and the next run gives the time; an impossible
    // date also moves the search on.
    for (size_t i = 0; i < text.size(); ++i) {
        if (!IsDigit(text[i]) || (i > 0 && IsDigit(text[i - 1]))) continue;
        if (std::optional<int64_t> t = DateTimeAt(text, i)) return t;
    }
    return std::nullopt;
}

std::optional<int64_t> CivilFromFields(int year, int month, int day, int hour, int minute,
                                       int second) {
    static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // Checked beforehand because timegm would carry 31 April over into 1 May instead of failing.
    // The month test must stand before kDays[month - 1] to keep the index in range. The table
    // allows 29 February, so the leap test decides: 2024 passes, 2023 does not.
    if (year < 1970 || year > 2099 || month < 1 || month > 12 || day < 1 ||
        day > kDays[month - 1] || (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 ||
        second > 59 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // The fields are counted as if they were UTC, whatever the local zone; 1970-01-02 00:00:00
    // gives 86400000.
    return int64_t(timegm(&fields)) * 1000;
}

std::string CivilText(int64_t civilMs) {
    // Floor division, so a time before 1970 still names its own second.
    const time_t seconds = time_t(civilMs >= 0 ? civilMs / 1000 : -((-civilMs + 999) / 1000));
    std::tm fields{};
    // A time of -1 ms falls in second -1 and is shown as 1969-12-31 23:59:59. A civil time already
    // holds clock fields, so localtime_r would shift it a second time.
    gmtime_r(&seconds, &fields);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", fields.tm_year + 1900,
                  fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
    return text;
}

std::optional<int64_t> ParseCivilText(std::string_view text, int64_t sameDayAs) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    const std::string s(text);
    int used = 0;
    if (std::sscanf(s.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &year, &month, &day, &hour, &minute,
                    &second, &used) == 6 &&
        size_t(used) == s.size())
        return CivilFromFields(year, month, day, hour, minute, second);
    // Next comes a time alone. 7:08 fills two fields with used at 4 and means 07:08:00; 12:34: is
    // refused because used stops at 5 of its 6 characters, and 7:8 because it is shorter than 4.
    used = 0;
    const int fields =
        std::sscanf(s.c_str(), "%2d:%2d%n:%2d%n", &hour, &minute, &used, &second, &used);
    if (fields < 2 || size_t(used) != s.size() || s.size() < 4) return std::nullopt;
    if (fields == 2) second = 0;
    // The date is taken from sameDayAs, itself a civil time, hence gmtime_r.
    std::tm date{};
    const time_t daySeconds = time_t(sameDayAs / 1000);
    gmtime_r(&daySeconds, &date);
    return CivilFromFields(date.tm_year + 1900, date.tm_mon + 1, date.tm_mday, hour, minute,
                           second);
}

// Takes the local clock's fields and counts them as UTC. In a zone two hours ahead, POSIX second 0
// reads 02:00 and gives 7200000.
int64_t CivilFromPosix(int64_t seconds, int64_t nanoseconds) {
    const time_t t = time_t(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    return int64_t(timegm(&local)) * 1000 + nanoseconds / 1000000;
}

RecordingSet ScanRecordings(const std::vector<std::string>& inputs, const ScanOptions& options,
                            const RecordingFound& found) {
    return Scan(options, found).Run(inputs);
}

// Needs the recordings sorted by start, as a scan leaves them, for the binary search.
SetPlace RecordingSet::Locate(int64_t t) const {
    if (recordings.empty()) return {};
    // The end is exclusive, so where one recording ends and the next begins the moment belongs to
    // the later one. A recording of no length still covers its own start.
    auto covers = [t](const SetRecording& r) {
        return r.startMs <= t && (t < r.EndMs() || t == r.startMs);
    };
    const auto after =
        std::upper_bound(recordings.begin(), recordings.end(), t,
                         [](int64_t v, const SetRecording& r) { return v < r.startMs; });
    if (after == recordings.begin()) return {SetPlace::Kind::Before, 0, 0};
    // Walks back from the last start at or before t, so the latest start that covers t wins. Going
    // further back matters when recordings overlap: with 0-100 s and 10-20 s, 50 s lies in the
    // first, at offset 50000.
    for (auto it = after; it != recordings.begin();) {
        --it;
        if (covers(*it))
            return {SetPlace::Kind::Inside, size_t(it - recordings.begin()), t - it->startMs};
    }
    // After names the last recording to start, Gap the next one to come.
    if (after == recordings.end()) return {SetPlace::Kind::After, recordings.size() - 1, 0};
    return {SetPlace::Kind::Gap, size_t(after - recordings.begin()), 0};
}

std::optional<size_t> RecordingSet::Find(std::string_view path) const {
    for (size_t i = 0; i < recordings.size(); ++i)
        if (recordings[i].path == path) return i;
    return std::nullopt;
}

int64_t RecordingSet::SpanMs() const {
    if (recordings.empty()) return 0;
    int64_t end = recordings.front().EndMs();
    // The last recording to start need not be the last to end, so all ends are compared; the
    // sorting makes the front's start the earliest.
    for (const SetRecording& r : recordings) end = std::max(end, r.EndMs());
    return end - recordings.front().startMs;
}

std::string RecordingSet::SkippedNames(size_t maxNames) const {
    std::string text;
    for (size_t i = 0; i < skipped.size() && i < maxNames; ++i) {
        const std::string& path = skipped[i].path;
        const size_t slash = path.rfind('/');
        if (i > 0) text += ", ";
        text += slash == std::string::npos ? path : path.substr(slash + 1);
    }
    // Marks names left out: three skipped files with maxNames 2 give two names and the dots.
    if (skipped.size() > maxNames) text += ", ...";
    return text;
}

}  // namespace format
