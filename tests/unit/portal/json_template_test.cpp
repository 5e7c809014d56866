// Template filling: one pass over the template, each value in the form its slot needs.
#include <gtest/gtest.h>

#include "portal/json_template.h"

namespace {

using json_template::FillTemplate;
using json_template::Insert;

TEST(JsonTemplate, InsertedTextIsNeverScannedForLaterPlaceholders) {
    std::u16string filled =
        FillTemplate(u"\"%a@\" %b@ %a@ %c@",
                     {{u"%a@", u"%b@", Insert::Text}, {u"%b@", u"true", Insert::Fragment}});
    EXPECT_EQ(filled, u"\"%b@\" true %b@ %c@");
}

// A number a double cannot hold would be refused (or lost) by the portal's JSON reader; it goes in
// as text, which reads back unchanged (found by the portal documents fuzzer).
TEST(JsonTemplate, NumberBeyondTheRangeOfADoubleGoesInAsText) {
    auto number = [](std::u16string_view value) {
        return FillTemplate(u"%n@", {{u"%n@", value, Insert::Number}});
    };
    EXPECT_EQ(number(u"2000365289472"), u"2000365289472");
    EXPECT_EQ(number(u"0.97"), u"0.97");
    EXPECT_EQ(number(u"18446744073709551615"), u"18446744073709551615");
    EXPECT_EQ(number(u"1e999"), u"\"1e999\"");
    EXPECT_EQ(number(u"-1e-999"), u"\"-1e-999\"");
}

struct EscapedCase {
    std::u16string in;
    std::u16string out;
};

class EscapeText : public ::testing::TestWithParam<EscapedCase> {};

TEST_P(EscapeText, EscapesQuoteBackslashAndControlCharacters) {
    EXPECT_EQ(json_template::EscapeText(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeText,
    ::testing::Values(EscapedCase{u"E:\\", u"E:\\\\"}, EscapedCase{u"a\"b", u"a\\\"b"},
                      EscapedCase{u"\\u00e9", u"\\\\u00e9"}, EscapedCase{u"\n\t", u"\\n\\t"},
                      EscapedCase{u"\x01", u"\\u0001"}, EscapedCase{u"\u00e9", u"\u00e9"}));

struct NumberCase {
    std::u16string text;
    bool number;
};

class IsJsonNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(IsJsonNumber, FollowsTheJsonGrammar) {
    EXPECT_EQ(json_template::IsJsonNumber(GetParam().text), GetParam().number);
}

INSTANTIATE_TEST_SUITE_P(Cases, IsJsonNumber,
                         ::testing::Values(NumberCase{u"0", true},
                                           NumberCase{u"2000365289472", true},
                                           NumberCase{u"0.97", true}, NumberCase{u"-1.5e+3", true},
                                           NumberCase{u"", false}, NumberCase{u"01", false},
                                           NumberCase{u"1.", false}, NumberCase{u"nan", false},
                                           NumberCase{u"-inf", false}, NumberCase{u"1,5", false},
                                           NumberCase{u"1 ", false}));

}  // namespace
