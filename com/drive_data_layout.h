// The byte layouts of what a drive hands out as byte arrays: block 1 (how the drive hashes its
// password), the encryption state and the RAID status. The agent reads them with the Parse
// functions; whatever plays a drive (the stand-in service, the test fakes, the fuzzers) writes them
// with the Encode functions. Every field is read and written through Read and Write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace drive_data {

// ---- Fields

enum class ByteOrder { LittleEndian, BigEndian };

// An unsigned number of one to four bytes at a fixed offset.
struct Field {
    size_t at;
    size_t width;
    ByteOrder order = ByteOrder::LittleEndian;

    constexpr size_t End() const { return at + width; }
};

// The field's value; the bytes must hold the whole field.
uint32_t Read(std::span<const uint8_t> bytes, Field field);
// Stores the low `field.width` bytes of `value`; the bytes must hold the whole field.
void Write(std::span<uint8_t> bytes, Field field, uint32_t value);

// ---- Block 1: how the drive hashes its password

inline constexpr size_t kBlock1Bytes = 512;
inline constexpr Field kBlock1Signature{0, 4};
inline constexpr uint32_t kBlock1SignatureValue = 0x48560100;
inline constexpr Field kBlock1Iterations{8, 4};  // signed
inline constexpr size_t kBlock1SaltUnits = 4;    // UTF-16 units; a zero unit ends the salt
// The last byte, which a writer sets so that all 512 bytes sum to 0 mod 256.
inline constexpr Field kBlock1Checksum{kBlock1Bytes - 1, 1};

constexpr Field Block1SaltUnit(size_t index) {
    return Field{12 + 2 * index, 2};
}

// How the drive hashes its password, or the defaults when block 1 is not valid.
struct PasswordHashParameters {
    std::u16string salt = u"KRZ.";
    int32_t iterations = 1000;
};

// Whether the bytes are a valid block 1: at least 512 of them, the signature at 0, and the first
// 512 summing to 0 mod 256.
bool Block1Holds(std::span<const uint8_t> block);

// The salt and iteration count of a valid block 1; the defaults for any other bytes.
PasswordHashParameters ParseBlock1(std::span<const uint8_t> block);

// Sets the checksum byte of a block of at least 512 bytes so that the block holds it.
void SealBlock1(std::span<uint8_t> block);

// A valid block 1 (zero elsewhere) with the parameters' first four salt units.
std::vector<uint8_t> EncodeBlock1(const PasswordHashParameters& parameters);

// ---- The encryption state

inline constexpr size_t kEncryptionStateBytes = 48;
inline constexpr Field kEncryptionLockState{3, 1};
inline constexpr uint8_t kLockStateLocked = 1;  // any other lock state is not locked
inline constexpr Field kEncryptionUnlockParameter{6, 2, ByteOrder::BigEndian};

struct EncryptionState {
    uint8_t lockState = 0;
    uint16_t unlockParameter = 0;

    bool Locked() const { return lockState == kLockStateLocked; }
};

// A state of fewer than 48 bytes reads as all zero: not locked.
EncryptionState ParseEncryptionState(std::span<const uint8_t> state);

// 48 bytes, zero but for the lock state and the unlock parameter.
std::vector<uint8_t> EncodeEncryptionState(const EncryptionState& state);

// ---- The RAID status

inline constexpr size_t kRaidStatusBytes = 88;
inline constexpr Field kRaidBad{3, 1};  // non-zero: the set is degraded

// Whether the status says the set is bad; a status too short to hold the flag does not.
bool ParseRaidBad(std::span<const uint8_t> status);

// 88 bytes, zero but for the bad flag.
std::vector<uint8_t> EncodeRaidStatus(bool bad);

}  // namespace drive_data
