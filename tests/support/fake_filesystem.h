// Test support: folders, files and volumes in memory. Paths compare without regard to ASCII case
// (each keeps the case it was first given), and "\\.\E:\x" names the same file as "E:\x". A drive
// letter exists when a test adds a volume for it; every call is recorded. A file can be held open
// by another process, which makes the exclusive open fail; a file is appended to only inside a
// folder that exists.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "platform/filesystem.h"

namespace test_support {

class FakeFileSystem : public platform::IFileSystem {
  public:
    struct Volume {
        uint32_t driveType = platform::kDriveFixed;
        std::optional<uint32_t> flags = 0;  // nullopt: GetVolumeInformationW fails
        std::optional<platform::DiskSpace> space = platform::DiskSpace{1000, 250};
        uint32_t createError = 0;  // refuses every new file with this error when not 0
    };

    // Orders paths without regard to ASCII case.
    struct PathLess {
        bool operator()(const std::u16string& a, const std::u16string& b) const {
            return text::AsciiUpper(a) < text::AsciiUpper(b);
        }
    };
    using PathSet = std::set<std::u16string, PathLess>;

    std::map<char16_t, Volume> volumes;  // by upper-case drive letter
    PathSet folders;                     // keys (Key())
    std::map<std::u16string, std::string, PathLess> files;
    PathSet held;  // files another process holds open
    PathSet undeletable;
    std::map<std::u16string, uint32_t, PathLess> folderFailures;  // MakeDirectory's error for these

    // What was asked, paths as given.
    std::vector<std::u16string> hiddenCreates;
    std::vector<std::u16string> removals;
    std::vector<std::u16string> existsQueries;
    std::vector<std::u16string> volumeFlagQueries;
    std::vector<std::u16string> madeFolders;  // every MakeDirectory, in order

    Volume& AddVolume(char16_t letter) { return volumes[Upper(letter)]; }
    void AddFile(std::u16string_view path, std::string content = {}) {
        files[Key(path)] = std::move(content);
    }
    bool HasFile(std::u16string_view path) const { return files.count(Key(path)) != 0; }
    std::string Content(std::u16string_view path) const {
        auto it = files.find(Key(path));
        return it == files.end() ? std::string() : it->second;
    }
    // Takes away a folder with everything below it.
    void RemoveTree(std::u16string_view folder) {
        const std::u16string prefix = text::AsciiUpper(Key(folder));
        auto below = [&](const std::u16string& path) {
            return text::AsciiUpper(path).rfind(prefix, 0) == 0;
        };
        std::erase_if(folders, below);
        std::erase_if(files, [&](const auto& file) { return below(file.first); });
    }

    uint32_t MakeDirectory(std::u16string_view path) override {
        madeFolders.emplace_back(path);
        if (auto failure = folderFailures.find(Key(path)); failure != folderFailures.end())
            return failure->second;
        return folders.insert(Key(path)).second ? 0 : platform::kErrorAlreadyExists;
    }
    bool AppendExclusive(std::u16string_view path, std::string_view bytes) override {
        std::u16string key = Key(path);
        if (held.count(key) != 0 || folders.count(key.substr(0, key.rfind(u'\\'))) == 0)
            return false;
        files[key] += bytes;
        return true;
    }
    bool FileExists(std::u16string_view path) override {
        existsQueries.emplace_back(path);
        std::u16string key = Key(path);
        return files.count(key) != 0 || folders.count(key) != 0;
    }
    bool DirectoryExists(std::u16string_view path) override {
        return folders.count(Key(path)) != 0;
    }

    uint32_t CreateHiddenFileNew(std::u16string_view path) override {
        hiddenCreates.emplace_back(path);
        const Volume* volume = VolumeOf(path);
        if (volume == nullptr)
            return platform::kErrorPathNotFound;
        if (volume->createError != 0)
            return volume->createError;
        std::u16string key = Key(path);
        if (files.count(key) != 0)
            return platform::kErrorFileExists;
        files[key] = {};
        return 0;
    }
    bool RemoveFile(std::u16string_view path) override {
        removals.emplace_back(path);
        std::u16string key = Key(path);
        if (undeletable.count(key) != 0)
            return false;
        return files.erase(key) != 0;
    }

    uint32_t DriveType(std::u16string_view root) override {
        const Volume* volume = VolumeOf(root);
        return volume == nullptr ? platform::kDriveNoRootDir : volume->driveType;
    }
    std::optional<uint32_t> VolumeFlags(std::u16string_view root) override {
        volumeFlagQueries.emplace_back(root);
        const Volume* volume = VolumeOf(root);
        return volume == nullptr ? std::nullopt : volume->flags;
    }
    std::optional<platform::DiskSpace> FreeSpace(std::u16string_view root) override {
        const Volume* volume = VolumeOf(root);
        return volume == nullptr ? std::nullopt : volume->space;
    }

    // A path without its device prefix.
    static std::u16string Key(std::u16string_view path) {
        if (path.substr(0, 4) == u"\\\\.\\")
            path.remove_prefix(4);
        return std::u16string(path);
    }

  private:
    static char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c; }
    const Volume* VolumeOf(std::u16string_view path) const {
        std::u16string key = Key(path);
        if (key.size() < 2 || key[1] != u':')
            return nullptr;
        auto it = volumes.find(Upper(key[0]));
        return it == volumes.end() ? nullptr : &it->second;
    }
};

}  // namespace test_support
