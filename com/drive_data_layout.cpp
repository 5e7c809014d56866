/*
 * Reads and writes the drive's byte layouts one field at a time. Read and Write build or scatter a
 * one- to four-byte number through ByteIndex, which places each byte by the field's byte order,
 * and every Parse and Encode function is made from these two. Block 1 counts as valid only when
 * its signature matches and its first 512 bytes sum to 0 mod 256; EncodeBlock1 meets that by
 * writing every field first and calling SealBlock1 last. Parsers give back defaults or zeros on
 * short or invalid input instead of failing.
 */
#include "com/drive_data_layout.h"

namespace drive_data {

namespace {

// The byte of `field` that holds bits 8 * significance and up.
size_t ByteIndex(Field field, size_t significance) {
    // Example: a two-byte big-endian field at 6 puts significance 0, the low byte, at 6 + 2 - 1 -
    // 0 = 7 and significance 1 at 6; little-endian puts them at 6 and 7.
    return field.order == ByteOrder::LittleEndian ? field.at + significance
                                                  : field.at + field.width - 1 - significance;
}

unsigned Sum(std::span<const uint8_t> bytes) {
    unsigned sum = 0;
    for (uint8_t byte : bytes)
        sum += byte;
    return sum;
}

}  // namespace

uint32_t Read(std::span<const uint8_t> bytes, Field field) {
    uint32_t value = 0;
    // Byte i of the value comes from ByteIndex(field, i), shifted left by 8 * i; widths stay
    // between one and four, so shifts stay below 32.
    for (size_t i = 0; i < field.width; ++i)
        value |= uint32_t{bytes[ByteIndex(field, i)]} << (8 * i);
    return value;
}

// Only the low field.width bytes are stored, so a one-byte field given 0x1FF holds 0xFF.
void Write(std::span<uint8_t> bytes, Field field, uint32_t value) {
    for (size_t i = 0; i < field.width; ++i)
        bytes[ByteIndex(field, i)] = static_cast<uint8_t>(value >> (8 * i));
}

bool Block1Holds(std::span<const uint8_t> block) {
    // The size test comes first so that neither Read nor first() reaches past the span.
    return block.size() >= kBlock1Bytes && Read(block, kBlock1Signature) == kBlock1SignatureValue &&
           Sum(block.first(kBlock1Bytes)) % 256 == 0;
}

PasswordHashParameters ParseBlock1(std::span<const uint8_t> block) {
    PasswordHashParameters parameters;
    if (!Block1Holds(block))
        return parameters;
    parameters.iterations = static_cast<int32_t>(Read(block, kBlock1Iterations));
    // Clears the default salt, so a valid block whose first unit is zero gives an empty salt
    // rather than the default one.
    parameters.salt.clear();
    for (size_t i = 0; i < kBlock1SaltUnits; ++i) {
        const auto unit = static_cast<char16_t>(Read(block, Block1SaltUnit(i)));
        // A zero unit ends the salt early; with no zero unit, all four units are kept.
        if (unit == 0)
            break;
        parameters.salt.push_back(unit);
    }
    return parameters;
}

void SealBlock1(std::span<uint8_t> block) {
    // Sums bytes 0 to 510 only, so an old checksum byte does not affect the new one.
    const unsigned sum = Sum(block.first(kBlock1Checksum.at));
    // Example: a sum of 700 gives 700 % 256 = 188 and a checksum of 68, making 768, a multiple of
    // 256; a sum already divisible by 256 gets 0 through the outer mod.
    Write(block, kBlock1Checksum, (256 - sum % 256) % 256);
}

std::vector<uint8_t> EncodeBlock1(const PasswordHashParameters& parameters) {
    std::vector<uint8_t> block(kBlock1Bytes, 0);
    Write(block, kBlock1Signature, kBlock1SignatureValue);
    Write(block, kBlock1Iterations, static_cast<uint32_t>(parameters.iterations));
    // Salt units past the fourth are dropped; a shorter salt leaves the rest zero, which ends it
    // when read back.
    for (size_t i = 0; i < parameters.salt.size() && i < kBlock1SaltUnits; ++i)
        Write(block, Block1SaltUnit(i), parameters.salt[i]);
    SealBlock1(block);
    return block;
}

EncryptionState ParseEncryptionState(std::span<const uint8_t> state) {
    // Short input gives the zero state, which Locked() reports as not locked.
    if (state.size() < kEncryptionStateBytes)
        return EncryptionState{};
    return EncryptionState{static_cast<uint8_t>(Read(state, kEncryptionLockState)),
                           static_cast<uint16_t>(Read(state, kEncryptionUnlockParameter))};
}

std::vector<uint8_t> EncodeEncryptionState(const EncryptionState& state) {
    std::vector<uint8_t> bytes(kEncryptionStateBytes, 0);
    Write(bytes, kEncryptionLockState, state.lockState);
    Write(bytes, kEncryptionUnlockParameter, state.unlockParameter);
    return bytes;
}

bool ParseRaidBad(std::span<const uint8_t> status) {
    // kRaidBad.End() is 4, so four bytes are enough to read the flag; the full 88 are not
    // required.
    return status.size() >= kRaidBad.End() && Read(status, kRaidBad) != 0;
}

std::vector<uint8_t> EncodeRaidStatus(bool bad) {
    std::vector<uint8_t> bytes(kRaidStatusBytes, 0);
    Write(bytes, kRaidBad, bad ? 1 : 0);
    return bytes;
}

}  // namespace drive_data
