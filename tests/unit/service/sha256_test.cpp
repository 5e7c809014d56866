/*
 * Checks every SHA-256 engine and rehash pairing against the standard examples, against each other
 * and, when built with OpenSSL, against OpenSSL's SHA256. Each NamedEngine pairs a hash function
 * with a rehash function. The hash function takes a message pointer, a length in bits and a
 * 32-byte output. The rehash function replaces a 32-byte digest with its hash a given number of
 * times. The suite is instantiated once per pairing, and SetUp skips pairings that need SHA
 * extensions on processors without them.
 */
#include "base/sha256.h"

#if HV_TEST_WITH_OPENSSL
#include <openssl/sha.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Engine = void (*)(const uint8_t*, uint64_t, uint8_t*);
using Rehash = void (*)(uint8_t*, uint64_t);

// One instantiation of the suite; name becomes the test-name suffix through the lambda at the end
// of the file, so it must be a valid test-name fragment and unique among the values.
struct NamedEngine {
    const char* name;
    Engine engine;
    Rehash rehash;
    bool needsShaExtensions;
};

// Lowercase hex, two digits per byte, so {0x0a, 0xff} gives "0aff"; pair holds the two digits plus
// the terminator snprintf writes.
std::string Hex(const uint8_t* bytes, size_t size) {
    std::string out;
    char pair[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        out += pair;
    }
    return out;
}

std::string HashHex(Engine engine, std::string_view message) {
    uint8_t digest[32];
    // The size is widened to 64 bits before the multiplication by 8, so the bit count cannot
    // overflow a narrower size_t; "abc" is passed as 24 bits.
    engine(reinterpret_cast<const uint8_t*>(message.data()), uint64_t{message.size()} * 8, digest);
    return Hex(digest, sizeof digest);
}

// Deterministic, non-constant filler: i = 0, 1, 2 give 7, 138, 13 (269 truncated to 8 bits);
// because 131 is odd, the sequence repeats only every 256 bytes.
std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 131 + 7);
    return bytes;
}

class Sha256EngineTest : public ::testing::TestWithParam<NamedEngine> {
  protected:
    // Runs before each test; GTEST_SKIP here marks the test skipped instead of calling the
    // SHA-extension code on a processor that lacks it.
    void SetUp() override {
        if (GetParam().needsShaExtensions && !sha256::HasShaExtensions())
            GTEST_SKIP() << "this processor has no SHA extensions";
    }
    Engine engine() const { return GetParam().engine; }
    Rehash rehash() const { return GetParam().rehash; }
};

std::vector<uint8_t> RandomBytes(std::mt19937& random, size_t size) {
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(random());
    return bytes;
}

// A digest of "abc", then of that digest, `times` more times: the unlock key's derivation.
std::string RehashedAbcHex(Engine engine, Rehash rehash, uint64_t times) {
    uint8_t digest[32];
    // 24 bits is the three letters only; the literal's terminating zero is not hashed.
    engine(reinterpret_cast<const uint8_t*>("abc"), 24, digest);
    rehash(digest, times);
    return Hex(digest, sizeof digest);
}

// The empty message, "abc", the 448-bit two-block message and one million 'a' bytes, which spans
// many blocks.
TEST_P(Sha256EngineTest, MatchesTheStandardsExamples) {
    EXPECT_EQ(HashHex(engine(), ""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(HashHex(engine(), "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(HashHex(engine(), "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(HashHex(engine(), std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST_P(Sha256EngineTest, RehashesDigestsAsTheStandardDefinesThem) {
    // Zero rehashes must leave the digest untouched, so this expects the plain digest of "abc".
    EXPECT_EQ(RehashedAbcHex(engine(), rehash(), 0),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(RehashedAbcHex(engine(), rehash(), 1),
              "4f8b42c22dd3729b519ba6f68d2da7cc5b2d606d05daed5ad5128cc03e6c6358");
    EXPECT_EQ(RehashedAbcHex(engine(), rehash(), 999),
              "fc8a6b86a13f71cd9a67f558ab6fd82a3dd89186163a017ed8051acf6d3f8f99");
}

// The rehash chain gives what hashing the digest in place, one call per link, gives.
TEST_P(Sha256EngineTest, RehashEqualsOneHashPerLinkForRandomDigests) {
    // A fixed seed keeps the random digests the same on every run; the counts include 0 and 64 as
    // well as small and large chains.
    std::mt19937 random(14);
    for (uint64_t times : {0u, 1u, 2u, 3u, 7u, 64u, 1000u}) {
        for (int sample = 0; sample < 4; ++sample) {
            const std::vector<uint8_t> start = RandomBytes(random, 32);
            uint8_t chained[32];
            std::copy(start.begin(), start.end(), chained);
            rehash()(chained, times);
            uint8_t linked[32];
            std::copy(start.begin(), start.end(), linked);
            for (uint64_t link = 0; link < times; ++link)
                engine()(linked, 256, linked);
            EXPECT_EQ(Hex(chained, 32), Hex(linked, 32)) << times << " links";
        }
    }
}

#if HV_TEST_WITH_OPENSSL
TEST_P(Sha256EngineTest, MatchesOpenSslForRandomMessagesAndChains) {
    std::mt19937 random(1414);
    for (int sample = 0; sample < 64; ++sample) {
        // Messages of 0 to 299 bytes and chains of 0 to 39 links, drawn from one seeded generator
        // so failures reproduce.
        const std::vector<uint8_t> message = RandomBytes(random, random() % 300);
        const uint64_t times = random() % 40;
        uint8_t expected[32];
        SHA256(message.data(), message.size(), expected);
        for (uint64_t link = 0; link < times; ++link)
            SHA256(expected, 32, expected);

        uint8_t digest[32];
        engine()(message.data(), uint64_t{message.size()} * 8, digest);
        rehash()(digest, times);
        EXPECT_EQ(Hex(digest, 32), Hex(expected, 32))
            << message.size() << " bytes, " << times << " links";
    }
}

// Every length around the one- and two-block padding boundaries and a few blocks beyond, hashed
// once into a separate buffer and once in place (the digest overwriting the message).
TEST_P(Sha256EngineTest, MatchesOpenSslForEveryLengthAlsoInPlace) {
    for (size_t length = 0; length <= 200; ++length) {
        const std::vector<uint8_t> message = Pattern(length);
        uint8_t expected[32];
        SHA256(message.data(), message.size(), expected);

        uint8_t digest[32];
        engine()(message.data(), uint64_t{length} * 8, digest);
        EXPECT_EQ(Hex(digest, 32), Hex(expected, 32)) << "length " << length;

        std::vector<uint8_t> inPlace = message;
        // The buffer must hold the 32-byte digest even for messages shorter than 32 bytes; the
        // padding beyond length is not hashed, because the bit length passed stays length * 8.
        inPlace.resize(std::max<size_t>(length, 32));
        engine()(inPlace.data(), uint64_t{length} * 8, inPlace.data());
        EXPECT_EQ(Hex(inPlace.data(), 32), Hex(expected, 32)) << "in place, length " << length;
    }
}
#endif

// A bit length that is not a whole number of bytes takes only the leading bits of the last byte.
TEST_P(Sha256EngineTest, IgnoresTheBitsBeyondTheBitLength) {
    // None of these counts is a multiple of 8; for one that were, both masks would cover the whole
    // last byte, which lies inside the message. Each count leaves a partial final byte, and 447,
    // 449 and 511 sit at block and padding edges.
    for (uint64_t bits : {1u, 5u, 447u, 449u, 511u, 1021u}) {
        std::vector<uint8_t> noisy = Pattern(static_cast<size_t>((bits + 7) / 8));
        std::vector<uint8_t> clean = noisy;
        // For 5 bits, 0xFF >> 5 sets the three trailing bits 0x07, and 0xFF00 >> 5 truncated to 8
        // bits is 0xF8, keeping the five leading bits.
        noisy.back() |= static_cast<uint8_t>(0xFF >> (bits % 8));
        clean.back() &= static_cast<uint8_t>(0xFF00 >> (bits % 8));
        uint8_t fromNoisy[32];
        uint8_t fromClean[32];
        uint8_t portable[32];
        engine()(noisy.data(), bits, fromNoisy);
        engine()(clean.data(), bits, fromClean);
        // The portable engine is the reference for the cleaned message, so every engine must agree
        // with it on partial bytes.
        sha256::Sha256Portable(clean.data(), bits, portable);
        EXPECT_EQ(Hex(fromNoisy, 32), Hex(fromClean, 32)) << bits << " bits";
        EXPECT_EQ(Hex(fromClean, 32), Hex(portable, 32)) << bits << " bits";
    }
}

// The last pairing is whatever ComputeSha256 and RehashSha256 select at run time; it needs no
// skip.
INSTANTIATE_TEST_SUITE_P(
    Engines, Sha256EngineTest,
    ::testing::Values(NamedEngine{"Portable", sha256::Sha256Portable, sha256::RehashPortable,
                                  false},
                      NamedEngine{"PortableAnyProcessor", sha256::Sha256Portable,
                                  sha256::RehashPortableAnyProcessor, false},
                      NamedEngine{"ShaExtensions", sha256::Sha256ShaNi, sha256::RehashShaNi, true},
                      NamedEngine{"Selected", ComputeSha256, RehashSha256, false}),
    [](const ::testing::TestParamInfo<NamedEngine>& test) { return test.param.name; });

}  // namespace
