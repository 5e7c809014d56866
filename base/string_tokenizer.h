// Splits a path at its backslashes into the non-empty pieces between them.
#pragma once

#include <string>
#include <vector>

class StringTokenizer {
  public:
    // A null text is a programming error (assertion StringTokenizer, line 36).
    explicit StringTokenizer(const char16_t* text);
    explicit StringTokenizer(const std::u16string& text);
    virtual ~StringTokenizer() = default;

    size_t Count() const { return tokens_.size(); }
    // The token at `index`, or an empty string outside the list.
    std::u16string Token(size_t index) const;

  private:
    void Split(std::u16string remaining);

    std::vector<std::u16string> tokens_;
    std::u16string delimiters_ = u"\\";
};
