// posix layer: platform::IInstaller. What Windows Installer knows is the machine description's
// "installedProducts" list (docs/host-machine.md), read afresh on every query.
#include "posix/installer_posix.h"

#include <cctype>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "machine/description.h"

namespace posix_layer {

namespace {

// Characters of the caller's property buffer, terminator included, so a value of 260 characters or
// more is refused.
constexpr size_t kPropertyBufferChars = 260;
constexpr std::u16string_view kDefaultProgramFiles = u"C:\\Program Files";

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": anything else is an invalid parameter to the
// installer, which finds no product for it.
bool IsRegistryGuid(std::u16string_view s) {
    if (s.size() != 38 || s.front() != u'{' || s.back() != u'}') {
        return false;
    }
    // Positions 1 to 36 lie between the braces; positions 9, 14, 19 and 24 must be dashes, which
    // leaves groups of 8, 4, 4, 4 and 12 hex digits.
    for (size_t i = 1; i < 37; ++i) {
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        const char16_t c = s[i];
        // The c < 128 test keeps a UTF-16 unit above ASCII away from isxdigit, whose argument must
        // fit an unsigned char.
        const bool hex = c < 128 && std::isxdigit(static_cast<unsigned char>(c));
        if (dash ? c != u'-' : !hex) {
            return false;
        }
    }
    return true;
}

// The comparison ignores case for ASCII letters only, so "{abcd...}" matches "{ABCD...}"; a value
// that is not a string never matches.
bool SameGuid(const nlohmann::json& value, std::u16string_view guid) {
    return value.is_string() &&
           text::EqualsIgnoreAsciiCase(text::FromUtf8(value.get<std::string>()), guid);
}

// "VersionString" is the field "versionString", "InstallLocation" is "installLocation".
std::string FieldOfProperty(std::u16string_view property) {
    std::string field = text::ToUtf8(property);
    if (!field.empty()) {
        // Only the first character is lowered and the rest keeps its case; an empty property stays
        // empty.
        field[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(field[0])));
    }
    return field;
}

nlohmann::json ProductList(const nlohmann::json& description) {
    // A description whose "installedProducts" is not an array yields an empty list, so both
    // queries then find no product.
    const nlohmann::json& products = hv_machine::At(description, "installedProducts");
    return products.is_array() ? products : nlohmann::json::array();
}

}  // namespace

std::optional<std::u16string> PosixInstaller::FirstRelatedProduct(std::u16string_view upgradeCode) {
    if (!IsRegistryGuid(upgradeCode)) {
        return std::nullopt;
    }
    // Products are tried in list order: the first one whose upgrade code matches and whose product
    // code is a well-formed GUID is returned, and a match with a malformed product code is
    // skipped.
    const nlohmann::json products = ProductList(machine_.Description());
    for (const auto& product : products) {
        if (!product.is_object() ||
            !SameGuid(hv_machine::At(product, "upgradeCode"), upgradeCode)) {
            continue;
        }
        const auto& code = hv_machine::At(product, "productCode");
        if (code.is_string() && IsRegistryGuid(text::FromUtf8(code.get<std::string>()))) {
            return text::FromUtf8(code.get<std::string>());
        }
    }
    return std::nullopt;
}

std::optional<std::u16string> PosixInstaller::ProductProperty(std::u16string_view productCode,
                                                              std::u16string_view property) {
    const nlohmann::json products = ProductList(machine_.Description());
    if (!IsRegistryGuid(productCode)) {
        return std::nullopt;
    }
    const std::string field = FieldOfProperty(property);
    // Only the first product with this code is consulted: when its field is missing or not a
    // string, the result is nullopt even if a later duplicate has it.
    for (const auto& product : products) {
        if (!product.is_object() ||
            !SameGuid(hv_machine::At(product, "productCode"), productCode)) {
            continue;
        }
        const auto& value = hv_machine::At(product, field);
        if (!value.is_string()) {
            return std::nullopt;
        }
        std::u16string text = text::FromUtf8(value.get<std::string>());
        // The caller's buffer holds 259 characters and the terminator; longer values fail.
        if (text.size() >= kPropertyBufferChars) {
            return std::nullopt;
        }
        return text;
    }
    return std::nullopt;
}

std::u16string PosixInstaller::ProgramFilesFolder() {
    const auto& description = machine_.Description();
    // Only an absent key falls back to the default; a key that is present, whatever its value,
    // goes to hv_machine::String.
    if (!description.is_object() || !description.contains("programFilesFolder")) {
        return std::u16string(kDefaultProgramFiles);
    }
    return text::FromUtf8(hv_machine::String(description, "programFilesFolder"));
}

}  // namespace posix_layer
