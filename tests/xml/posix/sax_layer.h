// The XML tests on posix: the expat reader, over a machine root in the scratch folder whose
// drives reach the scratch files by their Windows paths.
#pragma once

#include <filesystem>
#include <string>

#include "machine/machine.h"
#include "posix/sax_reader_expat.h"

namespace xml_test {

class SaxLayer {
  public:
    explicit SaxLayer(const std::filesystem::path& scratch) : machine_(scratch / "machine") {
        hv_machine::Machine::SetCurrent(&machine_);
    }
    ~SaxLayer() { hv_machine::Machine::SetCurrent(nullptr); }
    SaxLayer(const SaxLayer&) = delete;
    SaxLayer& operator=(const SaxLayer&) = delete;

    platform::ISaxReaderFactory* Factory() { return &factory_; }
    hv_machine::Machine& Machine() { return machine_; }
    std::u16string WindowsPath(const std::filesystem::path& host) const {
        return machine_.ToWindowsPath(host);
    }

  private:
    hv_machine::Machine machine_;
    posix_layer::ExpatSaxReaderFactory factory_;
};

}  // namespace xml_test
