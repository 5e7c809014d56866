/*
 * Computes SHA-256 with two block engines, a portable C++ one and one built on the x86 SHA
 * instructions, behind a single padding routine. HashMessage compresses the message's whole
 * 64-byte blocks directly from the caller's buffer. It then builds the final one or two blocks in
 * a local buffer with the padding bit and the bit length. ComputeSha256 probes the processor once
 * and keeps the chosen engine for every later call, while the two sha256 entry points skip that
 * choice.
 */
#include "service/sha256.h"

#include <cstddef>
#include <cstring>

#include "platform/credentials.h"

#if defined(__x86_64__) || defined(__i386__)
#define HV_SHA256_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace sha256 {

namespace {

constexpr size_t kBlockBytes = 64;

// The standard's 64 round constants. The 16-byte alignment is required by the aligned
// _mm_load_si128 that the SHA engine uses to read four of them at a time.
alignas(16) constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

uint32_t LoadBigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void StoreBigEndian32(uint32_t value, uint8_t* p) {
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

// n must lie in 1..31, because with 0 the left shift would be by 32, which C++ leaves undefined.
// Every call here passes a constant in that range.
uint32_t RotateRight(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

void CompressPortable(uint32_t state[8], const uint8_t* blocks, uint64_t count) {
    uint32_t w[64];
    for (; count > 0; --count, blocks += kBlockBytes) {
        for (int t = 0; t < 16; ++t)
            w[t] = LoadBigEndian32(blocks + 4 * t);
        // Expands the 16 message words into the 64 that the rounds consume, each new word built
        // from four earlier ones.
        for (int t = 16; t < 64; ++t) {
            uint32_t s0 = RotateRight(w[t - 15], 7) ^ RotateRight(w[t - 15], 18) ^ (w[t - 15] >> 3);
            uint32_t s1 = RotateRight(w[t - 2], 17) ^ RotateRight(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int t = 0; t < 64; ++t) {
            uint32_t sum1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
            uint32_t choose = (e & f) ^ (~e & g);
            uint32_t t1 = h + sum1 + choose + kRoundConstants[t] + w[t];
            uint32_t sum0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
            uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
            uint32_t t2 = sum0 + majority;
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Feed-forward: the block's result is added, modulo 2^32, to the state the block started
        // from.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#if HV_SHA256_X86

// Four rounds per step: the message schedule lives in four registers that take turns, and
// sha256rnds2 runs two rounds on the state split as ABEF/CDGH.
__attribute__((target("sha,sse4.1"))) void CompressShaNi(uint32_t state[8], const uint8_t* blocks,
                                                         uint64_t count) {
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);

    // state[0..3] loads with a in the lowest lane, hence the name dcba. The shuffles below regroup
    // the eight words into the ABEF and CDGH pairs that sha256rnds2 works on.
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; count > 0; --count, blocks += kBlockBytes) {
        const __m128i abefBefore = abef;
        const __m128i cdghBefore = cdgh;
        __m128i schedule[4];
#pragma GCC unroll 16
        // 16 groups of four rounds make the 64 rounds. Only groups 0 to 3 load message words; the
        // rest use words the schedule computed.
        for (int group = 0; group < 16; ++group) {
            if (group < 4) {
                __m128i words =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * group));
                // The byte-swap shuffle reads the message words big-endian, as LoadBigEndian32
                // does in the portable engine.
                schedule[group] = _mm_shuffle_epi8(words, byteSwap);
            }
            __m128i& current = schedule[group % 4];
            __m128i message = _mm_add_epi32(
                current,
                _mm_load_si128(reinterpret_cast<const __m128i*>(&kRoundConstants[4 * group])));
            // Two rounds use the low two words of message plus constants. The shuffle after this
            // brings the high two words down for the next two rounds.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
            // sha256msg2 completes the words of group + 1, so it runs for groups 3 to 14 to finish
            // the words of groups 4 to 15.
            if (group >= 3 && group <= 14) {
                __m128i& next = schedule[(group + 1) % 4];
                __m128i previous = schedule[(group + 3) % 4];
                next = _mm_add_epi32(next, _mm_alignr_epi8(current, previous, 4));
                next = _mm_sha256msg2_epu32(next, current);
            }
            message = _mm_shuffle_epi32(message, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
            // sha256msg1 starts the words of group + 3 in the slot that group - 1 has finished
            // with. It runs for groups 1 to 12, which covers groups 4 to 15.
            if (group >= 1 && group <= 12) {
                __m128i& previous = schedule[(group + 3) % 4];
                previous = _mm_sha256msg1_epu32(previous, current);
            }
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }

    // Undoes the ABEF/CDGH arrangement so that state holds a to h in order again.
    __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), hgfe);
}

// CPUID leaf 1 reports SSSE3 (ECX bit 9) and SSE4.1 (ECX bit 19), and leaf 7 subleaf 0 reports the
// SHA extensions (EBX bit 29). All three are required, and a processor that cannot answer either
// leaf counts as lacking them.
bool DetectShaExtensions() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    const bool ssse3 = (ecx & (1u << 9)) != 0;
    const bool sse41 = (ecx & (1u << 19)) != 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        return false;
    const bool sha = (ebx & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
}

#else

// On other processors the SHA entry point is the portable engine, so Sha256ShaNi stays callable.
void CompressShaNi(uint32_t state[8], const uint8_t* blocks, uint64_t count) {
    CompressPortable(state, blocks, count);
}

bool DetectShaExtensions() {
    return false;
}

#endif

using CompressFunction = void (*)(uint32_t state[8], const uint8_t* blocks, uint64_t count);

// The whole blocks are hashed straight from the message; the rest, the terminating one bit and
// the 64-bit length go into one or two final blocks.
template <CompressFunction Compress>
void HashMessage(const uint8_t* message, uint64_t bitLength, uint8_t digest[32]) {
    uint32_t state[8];
    std::memcpy(state, kInitialState, sizeof state);

    // Example: 1000 bits give one whole block of 512 bits and a 488-bit tail of 61 bytes.
    const uint64_t wholeBlocks = bitLength / (8 * kBlockBytes);
    if (wholeBlocks > 0)
        Compress(state, message, wholeBlocks);

    const uint64_t tailBits = bitLength % (8 * kBlockBytes);
    // Rounded up so that a partial last byte is copied too: 20 tail bits copy 3 bytes.
    const size_t tailBytes = static_cast<size_t>((tailBits + 7) / 8);
    // Zero-initialised, so every byte after the data, the padding bit and the length is already
    // the zero padding. Two blocks hold the worst case.
    uint8_t tail[2 * kBlockBytes] = {};
    if (tailBytes > 0)
        std::memcpy(tail, message + wholeBlocks * kBlockBytes, tailBytes);
    const unsigned partialBits = static_cast<unsigned>(tailBits % 8);
    if (partialBits == 0) {
        tail[tailBytes] = 0x80;
    } else {
        // With 20 tail bits, partialBits is 4 and keep is 0xF0 after truncation. The third byte
        // then keeps its top four bits, followed by the one bit 0x08.
        const uint8_t keep = static_cast<uint8_t>(0xFF00u >> partialBits);
        tail[tailBytes - 1] =
            static_cast<uint8_t>((tail[tailBytes - 1] & keep) | (0x80u >> partialBits));
    }
    // One block is enough when the data, the one bit and 64 length bits fit in 512: 440 tail bits
    // give 505, one block, while 448 give 513, two blocks.
    const size_t tailBlocks = tailBits + 1 + 64 <= 8 * kBlockBytes ? 1 : 2;
    uint8_t* length = tail + tailBlocks * kBlockBytes - 8;
    StoreBigEndian32(static_cast<uint32_t>(bitLength >> 32), length);
    StoreBigEndian32(static_cast<uint32_t>(bitLength), length + 4);
    Compress(state, tail, tailBlocks);
    // The tail holds message bytes, which for the unlock are salt and password.
    platform::SecureWipe(tail, sizeof tail);

    // The message has been fully read before the first digest byte is written, which is what lets
    // digest point into message.
    for (int i = 0; i < 8; ++i)
        StoreBigEndian32(state[i], digest + 4 * i);
    platform::SecureWipe(state, sizeof state);
}

}  // namespace

void Sha256Portable(const uint8_t* message, uint64_t bitLength, uint8_t digest[32]) {
    HashMessage<CompressPortable>(message, bitLength, digest);
}

void Sha256ShaNi(const uint8_t* message, uint64_t bitLength, uint8_t digest[32]) {
    HashMessage<CompressShaNi>(message, bitLength, digest);
}

bool HasShaExtensions() {
    // Probed once, on first use. A function-local static is initialised only once, even with
    // concurrent callers.
    static const bool available = DetectShaExtensions();
    return available;
}

}  // namespace sha256

void ComputeSha256(const uint8_t* message, uint64_t bitLength, uint8_t digest[32]) {
    static const auto engine =
        sha256::HasShaExtensions() ? sha256::Sha256ShaNi : sha256::Sha256Portable;
    engine(message, bitLength, digest);
}
