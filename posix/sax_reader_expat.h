// posix layer: the SAX reader over expat.
#pragma once

#include "platform/sax_reader.h"

namespace posix_layer {

// Readers that parse files of the current machine (Machine::Current()) with expat, with
// namespace processing so that xml:lang arrives with the local name "lang".
class ExpatSaxReaderFactory : public platform::ISaxReaderFactory {
  public:
    platform::SaxReaderCreation CreateReader(platform::ISaxEvents& events) override;
};

}  // namespace posix_layer
