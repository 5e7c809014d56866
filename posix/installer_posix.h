// posix layer: platform::IInstaller over the machine description's "installedProducts".
#pragma once

#include "machine/machine.h"
#include "platform/installer.h"

namespace posix_layer {

using hv_machine::Machine;

class PosixInstaller : public platform::IInstaller {
  public:
    explicit PosixInstaller(const Machine& machine) : machine_(machine) {}

    std::optional<std::u16string> FirstRelatedProduct(std::u16string_view upgradeCode) override;
    std::optional<std::u16string> ProductProperty(std::u16string_view productCode,
                                                  std::u16string_view property) override;
    // "programFilesFolder" of the description, "C:\Program Files" when absent; null fails.
    std::u16string ProgramFilesFolder() override;

  private:
    const Machine& machine_;
};

}  // namespace posix_layer
