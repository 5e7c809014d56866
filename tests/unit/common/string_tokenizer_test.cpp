#include "common/string_tokenizer.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "common/program_exception.h"
#include "platform/filesystem.h"
#include "platform/platform.h"

namespace {

struct TokenCase {
    std::u16string text;
    std::vector<std::u16string> tokens;
};

class TokenizerTest : public testing::TestWithParam<TokenCase> {};

TEST_P(TokenizerTest, SplitsIntoNonEmptyPiecesBetweenBackslashes) {
    StringTokenizer tokenizer(GetParam().text);
    ASSERT_EQ(tokenizer.Count(), GetParam().tokens.size());
    for (size_t i = 0; i < GetParam().tokens.size(); ++i)
        EXPECT_EQ(tokenizer.Token(i), GetParam().tokens[i]);
    EXPECT_EQ(tokenizer.Token(GetParam().tokens.size()), u"");
}

INSTANTIATE_TEST_SUITE_P(Paths, TokenizerTest,
                         testing::Values(TokenCase{u"", {}}, TokenCase{u"\\\\\\", {}},
                                         TokenCase{u"a\\\\b", {u"a", u"b"}},
                                         TokenCase{u"C:\\a\\\\b\\", {u"C:", u"a", u"b"}},
                                         TokenCase{u"\\\\srv\\data\\logs",
                                                   {u"srv", u"data", u"logs"}},
                                         TokenCase{u"plain", {u"plain"}}));

TEST(TokenizerTest, NullTextIsAnAssertion) {
    try {
        StringTokenizer tokenizer(static_cast<const char16_t*>(nullptr));
        FAIL() << "no exception";
    } catch (const ProgramException& e) {
        EXPECT_EQ(e.Message(), u"Exception Assertion!\nFile = StringTokenizer\nLine = 36");
    }
}

// Records every CreateDirectoryW call; answers 183 for folders made before, or a chosen error.
class RecordingFileSystem : public platform::IFileSystem {
  public:
    std::vector<std::u16string> made;
    std::set<std::u16string> existing;
    std::map<std::u16string, uint32_t> failures;

    uint32_t MakeDirectory(std::u16string_view path) override {
        std::u16string p(path);
        made.push_back(p);
        if (auto it = failures.find(p); it != failures.end())
            return it->second;
        return existing.insert(p).second ? 0 : platform::kErrorAlreadyExists;
    }
    bool AppendExclusive(std::u16string_view, std::string_view) override { return false; }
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

class CreateDirectoryPathTest : public testing::Test {
  protected:
    void SetUp() override {
        layer_.files = &files_;
        platform::Install(&layer_);
    }
    void TearDown() override { platform::Install(nullptr); }

    RecordingFileSystem files_;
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
    EXPECT_EQ(files_.made, GetParam().made);
}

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
    files_.failures[u"C:\\a\\b"] = 5;
    try {
        CreateDirectoryPath(u"C:\\a\\b\\c");
        FAIL() << "no exception";
    } catch (const ProgramException& e) {
        EXPECT_EQ(e.Message(), u"[5]Unable to create directory(C:\\a\\b).");
    }
    EXPECT_EQ(files_.made, (std::vector<std::u16string>{u"C:\\a", u"C:\\a\\b"}));
}

}  // namespace
