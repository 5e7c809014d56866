// win32 layer: platform::ICredentialStore — HKEY_CURRENT_USER through SHGetValueW, SHSetValueW
// and SHDeleteValueW; protection through CryptProtectData/CryptUnprotectData for the current
// user, without entropy and never with a prompt.
#include "win32/credentials_win32.h"
#include "win32/local_memory.h"
#include "win32/wide_text.h"

#include <windows.h>

#include <dpapi.h>
#include <shlwapi.h>

#include <string>
#include <utility>

namespace win32_layer {
namespace {

// What CryptProtectData/CryptUnprotectData returned, wiped before it is freed: it may be a
// secret. Owners move and never copy.
class LocalBlob {
  public:
    LocalBlob() = default;
    // Takes over the blob's buffer, which the owning LocalMemory later gives back with LocalFree;
    // the blob itself is copied and not kept.
    explicit LocalBlob(const DATA_BLOB& owned) { Reset(owned); }
    // The source is left empty with size 0, so its destructor has nothing to wipe or free.
    LocalBlob(LocalBlob&& other) noexcept
        : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}
    LocalBlob& operator=(LocalBlob&& other) noexcept {
        if (this != &other) {
            // The blob held before is wiped and freed first, so a secret replaced by assignment
            // does not linger in memory.
            Reset();
            data_ = std::move(other.data_);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    ~LocalBlob() { Reset(); }
    LocalBlob(const LocalBlob&) = delete;
    LocalBlob& operator=(const LocalBlob&) = delete;

    const BYTE* data() const { return data_.Get(); }
    size_t size() const { return size_; }
    // Wipes and frees the blob held and takes over `owned`.
    void Reset(const DATA_BLOB& owned = {}) {
        // size_ is always set together with the buffer in Reset, so the wipe covers exactly the
        // bytes the API returned.
        if (data_.Get() != nullptr)
            SecureZeroMemory(data_.Get(), size_);
        data_.Reset(owned.pbData);
        // A null pbData gives size 0 whatever cbData says; the default argument {} therefore just
        // empties the object.
        size_ = owned.pbData != nullptr ? owned.cbData : 0;
    }

  private:
    LocalMemory<BYTE> data_;
    DWORD size_ = 0;
};

class Win32CredentialStore final : public platform::ICredentialStore {
  public:
    platform::ValueRead ReadUserValue(std::u16string_view subKey, std::u16string_view valueName,
                                      size_t maxBytes) override {
        platform::ValueRead result;
        // The buffer is sized to the caller's bound; SHGetValueW fills at most that many bytes and
        // reports the real count back through `size`.
        platform::SecretBytes buffer(maxBytes);
        DWORD type = 0;
        DWORD size = static_cast<DWORD>(maxBytes);
        const LSTATUS status = SHGetValueW(HKEY_CURRENT_USER, WideText(subKey).get(),
                                           WideText(valueName).get(), &type, buffer.data(), &size);
        switch (status) {
            case ERROR_SUCCESS:
                // Cuts the buffer to the bytes actually stored: for example, maxBytes 256 and a
                // 40-byte value leave 40 bytes.
                buffer.Truncate(size);
                result.status = platform::ValueReadStatus::Ok;
                result.data = std::move(buffer);
                break;
            case ERROR_FILE_NOT_FOUND:
                result.status = platform::ValueReadStatus::NotFound;
                break;
            // The value is larger than maxBytes; result.data stays empty.
            case ERROR_MORE_DATA:
                result.status = platform::ValueReadStatus::TooLarge;
                break;
            // Any other Windows status maps to Failed; `type` is read but never checked, so a
            // value of any registry type comes back as raw bytes.
            default:
                result.status = platform::ValueReadStatus::Failed;
                break;
        }
        return result;
    }

    uint32_t WriteUserValue(std::u16string_view subKey, std::u16string_view valueName,
                            const uint8_t* data, size_t size) override {
        // Always stored as REG_BINARY; the Windows status passes through unchanged, 0 on success.
        return static_cast<uint32_t>(SHSetValueW(HKEY_CURRENT_USER, WideText(subKey).get(),
                                                 WideText(valueName).get(), REG_BINARY, data,
                                                 static_cast<DWORD>(size)));
    }

    uint32_t DeleteUserValue(std::u16string_view subKey, std::u16string_view valueName) override {
        return static_cast<uint32_t>(
            SHDeleteValueW(HKEY_CURRENT_USER, WideText(subKey).get(), WideText(valueName).get()));
    }

    std::optional<platform::SecretBytes> Unprotect(const uint8_t* blob, size_t size) override {
        // DATA_BLOB holds a non-const pointer; the API only reads its input, so the const_cast
        // does not lead to a write.
        DATA_BLOB in{static_cast<DWORD>(size), const_cast<BYTE*>(blob)};
        DATA_BLOB out{};
        // No description, entropy, reserved or prompt structure is passed;
        // CRYPTPROTECT_UI_FORBIDDEN makes the call fail rather than show any UI.
        if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                                &out)) {
            return std::nullopt;
        }
        // The API-allocated plaintext is owned here so that it is wiped and freed once it has been
        // copied into SecretBytes.
        const LocalBlob plaintext(out);
        return platform::SecretBytes(plaintext.data(), plaintext.size());
    }

    std::optional<std::vector<uint8_t>> Protect(const uint8_t* plaintext, size_t size) override {
        DATA_BLOB in{static_cast<DWORD>(size), const_cast<BYTE*>(plaintext)};
        DATA_BLOB out{};
        if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                              &out)) {
            return std::nullopt;
        }
        // The same owner frees the protected output after its bytes are copied into the returned
        // vector.
        const LocalBlob protectedBlob(out);
        return std::vector<uint8_t>(protectedBlob.data(),
                                    protectedBlob.data() + protectedBlob.size());
    }
};

}  // namespace

// The store keeps no state, so each call gives an independent object.
std::unique_ptr<platform::ICredentialStore> MakeCredentialStore() {
    return std::make_unique<Win32CredentialStore>();
}

}  // namespace win32_layer
