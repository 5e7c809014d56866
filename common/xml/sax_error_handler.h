// Keeps the text of the last fatal error of a parse, for the parser's failure message.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/sax_reader.h"

class SaxErrorHandler {
  public:
    // Replaces the recorded text: "<message>Line Number = <line>\nColumn Number = <column>" when
    // the reader knows where the error stands, else the message itself.
    void FatalError(std::u16string_view message, std::optional<platform::SaxLocation> location);

    const std::u16string& Message() const { return message_; }

  private:
    std::u16string message_;
};
