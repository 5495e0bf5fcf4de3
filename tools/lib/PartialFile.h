// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A file written under a temporary name beside its final one and renamed into place at
// the end, so that the final name never holds a half-written file.
//
//   tools::PartialFile out("clip.mp4");
//   write to out.Path() ...
//   if (!out.Commit(&error)) ...;  // dropped without Commit: the temporary file is removed

#include <string>

namespace tools {

class PartialFile {
public:
    explicit PartialFile(std::string finalPath);
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    const std::string& Path() const { return m_partialPath; }  // the name to write to
    const std::string& FinalPath() const { return m_finalPath; }
    // Renames the temporary file onto the final name (replacing a file there).
    bool Commit(std::string* error);

private:
    std::string m_finalPath;
    std::string m_partialPath;
    bool m_bCommitted = false;
};

// True when both names lead to one existing file (also through links).
bool SameFile(const std::string& a, const std::string& b);

}  // namespace tools
