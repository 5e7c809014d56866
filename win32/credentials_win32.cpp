// win32 layer: platform::ICredentialStore — HKEY_CURRENT_USER through SHGetValueW, SHSetValueW
// and SHDeleteValueW; protection through CryptProtectData/CryptUnprotectData for the current
// user, without entropy and never with a prompt.
#include "win32/credentials_win32.h"
#include "win32/wide_text.h"

#include <windows.h>

#include <dpapi.h>
#include <shlwapi.h>

#include <string>

namespace win32_layer {
namespace {

// Frees what CryptProtectData/CryptUnprotectData returned, wiping it first when it is a secret.
class LocalBlob {
  public:
    LocalBlob() = default;
    LocalBlob(const LocalBlob&) = delete;
    LocalBlob& operator=(const LocalBlob&) = delete;
    ~LocalBlob() {
        if (blob.pbData != nullptr) {
            SecureZeroMemory(blob.pbData, blob.cbData);
            LocalFree(blob.pbData);
        }
    }
    DATA_BLOB blob{};
};

class Win32CredentialStore final : public platform::ICredentialStore {
  public:
    platform::ValueRead ReadUserValue(std::u16string_view subKey, std::u16string_view valueName,
                                      size_t maxBytes) override {
        platform::ValueRead result;
        platform::SecretBytes buffer(maxBytes);
        DWORD type = 0;
        DWORD size = static_cast<DWORD>(maxBytes);
        const LSTATUS status = SHGetValueW(HKEY_CURRENT_USER, WideText(subKey).get(),
                                           WideText(valueName).get(), &type, buffer.data(), &size);
        switch (status) {
            case ERROR_SUCCESS:
                buffer.Truncate(size);
                result.status = platform::ValueReadStatus::Ok;
                result.data = std::move(buffer);
                break;
            case ERROR_FILE_NOT_FOUND:
                result.status = platform::ValueReadStatus::NotFound;
                break;
            case ERROR_MORE_DATA:
                result.status = platform::ValueReadStatus::TooLarge;
                break;
            default:
                result.status = platform::ValueReadStatus::Failed;
                break;
        }
        return result;
    }

    uint32_t WriteUserValue(std::u16string_view subKey, std::u16string_view valueName,
                            const uint8_t* data, size_t size) override {
        return static_cast<uint32_t>(SHSetValueW(HKEY_CURRENT_USER, WideText(subKey).get(),
                                                 WideText(valueName).get(), REG_BINARY, data,
                                                 static_cast<DWORD>(size)));
    }

    uint32_t DeleteUserValue(std::u16string_view subKey, std::u16string_view valueName) override {
        return static_cast<uint32_t>(
            SHDeleteValueW(HKEY_CURRENT_USER, WideText(subKey).get(), WideText(valueName).get()));
    }

    std::optional<platform::SecretBytes> Unprotect(const uint8_t* blob, size_t size) override {
        DATA_BLOB in{static_cast<DWORD>(size), const_cast<BYTE*>(blob)};
        LocalBlob out;
        if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                                &out.blob)) {
            return std::nullopt;
        }
        return platform::SecretBytes(out.blob.pbData, out.blob.cbData);
    }

    std::optional<std::vector<uint8_t>> Protect(const uint8_t* plaintext, size_t size) override {
        DATA_BLOB in{static_cast<DWORD>(size), const_cast<BYTE*>(plaintext)};
        LocalBlob out;
        if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                              &out.blob)) {
            return std::nullopt;
        }
        return std::vector<uint8_t>(out.blob.pbData, out.blob.pbData + out.blob.cbData);
    }
};

}  // namespace

std::unique_ptr<platform::ICredentialStore> MakeCredentialStore() {
    return std::make_unique<Win32CredentialStore>();
}

}  // namespace win32_layer
