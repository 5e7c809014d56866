// SHA-256 (FIPS 180-4) over a whole message in one call. The saved-password unlock hashes a
// salted password and then its own digest many times over, so the digest buffer may be the input.
#pragma once

#include <cstdint>

// Writes the digest of the first `bitLength` bits of `message` (standard byte order) to `digest`.
// `digest` may point into `message`. A bit length that is not a multiple of 8 takes the leading
// bits of the last byte, as the standard defines it.
void ComputeSha256(const uint8_t* message, uint64_t bitLength, uint8_t digest[32]);

namespace sha256 {

// The two block engines behind ComputeSha256, for tests and benchmarks. ComputeSha256 uses the
// x86 SHA extensions when the processor has them and the portable engine otherwise.
void Sha256Portable(const uint8_t* message, uint64_t bitLength, uint8_t digest[32]);
// Requires HasShaExtensions(); on a processor that is not x86 it is the portable engine.
void Sha256ShaNi(const uint8_t* message, uint64_t bitLength, uint8_t digest[32]);
bool HasShaExtensions();

}  // namespace sha256
