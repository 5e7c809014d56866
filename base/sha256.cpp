#include "base/sha256.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "base/secure_wipe.h"

#if defined(__x86_64__) || defined(__i386__)
#define HV_SHA256_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace sha256 {

namespace {

constexpr size_t kBlockBytes = 64;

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

uint32_t RotateRight(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

// The portable block engine: all 64 rounds unrolled at compile time, so that the eight working
// variables live in registers; the message schedule is a ring of 16 words updated in place. The
// round rotates the roles of the variables instead of moving them: at round R the variable that
// plays `a` is v[-R mod 8]. `bc` carries b ^ c, which is the previous round's a ^ b.
template <int R>
[[gnu::always_inline]] inline void PortableRound(uint32_t (&v)[8], uint32_t (&w)[16],
                                                 uint32_t& bc) {
    if constexpr (R >= 16) {
        const uint32_t w15 = w[(R - 15) & 15];
        const uint32_t w2 = w[(R - 2) & 15];
        const uint32_t s0 = RotateRight(w15, 7) ^ RotateRight(w15, 18) ^ (w15 >> 3);
        const uint32_t s1 = RotateRight(w2, 17) ^ RotateRight(w2, 19) ^ (w2 >> 10);
        w[R & 15] += s0 + w[(R - 7) & 15] + s1;
    }
    const uint32_t a = v[(8 - R % 8) % 8];
    const uint32_t b = v[(9 - R % 8) % 8];
    uint32_t& d = v[(11 - R % 8) % 8];
    const uint32_t e = v[(12 - R % 8) % 8];
    const uint32_t f = v[(13 - R % 8) % 8];
    const uint32_t g = v[(14 - R % 8) % 8];
    uint32_t& h = v[(15 - R % 8) % 8];
    const uint32_t sum1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
    const uint32_t choose = g ^ (e & (f ^ g));
    const uint32_t t1 = h + sum1 + choose + kRoundConstants[R] + w[R & 15];
    const uint32_t sum0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
    const uint32_t ab = a ^ b;
    const uint32_t majority = (ab & bc) ^ b;
    bc = ab;
    d += t1;
    h = t1 + sum0 + majority;
}

template <int... R>
[[gnu::always_inline]] inline void Rounds(uint32_t (&v)[8], uint32_t (&w)[16],
                                          std::integer_sequence<int, R...>) {
    uint32_t bc = v[1] ^ v[2];
    (PortableRound<R>(v, w, bc), ...);
}

// One block: `w` holds its 16 message words and is used up as the schedule.
[[gnu::always_inline]] inline void CompressWords(uint32_t* state, uint32_t (&w)[16]) {
    uint32_t v[8] = {state[0], state[1], state[2], state[3],
                     state[4], state[5], state[6], state[7]};
    Rounds(v, w, std::make_integer_sequence<int, 64>{});
    for (int i = 0; i < 8; ++i)
        state[i] += v[i];
}

void CompressPortable(uint32_t state[8], const uint8_t* blocks, uint64_t count) {
    for (; count > 0; --count, blocks += kBlockBytes) {
        uint32_t w[16];
        for (int t = 0; t < 16; ++t)
            w[t] = LoadBigEndian32(blocks + 4 * t);
        CompressWords(state, w);
    }
}

// Rehashing a digest: its eight words are the next message's first eight words as they stand
// (the digest is the state in big-endian order), and the rest of the block is fixed padding.
// The chain therefore never leaves the state words; bytes are written once, at the end.
[[gnu::always_inline]] inline void RehashWords(uint32_t state[8], uint64_t times) {
    for (; times > 0; --times) {
        uint32_t w[16] = {state[0], state[1], state[2],   state[3], state[4], state[5],
                          state[6], state[7], 0x80000000, 0,        0,        0,
                          0,        0,        0,          256};
        std::memcpy(state, kInitialState, sizeof kInitialState);
        CompressWords(state, w);
    }
}

using RehashWordsFunction = void (*)(uint32_t state[8], uint64_t times);

void RehashWordsAnyProcessor(uint32_t state[8], uint64_t times) {
    RehashWords(state, times);
}

#if HV_SHA256_X86
// The same chain compiled for processors with BMI2, whose rotate writes a separate register:
// the copies that a rotate in place needs go away, some 5-10 % of the chain.
__attribute__((target("bmi2"))) void RehashWordsBmi2(uint32_t state[8], uint64_t times) {
    RehashWords(state, times);
}

bool DetectBmi2() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & (1u << 8)) != 0;
}
#else
void RehashWordsBmi2(uint32_t state[8], uint64_t times) {
    RehashWords(state, times);
}

bool DetectBmi2() {
    return false;
}
#endif

RehashWordsFunction PortableRehashChain() {
    static const RehashWordsFunction chain =
        DetectBmi2() ? RehashWordsBmi2 : RehashWordsAnyProcessor;
    return chain;
}

void RehashDigestPortable(uint8_t digest[32], uint64_t times,
                          RehashWordsFunction chain = PortableRehashChain()) {
    uint32_t state[8];
    for (int i = 0; i < 8; ++i)
        state[i] = LoadBigEndian32(digest + 4 * i);
    chain(state, times);
    for (int i = 0; i < 8; ++i)
        StoreBigEndian32(state[i], digest + 4 * i);
    SecureWipe(state, sizeof state);
}

#if HV_SHA256_X86

#define HV_SHA_TARGET __attribute__((target("sha,sse4.1")))

// The state as sha256rnds2 wants it: ABEF and CDGH, from and to the standard order DCBA/HGFE
// (a in the lowest lane).
struct ShaNiState {
    __m128i abef;
    __m128i cdgh;
};

[[gnu::always_inline]] HV_SHA_TARGET inline ShaNiState ToShaNiOrder(__m128i dcba, __m128i hgfe) {
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    return {_mm_alignr_epi8(cdab, efgh, 8), _mm_blend_epi16(efgh, cdab, 0xF0)};
}

[[gnu::always_inline]] HV_SHA_TARGET inline void FromShaNiOrder(ShaNiState state, __m128i& dcba,
                                                                __m128i& hgfe) {
    const __m128i feba = _mm_shuffle_epi32(state.abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(state.cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
}

// The 64 rounds of one block whose message words are w0..w3 (four words each, the first word in
// the lowest lane), without the final addition. Four rounds per step: the message schedule
// lives in the four registers, which take turns, and sha256rnds2 runs two rounds at a time.
[[gnu::always_inline]] HV_SHA_TARGET inline void ShaNiRounds(ShaNiState& s, __m128i w0, __m128i w1,
                                                             __m128i w2, __m128i w3) {
    __m128i schedule[4] = {w0, w1, w2, w3};
#pragma GCC unroll 16
    for (int group = 0; group < 16; ++group) {
        __m128i& current = schedule[group % 4];
        __m128i message = _mm_add_epi32(
            current, _mm_load_si128(reinterpret_cast<const __m128i*>(&kRoundConstants[4 * group])));
        s.cdgh = _mm_sha256rnds2_epu32(s.cdgh, s.abef, message);
        if (group >= 3 && group <= 14) {
            __m128i& next = schedule[(group + 1) % 4];
            __m128i previous = schedule[(group + 3) % 4];
            next = _mm_add_epi32(next, _mm_alignr_epi8(current, previous, 4));
            next = _mm_sha256msg2_epu32(next, current);
        }
        message = _mm_shuffle_epi32(message, 0x0E);
        s.abef = _mm_sha256rnds2_epu32(s.abef, s.cdgh, message);
        if (group >= 1 && group <= 12) {
            __m128i& previous = schedule[(group + 3) % 4];
            previous = _mm_sha256msg1_epu32(previous, current);
        }
    }
}

[[gnu::always_inline]] HV_SHA_TARGET inline __m128i LoadWords(const uint8_t* bytes) {
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)), byteSwap);
}

[[gnu::always_inline]] HV_SHA_TARGET inline void StoreWords(__m128i words, uint8_t* bytes) {
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm_shuffle_epi8(words, byteSwap));
}

HV_SHA_TARGET void CompressShaNi(uint32_t state[8], const uint8_t* blocks, uint64_t count) {
    ShaNiState s = ToShaNiOrder(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0])),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4])));
    for (; count > 0; --count, blocks += kBlockBytes) {
        const ShaNiState before = s;
        ShaNiRounds(s, LoadWords(blocks), LoadWords(blocks + 16), LoadWords(blocks + 32),
                    LoadWords(blocks + 48));
        s.abef = _mm_add_epi32(s.abef, before.abef);
        s.cdgh = _mm_add_epi32(s.cdgh, before.cdgh);
    }
    __m128i dcba, hgfe;
    FromShaNiOrder(s, dcba, hgfe);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), hgfe);
}

// The rehash chain in registers: each digest's words are the next block's first eight message
// words, the padding words are constants, and bytes are written once, after the last hash.
HV_SHA_TARGET void RehashShaNiInRegisters(uint8_t digest[32], uint64_t times) {
    const __m128i paddingLow = _mm_set_epi32(0, 0, 0, static_cast<int>(0x80000000u));
    const __m128i paddingHigh = _mm_set_epi32(256, 0, 0, 0);
    const ShaNiState initial =
        ToShaNiOrder(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&kInitialState[0])),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kInitialState[4])));
    __m128i dcba = LoadWords(digest);
    __m128i hgfe = LoadWords(digest + 16);
    for (; times > 0; --times) {
        ShaNiState s = initial;
        ShaNiRounds(s, dcba, hgfe, paddingLow, paddingHigh);
        s.abef = _mm_add_epi32(s.abef, initial.abef);
        s.cdgh = _mm_add_epi32(s.cdgh, initial.cdgh);
        FromShaNiOrder(s, dcba, hgfe);
    }
    StoreWords(dcba, digest);
    StoreWords(hgfe, digest + 16);
}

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

void CompressShaNi(uint32_t state[8], const uint8_t* blocks, uint64_t count) {
    CompressPortable(state, blocks, count);
}

void RehashShaNiInRegisters(uint8_t digest[32], uint64_t times) {
    RehashDigestPortable(digest, times);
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

    const uint64_t wholeBlocks = bitLength / (8 * kBlockBytes);
    if (wholeBlocks > 0)
        Compress(state, message, wholeBlocks);

    const uint64_t tailBits = bitLength % (8 * kBlockBytes);
    const size_t tailBytes = static_cast<size_t>((tailBits + 7) / 8);
    const size_t tailBlocks = tailBits + 1 + 64 <= 8 * kBlockBytes ? 1 : 2;
    uint8_t tail[2 * kBlockBytes];
    std::memset(tail, 0, tailBlocks * kBlockBytes);
    if (tailBytes > 0)
        std::memcpy(tail, message + wholeBlocks * kBlockBytes, tailBytes);
    const unsigned partialBits = static_cast<unsigned>(tailBits % 8);
    if (partialBits == 0) {
        tail[tailBytes] = 0x80;
    } else {
        const uint8_t keep = static_cast<uint8_t>(0xFF00u >> partialBits);
        tail[tailBytes - 1] =
            static_cast<uint8_t>((tail[tailBytes - 1] & keep) | (0x80u >> partialBits));
    }
    uint8_t* length = tail + tailBlocks * kBlockBytes - 8;
    StoreBigEndian32(static_cast<uint32_t>(bitLength >> 32), length);
    StoreBigEndian32(static_cast<uint32_t>(bitLength), length + 4);
    Compress(state, tail, tailBlocks);
    SecureWipe(tail, tailBlocks * kBlockBytes);

    for (int i = 0; i < 8; ++i)
        StoreBigEndian32(state[i], digest + 4 * i);
    SecureWipe(state, sizeof state);
}

}  // namespace

void Sha256Portable(const uint8_t* message, uint64_t bitLength, uint8_t digest[32]) {
    HashMessage<CompressPortable>(message, bitLength, digest);
}

void Sha256ShaNi(const uint8_t* message, uint64_t bitLength, uint8_t digest[32]) {
    HashMessage<CompressShaNi>(message, bitLength, digest);
}

void RehashPortable(uint8_t digest[32], uint64_t times) {
    RehashDigestPortable(digest, times);
}

void RehashPortableAnyProcessor(uint8_t digest[32], uint64_t times) {
    RehashDigestPortable(digest, times, RehashWordsAnyProcessor);
}

void RehashShaNi(uint8_t digest[32], uint64_t times) {
    RehashShaNiInRegisters(digest, times);
}

bool HasShaExtensions() {
    static const bool available = DetectShaExtensions();
    return available;
}

}  // namespace sha256

void ComputeSha256(const uint8_t* message, uint64_t bitLength, uint8_t digest[32]) {
    static const auto engine =
        sha256::HasShaExtensions() ? sha256::Sha256ShaNi : sha256::Sha256Portable;
    engine(message, bitLength, digest);
}

void RehashSha256(uint8_t digest[32], uint64_t times) {
    static const auto engine =
        sha256::HasShaExtensions() ? sha256::RehashShaNi : sha256::RehashPortable;
    engine(digest, times);
}
