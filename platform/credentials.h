// The user's remembered drive passwords: registry values under HKEY_CURRENT_USER, protected for
// the current user (the data-protection API on Windows, authenticated encryption with a per-user
// key in the posix layer). The agent reads, decrypts and deletes them; the protect-password tool
// stores them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/secure_wipe.h"

namespace platform {

// Bytes that hold a secret (a decrypted password): wiped when they go away. Move-only, and
// sized once, so no stale copy is left behind by a reallocation.
class SecretBytes {
  public:
    SecretBytes() = default;
    explicit SecretBytes(size_t size) : bytes_(size) {}
    SecretBytes(const uint8_t* data, size_t size) : bytes_(data, data + size) {}
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
        other.bytes_.clear();
    }
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            Wipe();
            bytes_ = std::move(other.bytes_);
            other.bytes_.clear();
        }
        return *this;
    }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { Wipe(); }

    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }
    // Shortens the secret, wiping the bytes that are dropped.
    void Truncate(size_t size) {
        if (size >= bytes_.size())
            return;
        SecureWipe(bytes_.data() + size, bytes_.size() - size);
        bytes_.resize(size);
    }

  private:
    void Wipe() { SecureWipe(bytes_.data(), bytes_.size()); }
    std::vector<uint8_t> bytes_;
};

enum class ValueReadStatus {
    Ok,
    NotFound,  // the key or the value does not exist
    TooLarge,  // the value holds more than the caller's limit (ERROR_MORE_DATA); nothing returned
    Failed,    // any other failure
};

struct ValueRead {
    ValueReadStatus status = ValueReadStatus::Failed;
    SecretBytes data;  // only with Ok: the value's bytes, at most the limit
};

class ICredentialStore {
  public:
    virtual ~ICredentialStore() = default;

    // SHGetValueW(HKEY_CURRENT_USER, subKey, valueName) with a buffer of maxBytes. The value's
    // registry type is not examined. The subkey is a backslash-separated path such as
    // "Software\\Halvorn\\HV Zaduvezur\\Credentials\\".
    virtual ValueRead ReadUserValue(std::u16string_view subKey, std::u16string_view valueName,
                                    size_t maxBytes) = 0;
    // SHSetValueW(REG_BINARY), creating the key; a Windows error number, 0 on success.
    virtual uint32_t WriteUserValue(std::u16string_view subKey, std::u16string_view valueName,
                                    const uint8_t* data, size_t size) = 0;
    // SHDeleteValueW; a Windows error number: 0 on success, 2 when the value does not exist.
    virtual uint32_t DeleteUserValue(std::u16string_view subKey, std::u16string_view valueName) = 0;

    // CryptUnprotectData for the current user, no entropy, no prompt: the plaintext, or nullopt
    // when the blob is not one of this user's (tampered, foreign, or not a blob at all).
    virtual std::optional<SecretBytes> Unprotect(const uint8_t* blob, size_t size) = 0;
    // CryptProtectData for the current user, no entropy, no prompt; nullopt on failure.
    virtual std::optional<std::vector<uint8_t>> Protect(const uint8_t* plaintext, size_t size) = 0;
};

}  // namespace platform
