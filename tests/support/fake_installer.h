// Test support: Windows Installer in memory. Products are found by upgrade code; a property that
// is not set fails its query, as a product without that property does.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/installer.h"

namespace test_support {

// Keeps two maps that work together: upgrade code to product code, and (product code, property
// name) to value. Install fills both, FirstRelatedProduct reads the first and counts each call,
// and ProductProperty reads the second. Remove drops only the upgrade-code entry, so a product's
// properties stay until SetProperty clears them.
class FakeInstaller : public platform::IInstaller {
  public:
    // The transparent comparator lets Remove and FirstRelatedProduct look up a string_view without
    // building a string.
    std::map<std::u16string, std::u16string, std::less<>> productByUpgradeCode;
    std::map<std::pair<std::u16string, std::u16string>, std::u16string> properties;
    std::u16string programFilesFolder = u"C:\\Program Files";
    int enumerations = 0;

    // Registers a product with its "VersionString" and "InstallLocation" (nullopt: not set).
    void Install(std::u16string_view upgradeCode, std::u16string productCode,
                 std::optional<std::u16string> version, std::optional<std::u16string> location) {
        // Installing again under the same upgrade code replaces its product code.
        productByUpgradeCode[std::u16string(upgradeCode)] = productCode;
        SetProperty(productCode, u"VersionString", std::move(version));
        SetProperty(productCode, u"InstallLocation", std::move(location));
    }
    void Remove(std::u16string_view upgradeCode) {
        if (auto it = productByUpgradeCode.find(upgradeCode); it != productByUpgradeCode.end()) {
            productByUpgradeCode.erase(it);
        }
    }
    void SetProperty(const std::u16string& productCode, const std::u16string& name,
                     std::optional<std::u16string> value) {
        // A nullopt erases the pair, so Install with nullopt clears a property set earlier.
        if (value) {
            properties[{productCode, name}] = std::move(*value);
        } else {
            properties.erase({productCode, name});
        }
    }

    std::optional<std::u16string> FirstRelatedProduct(std::u16string_view upgradeCode) override {
        // Counted whether or not a product is found.
        ++enumerations;
        auto it = productByUpgradeCode.find(upgradeCode);
        return it == productByUpgradeCode.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<std::u16string> ProductProperty(std::u16string_view productCode,
                                                  std::u16string_view property) override {
        // The pair key has no transparent comparator, so owning strings are built for the lookup.
        auto it = properties.find({std::u16string(productCode), std::u16string(property)});
        return it == properties.end() ? std::nullopt : std::optional(it->second);
    }
    std::u16string ProgramFilesFolder() override { return programFilesFolder; }
};

}  // namespace test_support
