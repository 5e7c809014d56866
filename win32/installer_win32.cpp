// win32 layer: platform::IInstaller. MsiEnumRelatedProductsW, MsiGetProductInfoW and
// SHGetFolderPathW(CSIDL_PROGRAM_FILES).
#include "win32/installer_win32.h"
#include "win32/wide_text.h"

#include <windows.h>
// msi.h and shlobj.h need the declarations of windows.h first.
#include <msi.h>
#include <shlobj.h>

namespace win32_layer {

namespace {

// A braced GUID is 38 characters; with the terminator it fills 39, the buffer size
// MsiEnumRelatedProductsW requires.
constexpr DWORD kGuidChars = 39;  // "{...}" and the terminator
constexpr DWORD kPropertyChars = 260;

}  // namespace

std::optional<std::u16string> Win32Installer::FirstRelatedProduct(std::u16string_view upgradeCode) {
    const std::u16string code(upgradeCode);
    wchar_t product[kGuidChars] = {};
    // Index 0 asks only for the first related product; any status other than success, including no
    // products at all, gives nullopt.
    if (MsiEnumRelatedProductsW(WideText(code).get(), 0, 0, product) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return FromWide(product);
}

std::optional<std::u16string> Win32Installer::ProductProperty(std::u16string_view productCode,
                                                              std::u16string_view property) {
    const std::u16string product(productCode);
    const std::u16string name(property);
    wchar_t value[kPropertyChars] = {};
    // The length is counted in characters; a property of 260 characters or more does not fit, the
    // call fails and the result is nullopt.
    DWORD length = kPropertyChars;
    if (MsiGetProductInfoW(WideText(product).get(), WideText(name).get(), value, &length) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return FromWide(value);
}

std::u16string Win32Installer::ProgramFilesFolder() {
    wchar_t folder[MAX_PATH] = {};
    // A failure gives an empty string rather than nullopt, so callers must test for empty.
    if (FAILED(
            SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, folder))) {
        return {};
    }
    return FromWide(folder);
}

}  // namespace win32_layer
