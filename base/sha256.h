// SHA-256 (FIPS 180-4) over a whole message in one call. The saved-password unlock hashes a
// salted password and then its own digest many times over, so the digest buffer may be the input.
#pragma once

#include <cstdint>

// Writes the digest of the first `bitLength` bits of `message` (standard byte order) to `digest`.
// `digest` may point into `message`. A bit length that is not a multiple of 8 takes the leading
// bits of the last byte, as the standard defines it.
void ComputeSha256(const uint8_t* message, uint64_t bitLength, uint8_t digest[32]);

// Replaces `digest` by the SHA-256 of its own 32 bytes, `times` times over: the same digest as
// that many calls of ComputeSha256(digest, 256, digest), with the chain kept in registers.
void RehashSha256(uint8_t digest[32], uint64_t times);

namespace sha256 {

// The two engines behind ComputeSha256 and RehashSha256, for tests and benchmarks. Those two use
// the x86 SHA extensions when the processor has them and the portable engine otherwise.
void Sha256Portable(const uint8_t* message, uint64_t bitLength, uint8_t digest[32]);
void RehashPortable(uint8_t digest[32], uint64_t times);
// RehashPortable uses the rotates of BMI2 where the processor has them; this is the same chain
// as it runs on a processor without.
void RehashPortableAnyProcessor(uint8_t digest[32], uint64_t times);
// These require HasShaExtensions(); on a processor that is not x86 they are the portable engine.
void Sha256ShaNi(const uint8_t* message, uint64_t bitLength, uint8_t digest[32]);
void RehashShaNi(uint8_t digest[32], uint64_t times);
bool HasShaExtensions();

}  // namespace sha256
