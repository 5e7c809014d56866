/*
 * Splits text into its non-empty tokens and builds a directory path one level at a time.
 * StringTokenizer::Split works through a shrinking copy of the text, taking the part up to the
 * next delimiter as a token. CreateDirectoryPath then joins the tokens with backslashes and
 * creates every prefix in turn.
 */
#include "common/string_tokenizer.h"

#include "common/program_exception.h"
#include "common/text.h"
#include "platform/filesystem.h"
#include "platform/platform.h"

StringTokenizer::StringTokenizer(const char16_t* text) {
    // A null pointer is refused before any splitting, so an object is never left without its token
    // list.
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
        // A delimiter at the front is dropped one character at a time, so a run of delimiters
        // produces no empty tokens.
        if (position == 0) {
            remaining.erase(0, 1);
            continue;
        }
        std::u16string token = remaining.substr(0, position);
        // The rest keeps its leading delimiter, which the next pass removes; with no delimiter
        // left, the loop ends after this token.
        remaining =
            position == std::u16string::npos ? std::u16string() : remaining.substr(position);
        if (!token.empty())
            tokens_.push_back(std::move(token));
    }
}

std::u16string StringTokenizer::Token(size_t index) const {
    // An index past the last token gives an empty string rather than throwing.
    return index < tokens_.size() ? tokens_[index] : std::u16string();
}

void CreateDirectoryPath(const std::u16string& path) {
    StringTokenizer tokens(path);
    if (tokens.Count() == 0)
        return;

    std::u16string built;
    size_t first = 0;
    // The length check guards the reads of path[0] and path[1].
    if (path.size() >= 2) {
        if (path[1] == u':') {
            // With a drive prefix, the first token is the drive and is not created; the tokens C:,
            // a and b create C:\a and then C:\a\b.
            built = tokens.Token(0);
            first = 1;
        } else if (path[0] == u'\\' && path[1] == u'\\') {
            built = u"\\\\" + tokens.Token(0);
            first = 1;
        }
    }
    for (size_t i = first; i < tokens.Count(); ++i) {
        // A path with no drive or server prefix starts without a separator.
        if (!built.empty())
            built += u'\\';
        built += tokens.Token(i);
        uint32_t error = platform::Get().files->MakeDirectory(built);
        // An existing level is accepted so the walk can go deeper; any other error stops it, and
        // levels created so far stay in place.
        if (error != platform::kErrorSuccess && error != platform::kErrorAlreadyExists) {
            throw ProgramException(u"[" + text::DecimalU(error) + u"]Unable to create directory(" +
                                   built + u").");
        }
    }
}
