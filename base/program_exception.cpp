/*
 * Assembles ProgramException messages in two fixed shapes by plain UTF-16 concatenation: an
 * assertion naming a module and line, and a class-qualified operation error.
 */
#include "base/program_exception.h"

#include "base/text.h"

ProgramException ProgramException::Assertion(std::u16string_view module, int line) {
    return ProgramException(u"Exception Assertion!\nFile = " + std::u16string(module) +
                            u"\nLine = " + text::Decimal(line));
}

ProgramException ProgramException::Named(std::u16string_view className,
                                         std::u16string_view operation, std::u16string_view text) {
    // No space follows the colon, so text "x" for operation "b" of class "A" gives "A::b:x".
    return ProgramException(std::u16string(className) + u"::" + std::u16string(operation) + u":" +
                            std::u16string(text));
}
