// SPDX-License-Identifier: GPL-2.0-or-later
// How the storm starts the player: the environment it gives (the sanitizers' options
// among it) is what the player sees, also where the storm's own environment has the same
// names, as the test command's has (ASAN_OPTIONS=detect_leaks=1 and others).

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "storm/PlayerProcess.h"
#include "support/TempDir.h"

namespace {

// The lines of text that start with prefix.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
    std::istringstream lines(text);
    std::vector<std::string> found;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
}

}  // namespace

// The player's environment exactly as it gets it (env prints it entry by entry): a name
// given appears once, with the value given. A second entry would not do: the C library's
// getenv, and the sanitizers' runtimes, take a name's first.
TEST(StormPlayer, TheEnvironmentGivenIsTheOneThePlayerSees) {
    setenv("STORM_TEST_OURS_AND_GIVEN", "ours", 1);
    setenv("STORM_TEST_OURS_ONLY", "ours", 1);
    unsetenv("STORM_TEST_GIVEN_ONLY");
    TempDir dir;
    storm::PlayerProcess player(
        "/usr/bin/env",
        {"STORM_TEST_OURS_AND_GIVEN=given:detect_leaks=0", "STORM_TEST_GIVEN_ONLY=given"},
        dir.File("output"));
    ASSERT_NE(player.Pid(), 0);
    ASSERT_EQ(player.WaitForExit(10000), 0);
    const std::string seen = player.Output();
    struct Case {
        const char* name;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {"STORM_TEST_OURS_AND_GIVEN=", {"STORM_TEST_OURS_AND_GIVEN=given:detect_leaks=0"}},
        {"STORM_TEST_OURS_ONLY=", {"STORM_TEST_OURS_ONLY=ours"}},
        {"STORM_TEST_GIVEN_ONLY=", {"STORM_TEST_GIVEN_ONLY=given"}},
    };
    for (const Case& c : cases) EXPECT_EQ(LinesStartingWith(seen, c.name), c.entries) << c.name;
}
