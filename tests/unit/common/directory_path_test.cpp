/*
 * Checks CreateDirectoryPath against a fake file system that records each folder it makes in
 * madeFolders. Components are made from the root down, never the drive letter or the bare server
 * name of a UNC path. Folders that already exist are no error, and a failure throws a
 * ProgramException naming the error code and the path reached.
 */
#include "common/directory_path.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/program_exception.h"
#include "platform/platform.h"
#include "tests/support/fake_filesystem.h"

namespace {

class CreateDirectoryPathTest : public testing::Test {
  protected:
    void SetUp() override {
        layer_.files = &files_;
        platform::Install(&layer_);
    }
    void TearDown() override { platform::Install(nullptr); }

    test_support::FakeFileSystem files_;
    platform::Platform layer_;
};

struct DirectoryCase {
    std::u16string path;
    std::vector<std::u16string> made;
};

class CreateDirectoryPathCases : public CreateDirectoryPathTest,
                                 public testing::WithParamInterface<DirectoryCase> {};

TEST_P(CreateDirectoryPathCases, CreatesEachComponentButNeverTheDriveOrServer) {
    CreateDirectoryPath(GetParam().path);
    EXPECT_EQ(files_.madeFolders, GetParam().made);
}

// A single leading backslash is dropped ("\\a\\b" makes "a"). Empty and all-backslash paths make
// nothing, and doubled or trailing separators collapse.
INSTANTIATE_TEST_SUITE_P(Paths, CreateDirectoryPathCases,
                         testing::Values(DirectoryCase{u"D:\\a\\b", {u"D:\\a", u"D:\\a\\b"}},
                                         DirectoryCase{u"\\\\srv\\data\\logs",
                                                       {u"\\\\srv\\data", u"\\\\srv\\data\\logs"}},
                                         DirectoryCase{u"a\\b", {u"a", u"a\\b"}},
                                         DirectoryCase{u"\\a\\b", {u"a", u"a\\b"}},
                                         DirectoryCase{u"", {}}, DirectoryCase{u"\\\\\\", {}},
                                         DirectoryCase{u"C:\\x\\\\y\\", {u"C:\\x", u"C:\\x\\y"}}));

TEST_F(CreateDirectoryPathTest, ExistingFoldersAreNoFailure) {
    CreateDirectoryPath(u"C:\\a\\b");
    EXPECT_NO_THROW(CreateDirectoryPath(u"C:\\a\\b"));
}

TEST_F(CreateDirectoryPathTest, AFailureNamesTheErrorAndThePathSoFar) {
    // Making C:\a\b fails with code 5, and the message carries that code in brackets.
    files_.folderFailures[u"C:\\a\\b"] = 5;
    try {
        CreateDirectoryPath(u"C:\\a\\b\\c");
        FAIL() << "no exception";
    } catch (const ProgramException& e) {
        EXPECT_EQ(e.Message(), u"[5]Unable to create directory(C:\\a\\b).");
    }
    // The failed attempt is still recorded, and nothing past it (C:\a\b\c) is tried.
    EXPECT_EQ(files_.madeFolders, (std::vector<std::u16string>{u"C:\\a", u"C:\\a\\b"}));
}

}  // namespace
