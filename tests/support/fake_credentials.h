// Test support: the user's registry and the data-protection API, in memory
// (platform::ICredentialStore). "Protection" is a marker in front of the plaintext: a value
// without it does not decrypt. Every call is counted and the keys asked are kept.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/credentials.h"

namespace test_support {

class FakeCredentialStore : public platform::ICredentialStore {
  public:
    static constexpr char kMarker[] = "PROTECTED:";

    std::map<std::u16string, std::vector<uint8_t>> values;  // value name -> data, one key only
    std::vector<std::u16string> subKeys;                    // the key of every read and delete
    int reads = 0;
    int writes = 0;
    int unprotects = 0;
    int deletes = 0;

    // Stores `plaintext` protected, as the user's remembered password for `valueName`.
    void Remember(const std::u16string& valueName, const std::vector<uint8_t>& plaintext) {
        values[valueName] = *Protect(plaintext.data(), plaintext.size());
    }

    platform::ValueRead ReadUserValue(std::u16string_view subKey, std::u16string_view valueName,
                                      size_t maxBytes) override {
        ++reads;
        subKeys.emplace_back(subKey);
        platform::ValueRead result;
        auto found = values.find(std::u16string(valueName));
        if (found == values.end()) {
            result.status = platform::ValueReadStatus::NotFound;
        } else if (found->second.size() > maxBytes) {
            result.status = platform::ValueReadStatus::TooLarge;
        } else {
            result.status = platform::ValueReadStatus::Ok;
            result.data = platform::SecretBytes(found->second.data(), found->second.size());
        }
        return result;
    }
    uint32_t WriteUserValue(std::u16string_view, std::u16string_view valueName, const uint8_t* data,
                            size_t size) override {
        ++writes;
        values[std::u16string(valueName)].assign(data, data + size);
        return 0;
    }
    uint32_t DeleteUserValue(std::u16string_view subKey, std::u16string_view valueName) override {
        ++deletes;
        subKeys.emplace_back(subKey);
        return values.erase(std::u16string(valueName)) == 1 ? 0 : 2;
    }
    std::optional<platform::SecretBytes> Unprotect(const uint8_t* blob, size_t size) override {
        ++unprotects;
        const size_t marker = sizeof kMarker - 1;
        if (size < marker || std::memcmp(blob, kMarker, marker) != 0)
            return std::nullopt;
        return platform::SecretBytes(blob + marker, size - marker);
    }
    std::optional<std::vector<uint8_t>> Protect(const uint8_t* plaintext, size_t size) override {
        std::vector<uint8_t> blob(kMarker, kMarker + sizeof kMarker - 1);
        blob.insert(blob.end(), plaintext, plaintext + size);
        return blob;
    }
};

}  // namespace test_support
