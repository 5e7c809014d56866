/*
 * Checks the singleton file log against a fake file system and a fake local clock installed as the
 * global platform. CreateInstance must come before Write and may run only once until
 * DeleteInstance. Each Write appends one entry prefixed by a 12-hour timestamp, with CRLF line
 * ends and text narrowed to Latin-1. A deleted folder is recreated, and a held file, an unmakeable
 * folder or a path of 260 characters drops the entry without throwing. TearDown deletes the
 * instance, so every test starts with none.
 */
#include "common/application_log.h"

#include <gtest/gtest.h>

#include <string>

#include "base/program_exception.h"
#include "platform/filesystem.h"
#include "platform/platform.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_filesystem.h"
#include "tests/support/thrown_message.h"

namespace {

using test_support::MessageOf;

constexpr char16_t kFolder[] = u"C:\\ProgramData\\Halvorn\\Logs\\HV Apps\\jdoe";
constexpr char16_t kFile[] = u"C:\\ProgramData\\Halvorn\\Logs\\HV Apps\\jdoe\\HVVazozAdivu.log";

class ApplicationLogTest : public testing::Test {
  protected:
    void SetUp() override {
        layer_.files = &files_;
        layer_.clock = &clock_;
        platform::Install(&layer_);
        // This fixed time gives the "01-Jan-2015 12:05:09 AM" prefix most expectations spell out.
        clock_.SetLocalTime({2015, 1, 1, 0, 5, 9});
    }
    void TearDown() override {
        ApplicationLog::DeleteInstance();
        platform::Install(nullptr);
    }
    std::string Log() { return files_.files[kFile]; }

    test_support::FakeFileSystem files_;
    test_support::FakeClock clock_;
    platform::Platform layer_;
};

TEST_F(ApplicationLogTest, SingletonMisuseThrowsTheNamedMessages) {
    EXPECT_EQ(MessageOf([] { ApplicationLog::Write(u"x"); }),
              u"ApplicationLog::Instance:CreateInstance must be called first.");
    ApplicationLog::CreateInstance(kFolder, u"HVVazozAdivu.log");
    EXPECT_EQ(MessageOf([] { ApplicationLog::CreateInstance(u"D:\\other", u"x.log"); }),
              u"ApplicationLog::CreateInstance:ApplicationLog already called.");
    ApplicationLog::DeleteInstance();
    // After DeleteInstance the log is back to its uncreated state, so Write throws the same
    // message as before the first creation.
    EXPECT_EQ(MessageOf([] { ApplicationLog::Write(u"x"); }),
              u"ApplicationLog::Instance:CreateInstance must be called first.");
}

struct TimestampCase {
    platform::LocalTime time;
    std::string expected;
};

class TimestampTest : public ApplicationLogTest,
                      public testing::WithParamInterface<TimestampCase> {};

TEST_P(TimestampTest, EntryStartsWithTheTwelveHourTimestamp) {
    clock_.SetLocalTime(GetParam().time);
    ApplicationLog::CreateInstance(kFolder, u"HVVazozAdivu.log");
    ApplicationLog::Write(u"hello");
    EXPECT_EQ(Log(), GetParam().expected + "> hello\r\n");
}

// Hour 0 prints as 12 AM, hour 12 as 12 PM, 23 as 11 PM and 11 as 11 AM; the day and the time
// fields are zero-padded, as in "07".
INSTANTIATE_TEST_SUITE_P(
    Clock, TimestampTest,
    testing::Values(TimestampCase{{2015, 1, 1, 0, 5, 9}, "01-Jan-2015 12:05:09 AM"},
                    TimestampCase{{2024, 6, 30, 12, 30, 0}, "30-Jun-2024 12:30:00 PM"},
                    TimestampCase{{2026, 12, 13, 23, 59, 59}, "13-Dec-2026 11:59:59 PM"},
                    TimestampCase{{2026, 9, 7, 11, 0, 0}, "07-Sep-2026 11:00:00 AM"}));

TEST_F(ApplicationLogTest, EntriesAppendInOrderWithCrLfEverywhere) {
    // Only the drive-level folder exists, so the first Write must make every folder below it.
    files_.folders = {u"C:\\ProgramData"};
    ApplicationLog::CreateInstance(kFolder, u"HVVazozAdivu.log");
    // The inner newline becomes CRLF and the entry ends with CRLF, with one timestamp for the
    // whole entry.
    ApplicationLog::Write(u"A\nB");
    clock_.SetLocalTime({2015, 1, 1, 0, 5, 10});
    ApplicationLog::Write(u"second");
    EXPECT_EQ(Log(),
              "01-Jan-2015 12:05:09 AM> A\r\nB\r\n"
              "01-Jan-2015 12:05:10 AM> second\r\n");
}

TEST_F(ApplicationLogTest, CharactersBeyondLatin1BecomeQuestionMarksAndTheEntryStaysWhole) {
    ApplicationLog::CreateInstance(kFolder, u"HVVazozAdivu.log");
    // é fits Latin-1 and is written as the single byte 0xE9; each of the two characters beyond
    // Latin-1 becomes one '?', and the text after them is kept.
    ApplicationLog::Write(u"caf\u00e9 \u65e5\u672c end");
    EXPECT_EQ(Log(), "01-Jan-2015 12:05:09 AM> caf\xe9 ?? end\r\n");
}

TEST_F(ApplicationLogTest, ADeletedFolderIsRecreatedWithAFreshFile) {
    ApplicationLog::CreateInstance(kFolder, u"HVVazozAdivu.log");
    ApplicationLog::Write(u"one");
    // Removing the tree also removes the file, so after the next Write only "two" remains.
    files_.RemoveTree(u"C:\\ProgramData\\Halvorn");
    ApplicationLog::Write(u"two");
    EXPECT_EQ(Log(), "01-Jan-2015 12:05:09 AM> two\r\n");
}

TEST_F(ApplicationLogTest, AFileHeldOpenElsewhereDropsTheEntrySilently) {
    ApplicationLog::CreateInstance(kFolder, u"HVVazozAdivu.log");
    ApplicationLog::Write(u"one");
    // A held file refuses writes; "lost" is dropped, and writing resumes once the file is
    // released.
    files_.held.insert(kFile);
    EXPECT_NO_THROW(ApplicationLog::Write(u"lost"));
    files_.held.clear();
    ApplicationLog::Write(u"three");
    EXPECT_EQ(Log(), "01-Jan-2015 12:05:09 AM> one\r\n01-Jan-2015 12:05:09 AM> three\r\n");
}

// The log is best effort: no caller's logic may depend on the disk.
TEST_F(ApplicationLogTest, AFolderThatCannotBeMadeDropsTheEntryWithoutThrowing) {
    // Making this folder fails with the given error code for as long as the entry stays in the
    // map.
    files_.folderFailures[u"C:\\ProgramData\\Halvorn"] = 5;
    ApplicationLog::CreateInstance(kFolder, u"HVVazozAdivu.log");
    EXPECT_NO_THROW(ApplicationLog::Write(u"x"));
    EXPECT_TRUE(files_.files.empty());

    files_.folderFailures.clear();
    ApplicationLog::Write(u"y");
    EXPECT_NE(files_.files[kFile].find("> y\r\n"), std::string::npos);
}

TEST_F(ApplicationLogTest, APathOf260CharactersOrMoreCannotBeOpened) {
    std::u16string folder = u"C:\\" + std::u16string(240, u'a');
    ApplicationLog::CreateInstance(folder, u"HVVazozAdivu.log");  // 3 + 240 + 1 + 16 = 260
    ApplicationLog::Write(u"x");
    EXPECT_TRUE(files_.files.empty());
}

}  // namespace
