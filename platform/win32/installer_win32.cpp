// win32 layer: platform::IInstaller. MsiEnumRelatedProductsW, MsiGetProductInfoW and
// SHGetFolderPathW(CSIDL_PROGRAM_FILES).
#include "platform/win32/installer_win32.h"

#include <windows.h>
// msi.h and shlobj.h need the declarations of windows.h first.
#include <msi.h>
#include <shlobj.h>

namespace win32_layer {

namespace {

constexpr DWORD kGuidChars = 39;  // "{...}" and the terminator
constexpr DWORD kPropertyChars = 260;

// Windows' wchar_t is 16-bit UTF-16, so the char16_t data passes as it is. The pointer lives only
// as long as `s`, so callers first copy each view into a named string, which also supplies the
// terminator the API needs.
const wchar_t* Wide(const std::u16string& s) {
    return reinterpret_cast<const wchar_t*>(s.c_str());
}

}  // namespace

// Index 0 asks for the first product that carries the upgrade code. Any result other than
// ERROR_SUCCESS, such as ERROR_NO_MORE_ITEMS when none is installed, gives nullopt.
std::optional<std::u16string> Win32Installer::FirstRelatedProduct(std::u16string_view upgradeCode) {
    const std::u16string code(upgradeCode);
    wchar_t product[kGuidChars] = {};
    if (MsiEnumRelatedProductsW(Wide(code), 0, 0, product) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::u16string(reinterpret_cast<const char16_t*>(product));
}

std::optional<std::u16string> Win32Installer::ProductProperty(std::u16string_view productCode,
                                                              std::u16string_view property) {
    const std::u16string product(productCode);
    const std::u16string name(property);
    wchar_t value[kPropertyChars] = {};
    // `length` goes in as the buffer size in characters. A value that does not fit with its
    // terminator fails the call, so the caller gets nullopt, never a cut value.
    DWORD length = kPropertyChars;
    if (MsiGetProductInfoW(Wide(product), Wide(name), value, &length) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::u16string(reinterpret_cast<const char16_t*>(value));
}

// A failed HRESULT gives "", so callers see an empty folder, not an error code.
std::u16string Win32Installer::ProgramFilesFolder() {
    wchar_t folder[MAX_PATH] = {};
    if (FAILED(
            SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, folder))) {
        return {};
    }
    return std::u16string(reinterpret_cast<const char16_t*>(folder));
}

}  // namespace win32_layer
