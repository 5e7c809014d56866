/*
 * Checks that StringTokenizer splits UTF-16 text at backslashes into the non-empty pieces between
 * them. Asking for an index past the last piece gives an empty string, and building it from a null
 * pointer throws a ProgramException with an assertion message.
 */
#include "base/string_tokenizer.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/program_exception.h"

namespace {

// One input and the pieces expected from it, in order; an empty list means the tokenizer yields no
// tokens.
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
    // Asks for the index one past the end, which is expected to return an empty string rather than
    // fail.
    EXPECT_EQ(tokenizer.Token(GetParam().tokens.size()), u"");
}

// The cases cover text made only of backslashes, doubled separators that leave no empty piece, a
// leading double backslash as in a share path, a trailing separator and text with no separator.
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
        // The message is compared in full, including the file and line it names.
        EXPECT_EQ(e.Message(), u"Exception Assertion!\nFile = StringTokenizer\nLine = 36");
    }
}

}  // namespace
