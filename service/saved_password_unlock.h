// Unlocking a locked drive with the password that the user chose to remember for it: a registry
// value per drive serial, protected for the user, hashed with the salt and iteration count that
// the drive keeps in its block 1 (com/drive_data_layout.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "com/drive_service.h"

// Tries the remembered password on a locked drive. Borrows `device`: the caller's reference stays
// the caller's. A password that does not unlock the drive is
// forgotten (its registry value deleted).
void UnlockWithSavedPassword(IDrive* device);

namespace saved_password {

// HKEY_CURRENT_USER key of the remembered passwords; the value name is the drive's serial.
inline constexpr std::u16string_view kCredentialsKey =
    u"Software\\Halvorn\\HV Zaduvezur\\Credentials\\";

inline constexpr size_t kMaxRegistryBytes = 1024;
inline constexpr size_t kUnlockKeyBytes = 64;
// A drive whose block 1 asks for more hashes than this is not unlocked (about 0.1 s of hashing
// here; drives ask for 1000): a hostile block must not hold the agent's only thread.
inline constexpr int32_t kMaxIterations = 1000000;
// The salt and the password share a buffer of 512 code units, one of them kept for a terminator.
inline constexpr size_t kMaxMessageUnits = 511;

// SHA-256 of salt + password (UTF-16LE, no terminator; the password is cut so that the message
// stays within 511 units), then of the digest itself until `iterations` hashes are done in all;
// a count of 1 or less gives one hash.
void DeriveUnlockDigest(std::u16string_view salt, int32_t iterations, const char16_t* password,
                        size_t passwordUnits, uint8_t digest[32]);

}  // namespace saved_password
