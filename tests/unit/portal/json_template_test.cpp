// Template filling: one pass over the template, each value in the form its slot needs.
#include <gtest/gtest.h>

#include "portal/json_template.h"

namespace {

using json_template::AppendFilled;
using json_template::Fragment;
using json_template::Nested;
using json_template::Number;
using json_template::Text;

TEST(JsonTemplate, InsertedTextIsNeverScannedForLaterPlaceholders) {
    std::string filled;
    // Both %a@ slots get the text, and the %b@ it inserts is left alone. The template's own %b@
    // takes the fragment, and %c@, which has no value, stays as written.
    AppendFilled(filled, "\"%a@\" %b@ %a@ %c@", {Text("%a@", u"%b@"), Fragment("%b@", "true")});
    EXPECT_EQ(filled, "\"%b@\" true %b@ %c@");
}

TEST(JsonTemplate, NestedPiecesAreWrittenInPlaceAndNotScannedAgain) {
    // AppendFilled adds to what the string already holds, here the opening bracket.
    std::string filled = "[";
    AppendFilled(
        filled, "%list@,%a@",
        {Nested("%list@", [](std::string& out) { out += "%a@"; }), Text("%a@", u"\u00e9")});
    EXPECT_EQ(filled, "[%a@,\xc3\xa9");
}

// A number a double cannot hold would be refused (or lost) by the portal's JSON reader; it goes in
// as text, which reads back unchanged (found by the portal documents fuzzer).
TEST(JsonTemplate, NumberBeyondTheRangeOfADoubleGoesInAsText) {
    // Fills one Number slot and returns the result.
    auto number = [](std::u16string_view value) {
        std::string filled;
        AppendFilled(filled, "%n@", {Number("%n@", value)});
        return filled;
    };
    EXPECT_EQ(number(u"2000365289472"), "2000365289472");
    EXPECT_EQ(number(u"0.97"), "0.97");
    EXPECT_EQ(number(u"18446744073709551615"), "18446744073709551615");
    // Values outside a double's range, whether too large or too small to stay nonzero, are quoted;
    // 18446744073709551615, 1e300 and 300 nines stay bare numbers.
    EXPECT_EQ(number(u"1e999"), "\"1e999\"");
    EXPECT_EQ(number(u"-1e-999"), "\"-1e-999\"");
    EXPECT_EQ(number(u"1e300"), "1e300");
    EXPECT_EQ(number(u"0." + std::u16string(400, u'0') + u"1"),
              "\"0." + std::string(400, '0') + "1\"");
    EXPECT_EQ(number(std::u16string(400, u'9')), "\"" + std::string(400, '9') + "\"");
    EXPECT_EQ(number(std::u16string(300, u'9')), std::string(300, '9'));
}

struct EscapedCase {
    std::u16string in;
    std::u16string out;
};

class EscapeText : public ::testing::TestWithParam<EscapedCase> {};

// Quotes and backslashes gain a backslash, newline and tab take short escapes, and other control
// characters take a u escape with four hex digits. Non-ASCII characters pass unchanged, and text
// that already looks like an escape is escaped again.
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

// Sign, fraction and exponent are accepted. An empty string, a leading zero before digits, a
// trailing dot, nan, inf, a comma and a trailing space are rejected.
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
