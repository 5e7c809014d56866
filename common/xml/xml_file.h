// The document object through which a file is loaded: it owns one parser.
#pragma once

#include <string>

#include "common/xml/xml_parser.h"

class XmlFile {
  public:
    XmlFile() = default;
    // Runs the parser over `path`, calling `handler` for every element; throws ProgramException
    // when the file cannot be read to its end.
    void Load(const std::u16string& path, XmlContentHandler* handler);

  private:
    XmlParser parser_;
};
