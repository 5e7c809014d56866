// Files and volumes on Win32: directory creation, the log's exclusive append, existence tests,
// the hidden-file write probe and the volume queries.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "win32/win32_layer.h"

namespace {

// Copies each wchar_t into a char16_t; on Windows both are 16-bit units, so a path converts unit
// for unit without any re-encoding.
std::u16string FromWide(const std::wstring& text) {
    return std::u16string(text.begin(), text.end());
}

// Views the UTF-16 buffer as wchar_t for Win32 calls, which relies on wchar_t being 16 bits on
// Windows; the pointer is valid only while `text` lives.
const wchar_t* Wide(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

// Walks the drive bits of GetLogicalDrives from Y (bit 24) down to D (bit 3) and returns the first
// free letter as "X:\"; with C, D and Z mounted it returns "Y:\". An empty result means every
// letter from D to Y is in use.
std::u16string UnusedDriveRoot() {
    const DWORD used = ::GetLogicalDrives();
    for (int letter = 'Y' - 'A'; letter > 2; --letter) {
        if ((used & (1u << letter)) == 0) {
            return std::u16string(1, char16_t(u'A' + letter)) + u":\\";
        }
    }
    return u"";
}

class FileSystemTest : public ::testing::Test {
  protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH] = {};
        ASSERT_NE(::GetTempPathW(MAX_PATH, temp), 0u);
        // Process id plus tick count gives each test its own folder, so parallel or repeated runs
        // never share files; GetTempPathW's result already ends in a backslash, so the name is
        // appended directly.
        const std::wstring name = L"hv-fs-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(::GetTickCount64());
        root = FromWide(std::wstring(temp) + name);
        ASSERT_TRUE(::CreateDirectoryW(Wide(root), nullptr));
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::filesystem::remove_all(std::filesystem::path(std::wstring(root.begin(), root.end())),
                                    ignored);
    }

    std::u16string At(std::u16string_view name) const {
        // For example At(u"a.log") gives "<root>\a.log"; At(u"") gives the root plus the
        // separator.
        return root + u"\\" + std::u16string(name);
    }

    // Binary mode returns "\r\n" unchanged, so the comparisons below are byte for byte.
    std::string Content(const std::u16string& path) const {
        std::ifstream in(std::filesystem::path(std::wstring(path.begin(), path.end())),
                         std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::unique_ptr<platform::IFileSystem> files = win32_layer::MakeFileSystem();
    std::u16string root;
};

TEST_F(FileSystemTest, MakeDirectoryReportsWindowsErrors) {
    // MakeDirectory returns 0 on success and a platform error code otherwise; a repeat of the same
    // folder and a folder under a missing parent give different codes.
    EXPECT_EQ(files->MakeDirectory(At(u"logs")), 0u);
    EXPECT_EQ(files->MakeDirectory(At(u"logs")), platform::kErrorAlreadyExists);
    EXPECT_EQ(files->MakeDirectory(At(u"missing\\logs")), platform::kErrorPathNotFound);
}

TEST_F(FileSystemTest, AppendCreatesTheFileAndKeepsWhatIsThere) {
    const std::u16string log = At(u"a.log");
    EXPECT_TRUE(files->AppendExclusive(log, "first\r\n"));
    EXPECT_TRUE(files->AppendExclusive(log, "second\r\n"));
    // The second call appended after the first rather than truncating the file.
    EXPECT_EQ(Content(log), "first\r\nsecond\r\n");
}

TEST_F(FileSystemTest, AppendFailsWhileAnotherHandleIsOpen) {
    const std::u16string log = At(u"held.log");
    ASSERT_TRUE(files->AppendExclusive(log, "kept"));
    // This reader shares both read and write, yet the next append still fails, so AppendExclusive
    // does not open alongside any other handle.
    HANDLE viewer = ::CreateFileW(Wide(log), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(files->AppendExclusive(log, "lost"));
    ::CloseHandle(viewer);

    EXPECT_TRUE(files->AppendExclusive(log, "+next"));
    // The refused "lost" write left nothing behind, and appending works again once the reader is
    // closed.
    EXPECT_EQ(Content(log), "kept+next");
}

TEST_F(FileSystemTest, AppendRefusesPathsOfMaxPathCharactersOrMore) {
    const size_t folderLength = At(u"").size();
    // Keeps 259 - folderLength and 260 - folderLength from wrapping around in size_t; with a
    // 40-character folder the names are 219 and 220 characters long.
    ASSERT_LT(folderLength, 200u);
    const std::u16string longest = At(std::u16string(259 - folderLength, u'x'));
    const std::u16string tooLong = At(std::u16string(260 - folderLength, u'y'));
    ASSERT_EQ(longest.size(), 259u);
    ASSERT_EQ(tooLong.size(), 260u);

    // The limit sits at MAX_PATH (260): a 259-character path is written, a 260-character one is
    // refused and no file is created.
    EXPECT_TRUE(files->AppendExclusive(longest, "ok"));
    EXPECT_FALSE(files->AppendExclusive(tooLong, "lost"));
    EXPECT_FALSE(files->FileExists(tooLong));
}

TEST_F(FileSystemTest, ExistenceTellsFilesFromDirectories) {
    ASSERT_TRUE(files->AppendExclusive(At(u"file.txt"), "x"));
    ASSERT_EQ(files->MakeDirectory(At(u"folder")), 0u);
    struct Case {
        std::u16string_view name;
        bool exists;
        bool isDirectory;
    };
    // FileExists is true for the folder as well, while DirectoryExists is true only for the
    // folder; a missing name answers false to both.
    for (const Case& c : {Case{u"file.txt", true, false}, Case{u"folder", true, true},
                          Case{u"missing", false, false}}) {
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        EXPECT_EQ(files->FileExists(At(c.name)), c.exists);
        EXPECT_EQ(files->DirectoryExists(At(c.name)), c.isDirectory);
    }
}

TEST_F(FileSystemTest, HiddenProbeFileIsCreatedOnceAndRemoved) {
    const std::u16string probe = At(u"hvTmpFile.HV0");
    // Returns 0 when it creates the file, marks it hidden, and on a second call with the file
    // present returns kErrorFileExists instead of overwriting it.
    EXPECT_EQ(files->CreateHiddenFileNew(probe), 0u);
    EXPECT_TRUE(::GetFileAttributesW(Wide(probe)) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(files->CreateHiddenFileNew(probe), platform::kErrorFileExists);

    EXPECT_TRUE(files->RemoveFile(probe));
    EXPECT_FALSE(files->FileExists(probe));
    // RemoveFile reports false once the file is gone.
    EXPECT_FALSE(files->RemoveFile(probe));
}

TEST_F(FileSystemTest, HiddenProbeWorksThroughTheDeviceNamespace) {
    // The volume probe names its file "\\.\E:\hvTmpFile.HV0".
    const std::u16string probe = u"\\\\.\\" + At(u"hvTmpFile.HV1");
    EXPECT_EQ(files->CreateHiddenFileNew(probe), 0u);
    // The file created through the device path is the same one seen at the plain path.
    EXPECT_TRUE(files->FileExists(At(u"hvTmpFile.HV1")));
    EXPECT_EQ(files->CreateHiddenFileNew(probe), platform::kErrorFileExists);
}

TEST_F(FileSystemTest, HiddenProbeInAMissingFolderGivesPathNotFound) {
    EXPECT_EQ(files->CreateHiddenFileNew(At(u"missing\\hvTmpFile.HV0")),
              platform::kErrorPathNotFound);
}

TEST(Volumes, SystemDriveIsFixedWithFlagsAndSpace) {
    auto files = win32_layer::MakeFileSystem();
    // Assumes C: is a fixed, writable system drive.
    EXPECT_EQ(files->DriveType(u"C:\\"), platform::kDriveFixed);
    const auto flags = files->VolumeFlags(u"C:\\");
    ASSERT_TRUE(flags.has_value());
    EXPECT_EQ(*flags & platform::kFileReadOnlyVolume, 0u);
    const auto space = files->FreeSpace(u"C:\\");
    ASSERT_TRUE(space.has_value());
    EXPECT_GT(space->totalBytes, 0u);
    // Free space can never exceed the volume's total size.
    EXPECT_LE(space->totalFreeBytes, space->totalBytes);
}

TEST(Volumes, MissingDriveAnswersNothing) {
    auto files = win32_layer::MakeFileSystem();
    const std::u16string root = UnusedDriveRoot();
    ASSERT_FALSE(root.empty());
    EXPECT_EQ(files->DriveType(root), platform::kDriveNoRootDir);
    EXPECT_FALSE(files->VolumeFlags(root).has_value());
    EXPECT_FALSE(files->FreeSpace(root).has_value());
    // Only checks that a probe on a letter with no drive is not reported as access denied.
    EXPECT_NE(files->CreateHiddenFileNew(u"\\\\.\\" + root + u"hvTmpFile.HV0"),
              platform::kErrorAccessDenied);
}

}  // namespace
