#include "common/xml/xml_content_handler.h"

#include "base/program_exception.h"

// A handler that does not override both operations is a programming error.
void XmlContentHandler::StartElement(const std::u16string&, const XmlAttributeList&, XmlParser&) {
    throw ProgramException::Assertion(u"XmlContentHandler", 34);
}

void XmlContentHandler::EndElement(const std::u16string&, const std::u16string&, XmlParser&) {
    throw ProgramException::Assertion(u"XmlContentHandler", 38);
}
