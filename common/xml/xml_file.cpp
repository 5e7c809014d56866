/*
 * Loads a file by handing its path and handler to the owned parser.
 */
#include "common/xml/xml_file.h"

void XmlFile::Load(const std::u16string& path, XmlContentHandler* handler) {
    parser_.ParseUrl(path, handler);
}
