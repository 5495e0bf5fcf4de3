// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The repair and check modes of zentrop-probe: argument parsing, the report as text or
// JSON, and the exit status. argv is the whole command line, the mode's option included.

namespace tools {

// zentrop-probe --repair [--force] [--json] IN.264 OUT.264
int RunRepairCommand(int argc, char** argv);

// zentrop-probe --verify [--json] FILE.264
int RunVerifyCommand(int argc, char** argv);

}  // namespace tools
