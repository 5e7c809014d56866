// The XML tests on Windows: MSXML's reader in a COM apartment of the test's own; a scratch file
// is reached by its Unix path as the Z: drive under Wine.
#pragma once

#include <objbase.h>

#include <filesystem>
#include <string>

#include "support/wine_path.h"
#include "win32/sax_reader_msxml.h"

namespace xml_test {

class SaxLayer {
  public:
    explicit SaxLayer(const std::filesystem::path&) {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    }
    ~SaxLayer() { CoUninitialize(); }
    SaxLayer(const SaxLayer&) = delete;
    SaxLayer& operator=(const SaxLayer&) = delete;

    platform::ISaxReaderFactory* Factory() { return &factory_; }
    std::u16string WindowsPath(const std::filesystem::path& host) const {
        return test_support::WinePath(host);
    }

  private:
    win32_layer::MsxmlSaxReaderFactory factory_;
};

}  // namespace xml_test
