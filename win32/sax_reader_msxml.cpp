// win32 layer: implements platform::ISaxReaderFactory (platform/sax_reader.h) over MSXML's
// SAXXMLReader, through ISAXXMLReader with our own ISAXContentHandler and ISAXErrorHandler.
#include "win32/sax_reader_msxml.h"
#include "win32/wide_text.h"

#include <windows.h>

#include <msxml2.h>

#include <string>
#include <string_view>
#include <vector>

#include "com/com_guards.h"
#include "com/com_object.h"

namespace win32_layer {

namespace {

// The headers declare these identifiers but no library defines them.
constexpr CLSID kClsidSaxXmlReader = {
    0x079AA557, 0x4A18, 0x424A, {0x8E, 0xEE, 0xE3, 0x9F, 0x0A, 0x8D, 0x41, 0xB9}};
constexpr IID kIidSaxXmlReader = {
    0xA4F96ED0, 0xF829, 0x476E, {0x81, 0xC0, 0xCD, 0xC7, 0xBD, 0x2A, 0x08, 0x02}};
constexpr IID kIidSaxContentHandler = {
    0x1545CDFA, 0x9E4E, 0x4497, {0xA8, 0xA4, 0x2B, 0xF7, 0xD0, 0x11, 0x2C, 0x44}};
constexpr IID kIidSaxErrorHandler = {
    0xA60511C4, 0xCCF5, 0x479E, {0x98, 0xA3, 0xDC, 0x8D, 0xC5, 0x45, 0xB7, 0xD0}};

// A count of zero or less gives an empty view without reading the pointer at all, so a null
// pointer with count 0 is harmless.
std::u16string_view View(const wchar_t* chars, int count) {
    return count <= 0 ? std::u16string_view() : WideView(chars, static_cast<size_t>(count));
}

// The handlers live as long as the reader that owns them: the reference count is kept for COM's
// sake and never frees the object. Only IUnknown and the handler's own interface are handed out.
template <typename Interface>
class EmbeddedUnknown : public Interface {
  public:
    // Only a reference to the IID is kept; the IIDs passed in are namespace-scope constants, so
    // the reference never dangles.
    explicit EmbeddedUnknown(const IID& ownIid) : ownIid_(ownIid) {}

    HRESULT WINAPI QueryInterface(REFIID iid, void** object) override {
        Interface* self = this;
        // Both IUnknown and the handler's own IID answer with the same pointer; any other IID is
        // left to AnswerQueryInterface.
        return AnswerQueryInterface(iid, object, {{IID_IUnknown, self}, {ownIid_, self}});
    }
    // The count is only tracked: Release never deletes, because the handler is a member of
    // MsxmlSaxReader and ends with it.
    ULONG WINAPI AddRef() override { return static_cast<ULONG>(++count_); }
    ULONG WINAPI Release() override { return static_cast<ULONG>(--count_); }

  private:
    const IID& ownIid_;
    LONG count_ = 0;
};

class ContentHandler : public EmbeddedUnknown<ISAXContentHandler> {
  public:
    explicit ContentHandler(platform::ISaxEvents& events)
        : EmbeddedUnknown(kIidSaxContentHandler), events_(events) {}

    // Stored as MSXML announces it; the error handler gets its own locator with each error.
    HRESULT WINAPI putDocumentLocator(ISAXLocator* locator) override {
        // Kept without AddRef and never read elsewhere in this file.
        locator_ = locator;
        return S_OK;
    }
    HRESULT WINAPI startDocument() override { return S_OK; }
    HRESULT WINAPI endDocument() override { return S_OK; }
    HRESULT WINAPI startPrefixMapping(const wchar_t*, int, const wchar_t*, int) override {
        return S_OK;
    }
    HRESULT WINAPI endPrefixMapping(const wchar_t*, int) override { return S_OK; }

    HRESULT WINAPI startElement(const wchar_t*, int, const wchar_t* localName, int localLength,
                                const wchar_t*, int, ISAXAttributes* attributes) override {
        // A false from the events sink becomes E_FAIL, which stops the parse, so parseURL fails
        // and ParseFile returns false.
        return events_.StartElement(View(localName, localLength), ReadAttributes(attributes))
                   ? S_OK
                   : E_FAIL;
    }
    HRESULT WINAPI endElement(const wchar_t*, int, const wchar_t* localName, int localLength,
                              const wchar_t*, int) override {
        return events_.EndElement(View(localName, localLength)) ? S_OK : E_FAIL;
    }
    HRESULT WINAPI characters(const wchar_t* chars, int count) override {
        // Text cannot be refused: the sink's answer is not asked for and parsing always goes on.
        // Text may arrive in several pieces.
        events_.Characters(View(chars, count));
        return S_OK;
    }
    // This and the other callbacks whose events the sink does not take return S_OK, so parsing
    // continues.
    HRESULT WINAPI ignorableWhitespace(const wchar_t*, int) override { return S_OK; }
    HRESULT WINAPI processingInstruction(const wchar_t*, int, const wchar_t*, int) override {
        return S_OK;
    }
    HRESULT WINAPI skippedEntity(const wchar_t*, int) override { return S_OK; }

  private:
    static std::vector<platform::SaxAttribute> ReadAttributes(ISAXAttributes* attributes) {
        std::vector<platform::SaxAttribute> list;
        int count = 0;
        // A null attribute list or a failed getLength gives an empty list, not an error.
        if (attributes == nullptr || FAILED(attributes->getLength(&count))) {
            return list;
        }
        for (int i = 0; i < count; ++i) {
            const wchar_t* name = nullptr;
            const wchar_t* value = nullptr;
            int nameLength = 0;
            int valueLength = 0;
            if (FAILED(attributes->getLocalName(i, &name, &nameLength)) ||
                FAILED(attributes->getValue(i, &value, &valueLength))) {
                // An attribute whose name or value cannot be read is skipped and the rest are
                // still collected: if the second of three fails, the list holds the first and
                // third.
                continue;
            }
            // Name and value are copied into owned strings, so the list does not point into
            // MSXML's buffers after the callback returns.
            list.push_back(platform::SaxAttribute{std::u16string(View(name, nameLength)),
                                                  std::u16string(View(value, valueLength))});
        }
        return list;
    }

    platform::ISaxEvents& events_;
    ISAXLocator* locator_ = nullptr;
};

class ErrorHandler : public EmbeddedUnknown<ISAXErrorHandler> {
  public:
    explicit ErrorHandler(platform::ISaxEvents& events)
        : EmbeddedUnknown(kIidSaxErrorHandler), events_(events) {}

    // Recoverable errors and warnings are swallowed; only fatal errors reach the events sink.
    HRESULT WINAPI error(ISAXLocator*, const wchar_t*, HRESULT) override { return S_OK; }
    HRESULT WINAPI ignorableWarning(ISAXLocator*, const wchar_t*, HRESULT) override { return S_OK; }
    HRESULT WINAPI fatalError(ISAXLocator* locator, const wchar_t* message, HRESULT) override {
        const std::u16string text = FromWide(message);
        events_.FatalError(text, LocationOf(locator));
        return S_OK;
    }

  private:
    static std::optional<platform::SaxLocation> LocationOf(ISAXLocator* locator) {
        if (locator == nullptr) {
            return std::nullopt;
        }
        platform::SaxLocation location;
        int line = 0;
        int column = 0;
        // Return values are not checked: a failed call leaves line or column at 0.
        locator->getLineNumber(&line);
        locator->getColumnNumber(&column);
        location.line = line;
        location.column = column;
        return location;
    }

    platform::ISaxEvents& events_;
};

class MsxmlSaxReader : public platform::ISaxReader {
  public:
    MsxmlSaxReader(ISAXXMLReader* reader, platform::ISaxEvents& events)
        : content_(events), errors_(events), reader_(reader) {}

    // The content handler is attached before the error handler; `status` names the step that
    // refused, or Created when both were accepted.
    HRESULT Wire(platform::SaxReaderStatus& status) {
        if (FAILED(reader_->putContentHandler(&content_))) {
            status = platform::SaxReaderStatus::EventsRefused;
            return E_FAIL;
        }
        if (FAILED(reader_->putErrorHandler(&errors_))) {
            status = platform::SaxReaderStatus::ErrorHandlerRefused;
            return E_FAIL;
        }
        status = platform::SaxReaderStatus::Created;
        return S_OK;
    }

    // The path is handed to parseURL as it stands; true only when the whole parse succeeds, and a
    // refused element or a fatal error makes it false.
    bool ParseFile(std::u16string_view windowsPath) override {
        const std::u16string path(windowsPath);
        return SUCCEEDED(reader_->parseURL(WideText(path).get()));
    }

    // Returns what reader_.Reset() reports, cast to int32_t; afterwards reader_ holds no reader.
    int32_t Release() override { return static_cast<int32_t>(reader_.Reset()); }

  private:
    // Both handlers forward to the same events sink.
    ContentHandler content_;
    ErrorHandler errors_;
    // Last, so that the reader lets go of the handlers before they end.
    ComRef<ISAXXMLReader> reader_;
};

}  // namespace

platform::SaxReaderCreation MsxmlSaxReaderFactory::CreateReader(platform::ISaxEvents& events) {
    platform::SaxReaderCreation creation;
    ISAXXMLReader* reader = nullptr;
    // CLSCTX_ALL lets COM pick any server kind; a failed call or a null pointer both give
    // ReaderUnavailable and no reader.
    if (FAILED(CoCreateInstance(kClsidSaxXmlReader, nullptr, CLSCTX_ALL, kIidSaxXmlReader,
                                reinterpret_cast<void**>(&reader))) ||
        reader == nullptr) {
        creation.status = platform::SaxReaderStatus::ReaderUnavailable;
        return creation;
    }
    // The reference that CoCreateInstance gave is passed into the MsxmlSaxReader's reader_ member,
    // so from here it is released along with `wired`.
    auto wired = std::make_unique<MsxmlSaxReader>(reader, events);
    // Wire has already written the failing status into creation, so it can be returned as it is.
    if (FAILED(wired->Wire(creation.status))) {
        return creation;  // the reader is released with `wired`
    }
    // A reader is only handed out once both handlers are attached, when the status is Created.
    creation.reader = std::move(wired);
    return creation;
}

}  // namespace win32_layer
