/*
 * Splits text at backslashes once, at construction, into the list that Count and Token only read;
 * the null check precedes turning the pointer into a string.
 */
#include "base/string_tokenizer.h"

#include "base/program_exception.h"

StringTokenizer::StringTokenizer(const char16_t* text) {
    if (text == nullptr)
        throw ProgramException::Assertion(u"StringTokenizer", 36);
    Split(text);
}

StringTokenizer::StringTokenizer(const std::u16string& text) {
    Split(text);
}

void StringTokenizer::Split(std::u16string remaining) {
    while (!remaining.empty()) {
        size_t position = remaining.find_first_of(delimiters_);
        // The delimiter left at the front after each token, and any run of them, is dropped one
        // character per pass, so \x\\y yields only "x" and "y".
        if (position == 0) {
            remaining.erase(0, 1);
            continue;
        }
        std::u16string token = remaining.substr(0, position);
        remaining =
            position == std::u16string::npos ? std::u16string() : remaining.substr(position);
        if (!token.empty())
            tokens_.push_back(std::move(token));
    }
}

std::u16string StringTokenizer::Token(size_t index) const {
    return index < tokens_.size() ? tokens_[index] : std::u16string();
}
