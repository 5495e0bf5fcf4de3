// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What ffprobe says of an exported file: a stream's or the format's fields, the times of
// the key pictures.
//
//   const auto video = FfprobeFields(out, "v:0", dir);
//   EXPECT_EQ(Seconds(video, "start_time"), 0);

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

// ffprobe's "key=value" lines for one stream ("v:0", "a:0") or the format ("").
inline std::map<std::string, std::string> FfprobeFields(const std::string& path,
                                                        const std::string& stream,
                                                        const TempDir& dir) {
    std::vector<std::string> argv = {"ffprobe", "-v", "error", "-of", "default=noprint_wrappers=1"};
    if (stream.empty()) {
        argv.insert(argv.end(), {"-show_entries", "format=duration,nb_streams,format_name"});
    } else {
        argv.insert(argv.end(), {"-count_packets", "-select_streams", stream, "-show_entries",
                                 "stream=codec_name,width,height,sample_rate,channels,start_time,"
                                 "duration,nb_read_packets"});
    }
    argv.push_back(path);
    const std::string out = dir.File("ffprobe.out");
    EXPECT_EQ(fixtures::RunProgram(argv, out), 0) << ReadText(out);
    std::map<std::string, std::string> fields;
    std::istringstream lines(ReadText(out));
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

// The presentation times (ms) of the video packets that carry the key flag.
inline std::vector<int> KeyPacketTimes(const std::string& path, const TempDir& dir) {
    const std::string out = dir.File("packets.out");
    EXPECT_EQ(
        fixtures::RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                              "packet=pts_time,flags", "-of", "csv=p=0", path},
                             out),
        0);
    std::vector<int> times;
    std::istringstream lines(ReadText(out));
    for (std::string line; std::getline(lines, line);) {
        const size_t comma = line.find(',');
        if (comma != std::string::npos && line.find('K', comma) != std::string::npos)
            times.push_back(int(std::lround(std::stod(line.substr(0, comma)) * 1000)));
    }
    return times;
}

inline double Seconds(const std::map<std::string, std::string>& fields, const std::string& key) {
    const auto found = fields.find(key);
    return found == fields.end() || found->second == "N/A" ? -1 : std::stod(found->second);
}
