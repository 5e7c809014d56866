// The base of element handlers: a handler overrides both operations to hear about each element.
// Either may throw ProgramException to stop the parse.
#pragma once

#include <string>

#include "common/xml/xml_attribute.h"

class XmlParser;

class XmlContentHandler {
  public:
    virtual ~XmlContentHandler() = default;
    // `name` is the element's local name; `attributes` are valid only during the call.
    virtual void StartElement(const std::u16string& name, const XmlAttributeList& attributes,
                              XmlParser& parser);
    // `text` is the character data standing directly in the element, untrimmed, without the text
    // of its child elements.
    virtual void EndElement(const std::u16string& name, const std::u16string& text,
                            XmlParser& parser);
};
