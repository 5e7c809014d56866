#include "service/saved_password_unlock.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <set>

#include "base/sha256.h"
#include "base/text.h"
#include "com/com_guards.h"
#include "com/drive_data_layout.h"
#include "com/safe_array_bytes.h"
#include "common/application_log.h"
#include "platform/credentials.h"
#include "platform/platform.h"

using platform::SecretBytes;

namespace saved_password {

void DeriveUnlockDigest(std::u16string_view salt, int32_t iterations, const char16_t* password,
                        size_t passwordUnits, uint8_t digest[32]) {
    uint8_t message[2 * (kMaxMessageUnits + 1)];
    size_t units = 0;
    auto append = [&](char16_t unit) {
        message[2 * units] = static_cast<uint8_t>(unit & 0xFF);
        message[2 * units + 1] = static_cast<uint8_t>(unit >> 8);
        ++units;
    };
    for (char16_t unit : salt.substr(0, kMaxMessageUnits))
        append(unit);
    // A password that does not fit beside the salt is cut rather than overrun the message.
    const size_t passwordTaken = std::min(passwordUnits, kMaxMessageUnits - units);
    for (size_t i = 0; i < passwordTaken; ++i)
        append(password[i]);

    ComputeSha256(message, uint64_t{units} * 16, digest);
    SecureWipe(message, sizeof message);
    if (iterations > 1)
        RehashSha256(digest, static_cast<uint64_t>(iterations - 1));
}

}  // namespace saved_password

namespace {

using namespace saved_password;

// The drive's password as UTF-16 code units, read up to its first zero unit (1024 at most).
class PasswordUnits {
  public:
    explicit PasswordUnits(const SecretBytes& plaintext) {
        const size_t available = std::min(plaintext.size() / 2 + plaintext.size() % 2, kCapacity);
        const uint8_t* bytes = plaintext.data();
        for (size_t i = 0; i < available; ++i) {
            const uint8_t low = bytes[2 * i];
            const uint8_t high = 2 * i + 1 < plaintext.size() ? bytes[2 * i + 1] : 0;
            const char16_t unit = static_cast<char16_t>(low | (high << 8));
            if (unit == 0)
                break;
            units_[length_++] = unit;
        }
    }
    PasswordUnits(const PasswordUnits&) = delete;
    PasswordUnits& operator=(const PasswordUnits&) = delete;
    ~PasswordUnits() { SecureWipe(units_.data(), sizeof units_); }

    const char16_t* data() const { return units_.data(); }
    size_t size() const { return length_; }

  private:
    static constexpr size_t kCapacity = 1024;
    std::array<char16_t, kCapacity> units_{};
    size_t length_ = 0;
};

// The serial names the registry value. The call's result is not examined: a failed call leaves
// the text the service gave, empty at worst.
std::u16string ReadSerial(IDrive* device) {
    BstrOut serial;
    device->GetSerialNumber(serial.Out());
    return serial.Text();
}

// The drive's encryption state; not locked when the query fails or returns fewer than 48 bytes.
drive_data::EncryptionState ReadEncryptionState(IDrive* device) {
    std::array<uint8_t, drive_data::kEncryptionStateBytes> state{};
    SafeArrayOut array;
    if (FAILED(device->GetEncryptionState(array.Out())) || !CopyArrayBytes(array.get(), state))
        return drive_data::EncryptionState{};
    return drive_data::ParseEncryptionState(state);
}

// The drive's hash parameters; the defaults when block 1 cannot be read or is not valid.
drive_data::PasswordHashParameters ReadHashParameters(IDrive* device) {
    std::array<uint8_t, drive_data::kBlock1Bytes> block{};
    SafeArrayOut array;
    if (FAILED(device->ReadDriveBlock(1, array.Out())) || !CopyArrayBytes(array.get(), block))
        return drive_data::PasswordHashParameters{};
    return drive_data::ParseBlock1(block);
}

// The registry value decrypted. A missing or unreadable value leaves the buffer zero, which does
// not decrypt. A value larger than the buffer is not read at all (the read leaves nothing
// defined), so it is neither decrypted nor deleted.
std::optional<SecretBytes> DecryptRememberedPassword(platform::ICredentialStore& store,
                                                     std::u16string_view serial) {
    platform::ValueRead value = store.ReadUserValue(kCredentialsKey, serial, kMaxRegistryBytes);
    if (value.status == platform::ValueReadStatus::TooLarge)
        return std::nullopt;
    SecretBytes buffer = value.status == platform::ValueReadStatus::Ok
                             ? std::move(value.data)
                             : SecretBytes(kMaxRegistryBytes);
    return store.Unprotect(buffer.data(), buffer.size());
}

// Hands the key to the service as a VT_UI1 array of 64; false when the array could not be made
// (then no unlock was attempted).
bool CallUnlock(IDrive* device, const uint8_t (&key)[kUnlockKeyBytes], ULONG parameter) {
    SafeArrayOut array(SafeArrayCreateVector(VT_UI1, 0, kUnlockKeyBytes));
    if (array.get() == nullptr)
        return false;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array.get(), &data)))
        return false;
    std::memcpy(data, key, kUnlockKeyBytes);
    SafeArrayUnaccessData(array.get());

    device->Unlock(array.get(), parameter);

    if (SUCCEEDED(SafeArrayAccessData(array.get(), &data))) {
        SecureWipe(data, kUnlockKeyBytes);
        SafeArrayUnaccessData(array.get());
    }
    return true;
}

// Logs, once per drive and run, that its iteration count is beyond what the agent attempts.
void ReportIterationsOverBound(const std::u16string& serial, int32_t iterations) {
    static std::set<std::u16string> reported;
    if (!reported.insert(serial).second)
        return;
    ApplicationLog::Write(u"UnlockWithSavedPassword: drive " + serial + u" asks for " +
                          text::Decimal(iterations) + u" iterations, more than " +
                          text::Decimal(kMaxIterations) + u"; not unlocked");
}

bool StillLocked(IDrive* device) {
    VARIANT_BOOL locked = VARIANT_TRUE;
    device->IsLocked(&locked);
    return locked != VARIANT_FALSE;
}

}  // namespace

void UnlockWithSavedPassword(IDrive* device) {
    if (device == nullptr)
        return;

    const std::u16string serial = ReadSerial(device);
    const drive_data::EncryptionState state = ReadEncryptionState(device);
    if (!state.Locked())
        return;

    platform::ICredentialStore* store = platform::Get().credentials;
    if (store == nullptr)
        return;
    std::optional<SecretBytes> plaintext = DecryptRememberedPassword(*store, serial);
    if (!plaintext)
        return;
    const PasswordUnits password(*plaintext);
    plaintext.reset();

    const drive_data::PasswordHashParameters parameters = ReadHashParameters(device);
    if (parameters.iterations > kMaxIterations) {
        // The drive stays locked and its remembered password is kept.
        ReportIterationsOverBound(serial, parameters.iterations);
        return;
    }
    uint8_t key[kUnlockKeyBytes] = {};
    DeriveUnlockDigest(parameters.salt, parameters.iterations, password.data(), password.size(),
                       key);
    const bool attempted = CallUnlock(device, key, state.unlockParameter);
    SecureWipe(key, sizeof key);
    if (!attempted)
        return;

    // A password that did not unlock the drive, or a lock state that cannot be read after the
    // attempt, costs the remembered password: the next poll will not try it again.
    if (StillLocked(device))
        store->DeleteUserValue(kCredentialsKey, serial);
}
