// Event-driven XML reading: the system's SAX reader parses a file and calls back for every
// element start and end, for character data and for a fatal error. The core's XmlParser
// (common/xml) turns these events into element handler calls; the reader only delivers them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct SaxAttribute {
    std::u16string localName;  // "lang" for xml:lang
    std::u16string value;      // normalised as the reader gives it
};

struct SaxLocation {
    int32_t line = 0;    // 1-based
    int32_t column = 0;  // 1-based
};

// What the reader calls during a parse. StartElement and EndElement return false to fail the
// parse: the reader stops and reports failure (a reader may report a fatal error of its own
// afterwards). Callbacks must not throw.
class ISaxEvents {
  public:
    virtual bool StartElement(std::u16string_view localName,
                              const std::vector<SaxAttribute>& attributes) = 0;
    virtual bool EndElement(std::u16string_view localName) = 0;
    // One chunk of character data; a text may arrive in several chunks.
    virtual void Characters(std::u16string_view chunk) = 0;
    // The reader's error text (ending in a line break) and, when the reader knows it, where the
    // error stands.
    virtual void FatalError(std::u16string_view message, std::optional<SaxLocation> location) = 0;

  protected:
    // The reader never owns its events.
    ~ISaxEvents() = default;
};

class ISaxReader {
  public:
    virtual ~ISaxReader() = default;
    // Parses the file at `windowsPath` (a local file path), calling the events given at creation.
    // true when the document was read to its end. A file that cannot be opened fails without a
    // fatal error.
    virtual bool ParseFile(std::u16string_view windowsPath) = 0;
    // Releases the reader; returns the count that the release reports (negative = broken).
    virtual int32_t Release() = 0;
};

enum class SaxReaderStatus {
    Created,
    ReaderUnavailable,    // the reader object could not be created
    EventsRefused,        // the reader refused the content handler
    ErrorHandlerRefused,  // the reader refused the error handler
};

struct SaxReaderCreation {
    SaxReaderStatus status = SaxReaderStatus::ReaderUnavailable;
    std::unique_ptr<ISaxReader> reader;  // set when status is Created
};

class ISaxReaderFactory {
  public:
    virtual ~ISaxReaderFactory() = default;
    // A reader wired to `events`, which must outlive it. The reader runs with its defaults.
    virtual SaxReaderCreation CreateReader(ISaxEvents& events) = 0;
};

}  // namespace platform
