// Tests of the posix files and volumes over a machine root, and of the errno translation.
#include <cerrno>

#include "base/text.h"
#include "posix/errors_posix.h"
#include "posix/filesystem_posix.h"
#include "tests/posix/machine_root_fixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using posix_layer::ErrnoContext;
using posix_layer::FileHold;
using posix_layer::PosixFileSystem;
using posix_layer::WindowsErrorFromErrno;

// Creates the folder for drive C so paths on C: resolve. Other drives exist only when a test
// creates or describes them.
class FileSystemTest : public posix_test::MachineRootTest {
  protected:
    FileSystemTest() { fs::create_directories(Drive('c')); }
    PosixFileSystem files{machine};
};

TEST_F(FileSystemTest, MakeDirectoryReportsWindowsErrors) {
    // Success returns 0. The later calls check the code chosen for each failure: an existing
    // directory, a missing parent, an unknown drive, a relative path and a UNC path.
    EXPECT_EQ(files.MakeDirectory(u"C:\\ProgramData"), 0u);
    EXPECT_TRUE(fs::is_directory(Drive('c') / "ProgramData"));
    EXPECT_EQ(files.MakeDirectory(u"C:\\ProgramData"), 183u);
    EXPECT_EQ(files.MakeDirectory(u"C:\\missing\\child"), 3u);
    EXPECT_EQ(files.MakeDirectory(u"Q:\\x"), 3u);  // no such drive
    EXPECT_EQ(files.MakeDirectory(u"Q:\\"), 3u);   // and it is not made by creating its root
    EXPECT_FALSE(fs::exists(Drive('q')));
    EXPECT_EQ(files.MakeDirectory(u"relative"), 3u);
    EXPECT_EQ(files.MakeDirectory(u"\\\\server\\share\\x"), 3u);
}

TEST_F(FileSystemTest, AppendExclusiveCreatesThenAppends) {
    const std::u16string path = u"C:\\log.txt";
    // The first call creates the file and the second appends, keeping the CRLF endings byte for
    // byte.
    ASSERT_TRUE(files.AppendExclusive(path, "one\r\n"));
    ASSERT_TRUE(files.AppendExclusive(path, "two\r\n"));
    EXPECT_EQ(ReadFile(Drive('c') / "log.txt"), "one\r\ntwo\r\n");
}

TEST_F(FileSystemTest, AppendExclusiveWritesNothingWhileAnotherHolderHasTheFile) {
    WriteFile(Drive('c') / "log.txt", "old\r\n");
    {
        // While FileHold has the file, AppendExclusive returns false and writes nothing. Once the
        // holder leaves scope, the next append lands after the old content and the lost line never
        // appears.
        FileHold holder(Drive('c') / "log.txt");
        ASSERT_TRUE(holder.Held());
        EXPECT_FALSE(files.AppendExclusive(u"C:\\log.txt", "lost\r\n"));
    }
    EXPECT_TRUE(files.AppendExclusive(u"C:\\log.txt", "new\r\n"));
    EXPECT_EQ(ReadFile(Drive('c') / "log.txt"), "old\r\nnew\r\n");
}

TEST_F(FileSystemTest, AppendExclusiveRefusesLongPathsAndMissingFolders) {
    // "C:\" plus 200 characters is 203, or 204 with the separator. A 56-character name then makes
    // 260 and is refused, while 55 makes 259 and is accepted.
    const std::u16string folder = u"C:\\" + std::u16string(200, u'f');
    ASSERT_EQ(files.MakeDirectory(folder), 0u);
    EXPECT_FALSE(files.AppendExclusive(folder + u"\\" + std::u16string(56, u'n'), "x"));  // 260
    EXPECT_TRUE(files.AppendExclusive(folder + u"\\" + std::u16string(55, u'n'), "x"));   // 259
    // A missing folder or an unknown drive also returns false rather than creating anything.
    EXPECT_FALSE(files.AppendExclusive(u"C:\\missing\\log.txt", "x"));
    EXPECT_FALSE(files.AppendExclusive(u"Q:\\log.txt", "x"));
}

TEST_F(FileSystemTest, ExistenceQueries) {
    // Writing the file also creates Program Files and App, so App exists as a folder.
    WriteFile(Drive('c') / "Program Files/App/app.exe", "");
    struct Case {
        std::u16string path;
        bool file;
        bool directory;
    };
    const std::vector<Case> cases = {
        {u"C:\\Program Files\\App\\app.exe", true, false},
        {u"C:\\Program Files\\App", true, true},
        {u"C:\\Program Files\\App\\", true, false},  // a search for "...\" finds nothing
        {u"C:\\Program Files\\Missing", false, false},
        {u"Q:\\x", false, false},
        {u"relative", false, false},
    };
    // FileExists is true for the folder itself and with a trailing separator, while
    // DirectoryExists is true only without it.
    for (const auto& c : cases) {
        EXPECT_EQ(files.FileExists(c.path), c.file) << text::ToUtf8(c.path);
        EXPECT_EQ(files.DirectoryExists(c.path), c.directory) << text::ToUtf8(c.path);
    }
}

TEST_F(FileSystemTest, CreateHiddenFileNewMakesANewFileOnly) {
    // Describing volume E makes drive E available to the file system.
    Describe({{"volumes", {{"E", json::object()}}}});
    // The path uses the device prefix. A second creation of the same name fails with 80 instead of
    // overwriting, and RemoveFile takes the plain form, reporting false once the file is gone.
    EXPECT_EQ(files.CreateHiddenFileNew(u"\\\\.\\E:\\hvTmpFile.HV0"), 0u);
    EXPECT_TRUE(fs::is_regular_file(Drive('e') / "hvTmpFile.HV0"));
    EXPECT_EQ(files.CreateHiddenFileNew(u"\\\\.\\E:\\hvTmpFile.HV0"), 80u);
    EXPECT_TRUE(files.RemoveFile(u"E:\\hvTmpFile.HV0"));
    EXPECT_FALSE(files.RemoveFile(u"E:\\hvTmpFile.HV0"));
    EXPECT_EQ(files.CreateHiddenFileNew(u"\\\\.\\E:\\missing\\f"), 3u);
    EXPECT_EQ(files.CreateHiddenFileNew(u"\\\\.\\Q:\\hvTmpFile.HV0"), 3u);
}

TEST_F(FileSystemTest, AVolumeCanRefuseCreation) {
    const std::vector<std::pair<json, uint32_t>> cases = {
        {"accessDenied", 5}, {"writeProtect", 19}, {"notReady", 21}, {nullptr, 0}};
    for (const auto& [refusal, expected] : cases) {
        // Describe replaces the whole volume description on each pass, so cases do not carry over.
        Describe({{"volumes", {{"E", {{"refuseCreate", refusal}}}}}});
        EXPECT_EQ(files.CreateHiddenFileNew(u"\\\\.\\E:\\hvTmpFile.HV0"), expected) << refusal;
        EXPECT_EQ(files.MakeDirectory(u"E:\\d"), expected) << refusal;
        EXPECT_EQ(files.AppendExclusive(u"E:\\f", "x"), expected == 0) << refusal;
    }
}

TEST_F(FileSystemTest, DriveTypes) {
    fs::create_directories(Drive('g'));
    Describe({{"volumes",
               {{"D", {{"driveType", "cdrom"}}},
                {"E", {{"driveType", "removable"}}},
                {"F", {{"driveType", "remote"}}},
                {"H", json::object()},
                {"I", {{"driveType", "tape"}}}}}});
    // C and G exist as folders, H is described without a type, and Z is expected fixed too. An
    // unrecognised type such as tape gives unknown. A lower-case letter without a separator still
    // resolves, while a path below the root or an empty path gives no root directory.
    const std::vector<std::pair<std::u16string, uint32_t>> cases = {
        {u"C:\\", platform::kDriveFixed},      {u"D:\\", platform::kDriveCdRom},
        {u"d:", platform::kDriveCdRom},        {u"E:\\", platform::kDriveRemovable},
        {u"F:\\", platform::kDriveRemote},     {u"G:\\", platform::kDriveFixed},
        {u"H:\\", platform::kDriveFixed},      {u"I:\\", platform::kDriveUnknown},
        {u"Q:\\", platform::kDriveNoRootDir},  {u"Z:\\", platform::kDriveFixed},
        {u"D:\\x", platform::kDriveNoRootDir}, {u"", platform::kDriveNoRootDir},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(files.DriveType(path), expected) << text::ToUtf8(path);
}

TEST_F(FileSystemTest, VolumeFlagsReportReadOnlyVolumes) {
    Describe({{"volumes",
               {{"E", {{"readOnly", true}}},
                {"F", json::object()},
                {"G", {{"volumeInfoFails", true}}}}}});
    // readOnly sets the read-only volume bit, and a described volume without it leaves that bit
    // clear.
    ASSERT_TRUE(files.VolumeFlags(u"E:\\").has_value());
    EXPECT_EQ(*files.VolumeFlags(u"E:\\") & platform::kFileReadOnlyVolume,
              platform::kFileReadOnlyVolume);
    ASSERT_TRUE(files.VolumeFlags(u"F:\\").has_value());
    EXPECT_EQ(*files.VolumeFlags(u"F:\\") & platform::kFileReadOnlyVolume, 0u);
    // volumeInfoFails and an undescribed drive both give no flags at all rather than zero.
    EXPECT_EQ(files.VolumeFlags(u"G:\\"), std::nullopt);
    EXPECT_EQ(files.VolumeFlags(u"Q:\\"), std::nullopt);
}

TEST_F(FileSystemTest, FreeSpaceComesFromTheDescriptionElseTheFileSystem) {
    // Described byte counts come back unchanged. F has none, so its numbers come from the real
    // file system and only their bounds are checked, while freeSpaceFails and an unknown drive
    // give nullopt.
    Describe({{"volumes",
               {{"E", {{"totalBytes", 2000363188224}, {"freeBytes", 1940352294912}}},
                {"F", json::object()},
                {"G", {{"freeSpaceFails", true}}}}}});
    auto described = files.FreeSpace(u"E:\\");
    ASSERT_TRUE(described.has_value());
    EXPECT_EQ(described->totalBytes, 2000363188224u);
    EXPECT_EQ(described->totalFreeBytes, 1940352294912u);
    auto measured = files.FreeSpace(u"F:\\");
    ASSERT_TRUE(measured.has_value());
    EXPECT_GT(measured->totalBytes, 0u);
    EXPECT_LE(measured->totalFreeBytes, measured->totalBytes);
    EXPECT_EQ(files.FreeSpace(u"G:\\"), std::nullopt);
    EXPECT_EQ(files.FreeSpace(u"Q:\\"), std::nullopt);
}

// The same errno maps to different Windows codes depending on the operation. ENOENT is 2 for an
// access but 3 when creating, and EEXIST is 80 for a file but 183 for a directory.
TEST(ErrnoTranslation, MapsToWindowsErrorsByOperation) {
    struct Case {
        int errnoValue;
        ErrnoContext context;
        uint32_t windows;
    };
    const std::vector<Case> cases = {
        {ENOENT, ErrnoContext::Access, 2},
        {ENOENT, ErrnoContext::CreateFile, 3},
        {ENOENT, ErrnoContext::CreateDirectory, 3},
        {EEXIST, ErrnoContext::CreateFile, 80},
        {EEXIST, ErrnoContext::CreateDirectory, 183},
        {ENOTDIR, ErrnoContext::Access, 3},
        {EACCES, ErrnoContext::CreateFile, 5},
        {EPERM, ErrnoContext::CreateFile, 5},
        {EROFS, ErrnoContext::CreateFile, 19},
        {EWOULDBLOCK, ErrnoContext::Access, 32},
        {ENOSPC, ErrnoContext::Access, 112},
        {ECONNREFUSED, ErrnoContext::Access, 2},
        {ECONNRESET, ErrnoContext::Access, 109},
        {EPIPE, ErrnoContext::Access, 232},
        {EPROTO, ErrnoContext::Access, 31},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowsErrorFromErrno(c.errnoValue, c.context), c.windows) << c.errnoValue;
    }
}

}  // namespace
