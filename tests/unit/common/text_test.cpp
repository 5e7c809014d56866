/*
 * Tests the UTF-16 and UTF-8 conversions in text. It covers a round trip through characters of
 * several encoded lengths, replacement characters for unpaired surrogates and malformed bytes, a
 * variant that encodes lone surrogates instead of replacing them, and ReplaceAll counting its
 * replacements.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace {

TEST(TextTest, Utf8RoundTripsEveryPlane) {
    std::u16string original = u"A\u00e9\u65e5\U0001F600z";
    std::string utf8 = text::ToUtf8(original);
    EXPECT_EQ(utf8, "A\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80z");
    EXPECT_EQ(text::FromUtf8(utf8), original);
}

TEST(TextTest, BrokenInputBecomesReplacementCharacters) {
    EXPECT_EQ(text::ToUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
    // Each malformed spot, here a byte that cannot appear and a sequence cut off at the end,
    // becomes one replacement character.
    EXPECT_EQ(text::FromUtf8("a\xff"
                             "b\xc3"),
              u"a\ufffdb\ufffd");
    EXPECT_EQ(text::FromUtf8("\xc0\xaf"), u"\ufffd\ufffd");  // overlong '/'
}

TEST(TextTest, LoneSurrogatesCanBeKeptSoThatNamesStayDistinct) {
    const std::u16string high(u"a\xD800"), low(u"a\xDC00");
    EXPECT_EQ(text::ToUtf8KeepingLoneSurrogates(high), "a\xed\xa0\x80");
    EXPECT_EQ(text::ToUtf8KeepingLoneSurrogates(low), "a\xed\xb0\x80");
    EXPECT_EQ(text::ToUtf8KeepingLoneSurrogates(u"\U0001F600"), "\xf0\x9f\x98\x80");
}

TEST(TextTest, ReplaceAllDoesNotRescanInsertedText) {
    std::u16string s = u"%a@ and %a@";
    // The return value is the number of replacements; each replacement contains the pattern again
    // but is not matched a second time.
    EXPECT_EQ(text::ReplaceAll(s, u"%a@", u"%a@%a@"), 2u);
    EXPECT_EQ(s, u"%a@%a@ and %a@%a@");
}

}  // namespace
