// Reads an XML file through the system's SAX reader and calls one content handler for every
// element, with the element's local name, its attributes and its own character data.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/xml/sax_error_handler.h"
#include "common/xml/xml_attribute.h"
#include "common/xml/xml_content_handler.h"
#include "platform/sax_reader.h"

class XmlParser final : private platform::ISaxEvents {
  public:
    // Creates the reader (platform::Get().sax) and wires this parser and its error handler to it;
    // throws ProgramException when that fails.
    XmlParser();
    // Releases the reader. A broken release count is reported as ProgramException, unless an
    // exception is already on its way out.
    ~XmlParser() noexcept(false);
    XmlParser(const XmlParser&) = delete;
    XmlParser& operator=(const XmlParser&) = delete;

    // Parses the document at `url` (a local file path), calling `handler` for every element.
    // Returns when the document was read to its end; throws ProgramException otherwise, with
    // the reader's error text or the handler's message.
    void ParseUrl(const std::u16string& url, XmlContentHandler* handler);

  private:
    bool StartElement(std::u16string_view localName,
                      const std::vector<platform::SaxAttribute>& attributes) override;
    bool EndElement(std::u16string_view localName) override;
    void Characters(std::u16string_view chunk) override;
    void FatalError(std::u16string_view message,
                    std::optional<platform::SaxLocation> location) override;

    template <typename Call>
    bool CallHandler(Call call);
    std::u16string FailureText(const std::u16string& url) const;

    std::unique_ptr<platform::ISaxReader> reader_;
    XmlAttributeList attributes_;
    int depth_ = 0;
    XmlContentHandler* handler_ = nullptr;
    // Slot d collects the character data of the open element at depth d (the root is at 0).
    std::vector<std::u16string> texts_;
    SaxErrorHandler errorHandler_;
    // Set when a handler failed the parse: the reader's own report of the stop that follows
    // ("call failed") would hide the handler's message.
    bool handlerFailed_ = false;
    int uncaughtAtConstruction_;
};
