/*
 * Connects the platform SAX reader to one XmlContentHandler. The constructor creates a reader
 * wired to this object's event callbacks, and ParseUrl resets the per-parse state, runs the reader
 * and turns a failed run into ProgramException. Start and end events keep one text slot per depth,
 * so each element's own character data reaches EndElement. Exceptions from the handler are caught
 * in CallHandler and recorded as the failure text. Reader errors go to the same SaxErrorHandler
 * unless a handler has already failed, so the thrown message names the first cause.
 */
#include "common/xml/xml_parser.h"

#include <exception>

#include "base/program_exception.h"
#include "base/text.h"
#include "platform/platform.h"

namespace {

constexpr std::u16string_view kModule = u"XmlParser";

void ThrowIfNotCreated(platform::SaxReaderStatus status) {
    switch (status) {
        case platform::SaxReaderStatus::Created:
            return;
        case platform::SaxReaderStatus::ReaderUnavailable:
            throw ProgramException::Assertion(kModule, 53);
        case platform::SaxReaderStatus::EventsRefused:
            throw ProgramException::Assertion(kModule, 57);
        case platform::SaxReaderStatus::ErrorHandlerRefused:
            throw ProgramException::Assertion(kModule, 61);
    }
    // A status outside the listed values is reported the same way as an unavailable reader.
    throw ProgramException::Assertion(kModule, 53);
}

}  // namespace

// The count of exceptions already in flight is kept so the destructor can tell whether a new one
// is unwinding through it.
XmlParser::XmlParser() : uncaughtAtConstruction_(std::uncaught_exceptions()) {
    platform::ISaxReaderFactory* factory = platform::Get().sax;
    platform::SaxReaderCreation creation;
    if (factory != nullptr) {
        creation = factory->CreateReader(*this);
    }
    // A factory that claims success but returns no reader is treated as an unavailable reader, so
    // reader_ is never null after construction.
    if (creation.status == platform::SaxReaderStatus::Created && creation.reader == nullptr) {
        creation.status = platform::SaxReaderStatus::ReaderUnavailable;
    }
    ThrowIfNotCreated(creation.status);
    reader_ = std::move(creation.reader);
}

XmlParser::~XmlParser() noexcept(false) {
    const int32_t count = reader_->Release();
    reader_.reset();
    // Throwing is skipped while an exception thrown after construction is unwinding, because a
    // second exception would end the program.
    if (count < 0 && std::uncaught_exceptions() == uncaughtAtConstruction_) {
        throw ProgramException::Assertion(kModule, 81);
    }
}

void XmlParser::ParseUrl(const std::u16string& url, XmlContentHandler* handler) {
    if (handler == nullptr) {
        throw ProgramException::Assertion(kModule, 139);
    }
    handler_ = handler;
    // A parse that failed midway must not shift the texts of the next one, nor lend it its error.
    depth_ = 0;
    errorHandler_ = SaxErrorHandler();
    handlerFailed_ = false;
    // ParseFile returns true only when the whole document was read.
    if (reader_->ParseFile(url)) {
        return;
    }
    throw ProgramException::Named(kModule, u"ParseUrl", FailureText(url));
}

std::u16string XmlParser::FailureText(const std::u16string& url) const {
    // The recorded error text, whether from the reader or the handler, is preferred over the
    // generic message.
    if (!errorHandler_.Message().empty()) {
        return u"URL = " + url + u"\n" + errorHandler_.Message();
    }
    return u"Error processing file: " + url;
}

// Nothing the handler throws may cross into the reader: a ProgramException becomes the parse's
// failure text, anything else a text of its own.
template <typename Call>
bool XmlParser::CallHandler(Call call) {
    try {
        call();
        return true;
    } catch (const ProgramException& e) {
        errorHandler_.FatalError(e.Message() + u"\n", std::nullopt);
    } catch (const std::exception& e) {
        errorHandler_.FatalError(
            u"Unexpected exception in an element handler: " + text::FromUtf8(e.what()) + u"\n",
            std::nullopt);
    } catch (...) {
        errorHandler_.FatalError(u"Unexpected exception in an element handler\n", std::nullopt);
    }
    // Set so that the reader's report of the stop that follows does not overwrite the handler's
    // message.
    handlerFailed_ = true;
    return false;
}

bool XmlParser::StartElement(std::u16string_view localName,
                             const std::vector<platform::SaxAttribute>& attributes) {
    attributes_.Clear();
    for (const platform::SaxAttribute& attribute : attributes) {
        attributes_.Add(attribute.localName, attribute.value);
    }
    const std::u16string name(localName);
    const bool succeeded = CallHandler([&] { handler_->StartElement(name, attributes_, *this); });
    // The slot for this depth is created on first use and cleared on every start, so a sibling at
    // the same depth does not inherit earlier text.
    if (texts_.size() < static_cast<size_t>(depth_) + 1) {
        texts_.resize(depth_ + 1);
    }
    texts_[depth_].clear();
    ++depth_;
    return succeeded;
}

bool XmlParser::EndElement(std::u16string_view localName) {
    if (depth_ == 0) {
        return false;  // an end without a start: no reader does this
    }
    // The depth is lowered first, so the slot read is the one the matching start opened: root
    // start uses slot 0, a child start uses slot 1, and the child's end at depth 2 drops to 1 and
    // reads slot 1.
    --depth_;
    const std::u16string name(localName);
    return CallHandler([&] { handler_->EndElement(name, texts_[depth_], *this); });
}

void XmlParser::Characters(std::u16string_view chunk) {
    // Character data outside any element is dropped.
    if (depth_ > 0) {
        texts_[depth_ - 1].append(chunk);
    }
}

void XmlParser::FatalError(std::u16string_view message,
                           std::optional<platform::SaxLocation> location) {
    if (!handlerFailed_) {
        errorHandler_.FatalError(message, location);
    }
}
