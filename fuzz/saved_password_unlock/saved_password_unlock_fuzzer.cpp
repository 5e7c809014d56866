// The saved-password unlock over any encryption state, any block 1 and any remembered password:
// the key handed to the drive is the one an independent computation (OpenSSL's SHA-256) derives,
// the unlock parameter is bytes 6 and 7 of the state, a password that did not unlock is
// forgotten and one that did is kept, a count above a million is not attempted at all, and the
// drive's references are as they were (the unlock borrows the caller's).
#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/application_log.h"
#include "fuzz/support/fuzz_credential_store.h"
#include "fuzz/support/fuzz_drive.h"
#include "platform/credentials.h"
#include "platform/platform.h"
#include "service/saved_password_unlock.h"
#include "support/fake_clock.h"
#include "support/fake_filesystem.h"

namespace {

// ---- The derivation as the drive's own tool states it, computed with OpenSSL ----

struct Expected {
    std::u16string salt = u"KRZ.";
    int32_t iterations = 1000;
};

uint32_t LittleEndian32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

Expected HashParameters(const std::optional<std::vector<uint8_t>>& block) {
    Expected expected;
    if (!block || block->size() < 512)
        return expected;
    unsigned sum = 0;
    for (size_t i = 0; i < 512; ++i)
        sum += (*block)[i];
    if (LittleEndian32(block->data()) != 0x48560100 || sum % 256 != 0)
        return expected;
    expected.iterations = static_cast<int32_t>(LittleEndian32(block->data() + 8));
    expected.salt.clear();
    for (size_t i = 0; i < 4; ++i) {
        const char16_t unit =
            static_cast<char16_t>((*block)[12 + 2 * i] | (*block)[13 + 2 * i] << 8);
        if (unit == 0)
            break;
        expected.salt.push_back(unit);
    }
    return expected;
}

// UTF-16LE units up to the first zero unit, at most 1024 (an odd last byte is a unit's low half).
std::u16string PasswordOf(const std::vector<uint8_t>& plaintext) {
    std::u16string password;
    for (size_t i = 0; i < plaintext.size() && password.size() < 1024; i += 2) {
        const uint8_t high = i + 1 < plaintext.size() ? plaintext[i + 1] : 0;
        const char16_t unit = static_cast<char16_t>(plaintext[i] | high << 8);
        if (unit == 0)
            break;
        password.push_back(unit);
    }
    return password;
}

std::array<uint8_t, 64> UnlockKey(const Expected& parameters, const std::u16string& password) {
    const std::u16string message = (parameters.salt + password).substr(0, 511);
    std::vector<uint8_t> bytes;
    for (char16_t unit : message) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    std::array<uint8_t, 64> key{};
    SHA256(bytes.data(), bytes.size(), key.data());
    for (int32_t done = 1; done < parameters.iterations; ++done)
        SHA256(key.data(), 32, key.data());
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    fuzz_support::FuzzCredentialStore store(input);
    test_support::FakeClock clock;
    test_support::FakeFileSystem files;  // the log's
    platform::Platform layer;
    layer.credentials = &store;
    layer.clock = &clock;
    layer.files = &files;
    platform::Install(&layer);
    ApplicationLog::CreateInstance(u"C:\\ProgramData\\Logs", u"HVVazozAdivu.log");

    fuzz_support::FuzzDrive drive(input);
    UnlockWithSavedPassword(&drive);
    ApplicationLog::DeleteInstance();
    platform::Install(nullptr);
    FUZZ_REQUIRE(drive.references == 1);

    std::array<uint8_t, 48> state{};
    if (drive.encryptionState && drive.encryptionState->size() >= 48)
        std::copy_n(drive.encryptionState->begin(), 48, state.begin());
    if (state[3] != 1) {
        FUZZ_REQUIRE(store.reads == 0 && drive.unlockCalls == 0 && store.deleted.empty());
        return 0;
    }
    FUZZ_REQUIRE(store.reads == 1 && store.readName == drive.serial);
    const bool decrypted = store.readStatus != platform::ValueReadStatus::TooLarge &&
                           store.unprotects == 1 && store.plaintext.has_value();
    if (!decrypted) {
        FUZZ_REQUIRE(drive.unlockCalls == 0 && store.deleted.empty());
        return 0;
    }

    const Expected parameters = HashParameters(drive.block1);
    if (parameters.iterations > 1000000) {  // not attempted: the drive stays locked, kept
        FUZZ_REQUIRE(drive.unlockCalls == 0 && store.deleted.empty());
        return 0;
    }
    const std::array<uint8_t, 64> key = UnlockKey(parameters, PasswordOf(*store.plaintext));
    FUZZ_REQUIRE(drive.unlockCalls == 1);
    FUZZ_REQUIRE(drive.unlockKeyType == VT_UI1 && drive.unlockKeyLowerBound == 0);
    FUZZ_REQUIRE(drive.unlockKey.size() == 64 &&
                 std::equal(key.begin(), key.end(), drive.unlockKey.begin()));
    FUZZ_REQUIRE(drive.unlockParameter == (ULONG{state[6]} << 8 | state[7]));

    const bool unlocked = drive.lockAnswer.has_value() && *drive.lockAnswer == VARIANT_FALSE;
    if (unlocked)
        FUZZ_REQUIRE(store.deleted.empty());
    else
        FUZZ_REQUIRE(store.deleted.size() == 1 && store.deleted[0] == drive.serial);
    return 0;
}
