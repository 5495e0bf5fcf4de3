// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/lib/PartialFile.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace tools {

namespace fs = std::filesystem;

PartialFile::PartialFile(std::string finalPath)
    : m_finalPath(std::move(finalPath)),
      // Beside the final name, so the rename stays on one file system; the process id
      // keeps two runs with the same output apart.
      m_partialPath(m_finalPath + ".partial-" + std::to_string(getpid())) {}

PartialFile::~PartialFile() {
    if (m_bCommitted) return;
    std::error_code ignored;
    fs::remove(m_partialPath, ignored);
}

bool PartialFile::Commit(std::string* error) {
    std::error_code failed;
    fs::rename(m_partialPath, m_finalPath, failed);
    if (failed) {
        if (error)
            *error =
                "cannot rename " + m_partialPath + " to " + m_finalPath + ": " + failed.message();
        return false;
    }
    m_bCommitted = true;
    return true;
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ignored;
    return fs::equivalent(a, b, ignored);
}

}  // namespace tools
