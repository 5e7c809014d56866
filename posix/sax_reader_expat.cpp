// posix layer: implements platform::ISaxReaderFactory (platform/sax_reader.h) over expat.
#include "posix/sax_reader_expat.h"

#include <expat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "machine/machine.h"

namespace posix_layer {

namespace {

// Separates a namespace URI from the local name in the names expat reports. U+0001 cannot stand
// in an XML 1.0 document, so it never appears in a URI or a name.
constexpr XML_Char kNamespaceSeparator = '\x01';
constexpr size_t kReadChunkBytes = 64 * 1024;

std::u16string LocalName(const XML_Char* name) {
    std::string_view full(name);
    const size_t separator = full.rfind(kNamespaceSeparator);
    if (separator != std::string_view::npos) {
        full.remove_prefix(separator + 1);
    }
    return text::FromUtf8(full);
}

// A drive path through the machine; a relative path ("." when the executable's folder is
// unknown) relative to the current directory.
std::filesystem::path HostPathOf(std::u16string_view windowsPath) {
    const bool relative = !windowsPath.empty() && windowsPath[0] != u'\\' &&
                          (windowsPath.size() < 2 || windowsPath[1] != u':');
    if (!relative) {
        return hv_machine::Machine::Current().ToHostPath(windowsPath);
    }
    std::u16string slashed(windowsPath);
    text::ReplaceAll(slashed, u"\\", u"/");
    return std::filesystem::path(text::ToUtf8(slashed));
}

struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using ParserHandle = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter>;

class ExpatSaxReader : public platform::ISaxReader {
  public:
    explicit ExpatSaxReader(platform::ISaxEvents& events) : events_(events) {}

    bool ParseFile(std::u16string_view windowsPath) override;
    int32_t Release() override { return 0; }

  private:
    static void XMLCALL OnStart(void* self, const XML_Char* name, const XML_Char** attributes);
    static void XMLCALL OnEnd(void* self, const XML_Char* name);
    static void XMLCALL OnCharacters(void* self, const XML_Char* chunk, int length);

    // expat may deliver a few events after a stop (the end of an empty element); the handler
    // has failed the parse by then and hears nothing more.
    void StopWhenRefused(bool accepted);
    bool Feed(std::ifstream& in);
    void ReportReaderError();

    platform::ISaxEvents& events_;
    XML_Parser parser_ = nullptr;
    bool stopped_ = false;
};

void XMLCALL ExpatSaxReader::OnStart(void* self, const XML_Char* name,
                                     const XML_Char** attributes) {
    auto& reader = *static_cast<ExpatSaxReader*>(self);
    if (reader.stopped_) {
        return;
    }
    std::vector<platform::SaxAttribute> list;
    for (const XML_Char** at = attributes; at[0] != nullptr; at += 2) {
        list.push_back(platform::SaxAttribute{LocalName(at[0]), text::FromUtf8(at[1])});
    }
    reader.StopWhenRefused(reader.events_.StartElement(LocalName(name), list));
}

void XMLCALL ExpatSaxReader::OnEnd(void* self, const XML_Char* name) {
    auto& reader = *static_cast<ExpatSaxReader*>(self);
    if (reader.stopped_) {
        return;
    }
    reader.StopWhenRefused(reader.events_.EndElement(LocalName(name)));
}

void XMLCALL ExpatSaxReader::OnCharacters(void* self, const XML_Char* chunk, int length) {
    auto& reader = *static_cast<ExpatSaxReader*>(self);
    if (reader.stopped_) {
        return;
    }
    reader.events_.Characters(text::FromUtf8(std::string_view(chunk, length)));
}

void ExpatSaxReader::StopWhenRefused(bool accepted) {
    if (!accepted) {
        stopped_ = true;
        XML_StopParser(parser_, XML_FALSE);
    }
}

bool ExpatSaxReader::ParseFile(std::u16string_view windowsPath) {
    const std::filesystem::path host = HostPathOf(windowsPath);
    std::error_code error;
    if (host.empty() || !std::filesystem::is_regular_file(host, error)) {
        return false;
    }
    std::ifstream in(host, std::ios::binary);
    if (!in) {
        return false;
    }
    ParserHandle parser(XML_ParserCreateNS(nullptr, kNamespaceSeparator));
    if (!parser) {
        return false;
    }
    parser_ = parser.get();
    stopped_ = false;
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &OnStart, &OnEnd);
    XML_SetCharacterDataHandler(parser_, &OnCharacters);
    const bool succeeded = Feed(in);
    parser_ = nullptr;
    return succeeded;
}

bool ExpatSaxReader::Feed(std::ifstream& in) {
    std::vector<char> buffer(kReadChunkBytes);
    for (;;) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.bad()) {
            return false;
        }
        const auto length = static_cast<int>(in.gcount());
        const bool last = in.eof();
        if (XML_Parse(parser_, buffer.data(), length, last ? XML_TRUE : XML_FALSE) ==
            XML_STATUS_ERROR) {
            if (XML_GetErrorCode(parser_) != XML_ERROR_ABORTED) {
                ReportReaderError();
            }
            return false;
        }
        if (last) {
            return true;
        }
    }
}

// The reader's own text ends in a line break, as the system reader's texts do, so that the
// position reads on a line of its own. expat counts columns from 0.
void ExpatSaxReader::ReportReaderError() {
    const std::string message = XML_ErrorString(XML_GetErrorCode(parser_));
    platform::SaxLocation location;
    location.line = static_cast<int32_t>(XML_GetCurrentLineNumber(parser_));
    location.column = static_cast<int32_t>(XML_GetCurrentColumnNumber(parser_)) + 1;
    events_.FatalError(text::FromUtf8(message) + u"\n", location);
}

}  // namespace

platform::SaxReaderCreation ExpatSaxReaderFactory::CreateReader(platform::ISaxEvents& events) {
    platform::SaxReaderCreation creation;
    creation.status = platform::SaxReaderStatus::Created;
    creation.reader = std::make_unique<ExpatSaxReader>(events);
    return creation;
}

}  // namespace posix_layer
