// Windows Installer as the installed-app scan reads it, and the Program Files folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

class IInstaller {
  public:
    virtual ~IInstaller() = default;

    // The product code (registry GUID form) of the first product related to the upgrade code;
    // nullopt when there is none or the query fails (an upgrade code that is not a GUID fails).
    virtual std::optional<std::u16string> FirstRelatedProduct(std::u16string_view upgradeCode) = 0;

    // A product property such as "VersionString" or "InstallLocation", read into a buffer of
    // 260 characters; nullopt when the query fails (no such product, no such property, or a
    // value too long for the buffer).
    virtual std::optional<std::u16string> ProductProperty(std::u16string_view productCode,
                                                          std::u16string_view property) = 0;

    // SHGetFolderPathW(CSIDL_PROGRAM_FILES); "" when it fails.
    virtual std::u16string ProgramFilesFolder() = 0;
};

}  // namespace platform
