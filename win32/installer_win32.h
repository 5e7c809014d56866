// win32 layer: platform::IInstaller over Windows Installer and the shell's folder query.
#pragma once

#include "platform/installer.h"

namespace win32_layer {

class Win32Installer : public platform::IInstaller {
  public:
    std::optional<std::u16string> FirstRelatedProduct(std::u16string_view upgradeCode) override;
    std::optional<std::u16string> ProductProperty(std::u16string_view productCode,
                                                  std::u16string_view property) override;
    std::u16string ProgramFilesFolder() override;
};

}  // namespace win32_layer
