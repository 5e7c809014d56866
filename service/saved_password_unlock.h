// Unlocking a locked drive with the password that the user chose to remember for it: a registry
// value per drive serial, protected for the user, hashed with the salt and iteration count that
// the drive keeps in its block 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "service/drive_service.h"

// Tries the remembered password on a locked drive. Borrows `device`: the caller's reference stays
// the caller's. A password that does not unlock the drive is
// forgotten (its registry value deleted).
void UnlockWithSavedPassword(IDrive* device);

namespace saved_password {

// HKEY_CURRENT_USER key of the remembered passwords; the value name is the drive's serial.
inline constexpr std::u16string_view kCredentialsKey =
    u"Software\\Halvorn\\HV Zaduvezur\\Credentials\\";

inline constexpr size_t kEncryptionStateBytes = 48;
inline constexpr size_t kHashBlockBytes = 512;
inline constexpr size_t kMaxRegistryBytes = 1024;
inline constexpr size_t kUnlockKeyBytes = 64;
inline constexpr uint32_t kHashBlockSignature = 0x48560100;
// A drive whose block 1 asks for more hashes than this is not unlocked (about 0.1 s of hashing
// here; drives ask for 1000): a hostile block must not hold the agent's only thread.
inline constexpr int32_t kMaxIterations = 1000000;
// The salt and the password share a buffer of 512 code units, one of them kept for a terminator.
inline constexpr size_t kMaxMessageUnits = 511;

// How the drive hashes its password (block 1), or the defaults when the block is not valid.
struct PasswordHashParameters {
    std::u16string salt = u"KRZ.";
    int32_t iterations = 1000;
};

// Block 1 as the drive keeps it: signature 0x48560100 at 0, signed iteration count at 8, up to
// four salt units at 12 (a zero unit ends the salt), and all 512 bytes summing to 0 mod 256. A
// block that is shorter or fails either check gives the defaults.
PasswordHashParameters ParsePasswordHashBlock(const uint8_t* block, size_t size);

// SHA-256 of salt + password (UTF-16LE, no terminator; the password is cut so that the message
// stays within 511 units), then of the digest itself until `iterations` hashes are done in all;
// a count of 1 or less gives one hash.
void DeriveUnlockDigest(std::u16string_view salt, int32_t iterations, const char16_t* password,
                        size_t passwordUnits, uint8_t digest[32]);

}  // namespace saved_password
