// win32 layer: the SAX reader over MSXML.
#pragma once

#include "platform/sax_reader.h"

namespace win32_layer {

// Readers made from MSXML's SAXXMLReader on the calling thread, whose COM apartment must be
// initialised. MSXML's callbacks are passed on to the events as they arrive.
class MsxmlSaxReaderFactory : public platform::ISaxReaderFactory {
  public:
    platform::SaxReaderCreation CreateReader(platform::ISaxEvents& events) override;
};

}  // namespace win32_layer
