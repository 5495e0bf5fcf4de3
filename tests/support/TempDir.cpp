// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/TempDir.h"

#include <cstdlib>
#include <system_error>

// Makes a uniquely named directory with mkdtemp and removes the whole tree on destruction; if
// creation fails, m_path stays empty and nothing is removed.
TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zentrop-XXXXXX").string();
    if (mkdtemp(pattern.data())) m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
}
