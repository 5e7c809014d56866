// posix layer: platform::ICredentialStore over the machine root.
//
//   <root>/registry/HKCU/<key>/<subkey>/<value>   one file per value, its bytes the value's data
//   <root>/dpapi/<user>.key                       the user's 32-byte protection key (0600)
//
// Key and value names become file names through EncodeRegistryName, so no name (a drive serial
// is outside input) can leave its key's folder. Protected blobs are AES-256-GCM under the user's
// key with a random nonce: a blob that was changed, or made for another user, does not decrypt.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "machine/machine.h"
#include "platform/credentials.h"

namespace posix_layer {

using hv_machine::Machine;

// A registry key or value name as one file name: letters, digits and " -_.+,=(){}[]~!" stay,
// every other byte of the UTF-8 form becomes %XX (upper-case hex), a name made only of dots has
// all of them encoded, and the empty name (a key's default value) is "@".
std::string EncodeRegistryName(std::u16string_view name);

class PosixCredentialStore final : public platform::ICredentialStore {
  public:
    // The session's logon user ("user" of its session entry or of machine.json, else the Unix
    // user). A session listed in "sessions" keeps its user's HKCU in registry/HKU/<user>/, a
    // machine without that table in registry/HKCU/.
    explicit PosixCredentialStore(Machine& machine);
    // A named user's store (tests: another user's blobs must not decrypt).
    PosixCredentialStore(Machine& machine, std::string user);

    platform::ValueRead ReadUserValue(std::u16string_view subKey, std::u16string_view valueName,
                                      size_t maxBytes) override;
    uint32_t WriteUserValue(std::u16string_view subKey, std::u16string_view valueName,
                            const uint8_t* data, size_t size) override;
    uint32_t DeleteUserValue(std::u16string_view subKey, std::u16string_view valueName) override;
    std::optional<platform::SecretBytes> Unprotect(const uint8_t* blob, size_t size) override;
    std::optional<std::vector<uint8_t>> Protect(const uint8_t* plaintext, size_t size) override;

    // Host paths, for tests and the documentation's examples.
    std::filesystem::path UserValuePath(std::u16string_view subKey,
                                        std::u16string_view valueName) const;
    std::filesystem::path KeyFilePath() const;

  private:
    std::optional<platform::SecretBytes> LoadKey(bool createIfMissing);

    Machine& machine_;
    std::string user_;
    std::filesystem::path hive_;  // the user's HKCU
};

}  // namespace posix_layer
