// The one exception type the agent's own code throws: it carries a message and nothing else.
#pragma once

#include <string>
#include <string_view>

class ProgramException {
  public:
    explicit ProgramException(std::u16string message) : message_(std::move(message)) {}

    std::u16string Message() const { return message_; }

    // "Exception Assertion!\nFile = <module>\nLine = <line>": a check that should not fail.
    static ProgramException Assertion(std::u16string_view module, int line);
    // "<className>::<operation>:<text>".
    static ProgramException Named(std::u16string_view className, std::u16string_view operation,
                                  std::u16string_view text);

  private:
    std::u16string message_;
};
