// Test support: folders and files in memory, as the log and start-up see them. A file can be
// "held open" by another process, which makes the exclusive open fail.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/filesystem.h"

namespace test_support {

// An in-memory IFileSystem where only folder creation and exclusive appends do real work. The
// public sets and maps are the whole state: tests seed `folders`, `held` and `folderFailures`, and
// read `files` and `madeFolders` afterwards.
class MemoryFileSystem : public platform::IFileSystem {
  public:
    std::set<std::u16string> folders;
    std::map<std::u16string, std::string> files;
    std::set<std::u16string> held;
    std::map<std::u16string, uint32_t> folderFailures;
    std::vector<std::u16string> madeFolders;  // every CreateDirectoryW call, in order

    // The call is recorded before any injected failure is checked, so `madeFolders` also lists
    // attempts that fail. No parent folder is required. Making the same path twice returns
    // kErrorAlreadyExists.
    uint32_t MakeDirectory(std::u16string_view path) override {
        std::u16string p(path);
        madeFolders.push_back(p);
        if (auto it = folderFailures.find(p); it != folderFailures.end())
            return it->second;
        return folders.insert(p).second ? 0 : platform::kErrorAlreadyExists;
    }
    bool AppendExclusive(std::u16string_view path, std::string_view bytes) override {
        std::u16string p(path);
        // The parent is the text before the last backslash: "C:\\Logs\\a.log" needs "C:\\Logs" in
        // `folders`. A path with no backslash gives npos, and substr then keeps the whole path.
        auto slash = p.rfind(u'\\');
        if (held.count(p) != 0 || folders.count(p.substr(0, slash)) == 0)
            return false;
        // Appends, so repeated writes to one path accumulate, and the first write creates the
        // entry.
        files[p] += bytes;
        return true;
    }
    void RemoveTree(const std::u16string& folder) {
        // Matching is a plain string prefix with no separator check, so a sibling whose name
        // begins with `folder` goes too.
        std::erase_if(folders, [&](const auto& f) { return f.rfind(folder, 0) == 0; });
        std::erase_if(files, [&](const auto& f) { return f.first.rfind(folder, 0) == 0; });
    }
    // The remaining queries answer as if nothing exists or nothing is known, whatever the seeded
    // state.
    bool FileExists(std::u16string_view) override { return false; }
    bool DirectoryExists(std::u16string_view) override { return false; }
    uint32_t CreateHiddenFileNew(std::u16string_view) override { return 5; }
    bool RemoveFile(std::u16string_view) override { return false; }
    uint32_t DriveType(std::u16string_view) override { return 0; }
    std::optional<uint32_t> VolumeFlags(std::u16string_view) override { return std::nullopt; }
    std::optional<platform::DiskSpace> FreeSpace(std::u16string_view) override {
        return std::nullopt;
    }
};

}  // namespace test_support
