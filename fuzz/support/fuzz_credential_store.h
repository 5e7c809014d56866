// The user's remembered passwords for the fuzz targets: registry reads and "decryption" answer
// from the fuzz input, and what was asked is kept for the checks.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_require.h"
#include "platform/credentials.h"
#include "service/saved_password_unlock.h"

namespace fuzz_support {

// The user's remembered passwords, answering from the fuzz input; "decryption" hands back the
// blob itself, or a fresh plaintext of any length, or fails.
class FuzzCredentialStore : public platform::ICredentialStore {
  public:
    explicit FuzzCredentialStore(FuzzedDataProvider& input) : input_(input) {}

    int reads = 0;
    std::u16string readName;
    platform::ValueReadStatus readStatus = platform::ValueReadStatus::Failed;
    int unprotects = 0;
    std::optional<std::vector<uint8_t>> plaintext;
    std::vector<std::u16string> deleted;

    platform::ValueRead ReadUserValue(std::u16string_view subKey, std::u16string_view valueName,
                                      size_t maxBytes) override {
        ++reads;
        FUZZ_REQUIRE(subKey == saved_password::kCredentialsKey);
        readName = valueName;
        constexpr platform::ValueReadStatus kStatuses[] = {
            platform::ValueReadStatus::Ok, platform::ValueReadStatus::Ok,
            platform::ValueReadStatus::NotFound, platform::ValueReadStatus::TooLarge,
            platform::ValueReadStatus::Failed};
        platform::ValueRead read;
        read.status = readStatus = input_.PickValueInArray(kStatuses);
        if (read.status == platform::ValueReadStatus::Ok) {
            std::vector<uint8_t> bytes =
                input_.ConsumeBytes<uint8_t>(input_.ConsumeIntegralInRange<size_t>(0, maxBytes));
            read.data = platform::SecretBytes(bytes.data(), bytes.size());
        }
        return read;
    }
    uint32_t WriteUserValue(std::u16string_view, std::u16string_view, const uint8_t*,
                            size_t) override {
        std::abort();  // the agent never stores a password
    }
    uint32_t DeleteUserValue(std::u16string_view subKey, std::u16string_view valueName) override {
        FUZZ_REQUIRE(subKey == saved_password::kCredentialsKey);
        deleted.emplace_back(valueName);
        return 0;
    }
    std::optional<platform::SecretBytes> Unprotect(const uint8_t* blob, size_t size) override {
        ++unprotects;
        switch (input_.ConsumeIntegralInRange(0, 2)) {
            case 0:
                return std::nullopt;
            case 1:
                plaintext.emplace(blob, blob + size);
                break;
            default:  // longer than any remembered password can be
                plaintext = input_.ConsumeBytes<uint8_t>(input_.ConsumeIntegralInRange(0, 2200));
        }
        return platform::SecretBytes(plaintext->data(), plaintext->size());
    }
    std::optional<std::vector<uint8_t>> Protect(const uint8_t*, size_t) override { std::abort(); }

  private:
    FuzzedDataProvider& input_;
};

}  // namespace fuzz_support
