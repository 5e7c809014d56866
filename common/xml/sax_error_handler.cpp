/*
 * Records the text of a parse's fatal error, replacing any earlier one and adding the reader's
 * line and column when it knows them.
 */
#include "common/xml/sax_error_handler.h"

#include "base/text.h"

void SaxErrorHandler::FatalError(std::u16string_view message,
                                 std::optional<platform::SaxLocation> location) {
    message_.assign(message);
    if (location) {
        message_ += u"Line Number = " + text::Decimal(location->line) + u"\nColumn Number = " +
                    text::Decimal(location->column);
    }
}
