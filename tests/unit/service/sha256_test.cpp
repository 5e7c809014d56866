#include "service/sha256.h"

#if HV_TEST_WITH_OPENSSL
#include <openssl/sha.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Engine = void (*)(const uint8_t*, uint64_t, uint8_t*);

struct NamedEngine {
    const char* name;
    Engine engine;
    bool needsShaExtensions;
};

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
    engine(reinterpret_cast<const uint8_t*>(message.data()), uint64_t{message.size()} * 8, digest);
    return Hex(digest, sizeof digest);
}

std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 131 + 7);
    return bytes;
}

class Sha256EngineTest : public ::testing::TestWithParam<NamedEngine> {
  protected:
    void SetUp() override {
        if (GetParam().needsShaExtensions && !sha256::HasShaExtensions())
            GTEST_SKIP() << "this processor has no SHA extensions";
    }
    Engine engine() const { return GetParam().engine; }
};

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

#if HV_TEST_WITH_OPENSSL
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
        inPlace.resize(std::max<size_t>(length, 32));
        engine()(inPlace.data(), uint64_t{length} * 8, inPlace.data());
        EXPECT_EQ(Hex(inPlace.data(), 32), Hex(expected, 32)) << "in place, length " << length;
    }
}
#endif

// A bit length that is not a whole number of bytes takes only the leading bits of the last byte.
TEST_P(Sha256EngineTest, IgnoresTheBitsBeyondTheBitLength) {
    for (uint64_t bits : {1u, 5u, 447u, 449u, 511u, 1021u}) {
        std::vector<uint8_t> noisy = Pattern(static_cast<size_t>((bits + 7) / 8));
        std::vector<uint8_t> clean = noisy;
        noisy.back() |= static_cast<uint8_t>(0xFF >> (bits % 8));
        clean.back() &= static_cast<uint8_t>(0xFF00 >> (bits % 8));
        uint8_t fromNoisy[32];
        uint8_t fromClean[32];
        uint8_t portable[32];
        engine()(noisy.data(), bits, fromNoisy);
        engine()(clean.data(), bits, fromClean);
        sha256::Sha256Portable(clean.data(), bits, portable);
        EXPECT_EQ(Hex(fromNoisy, 32), Hex(fromClean, 32)) << bits << " bits";
        EXPECT_EQ(Hex(fromClean, 32), Hex(portable, 32)) << bits << " bits";
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, Sha256EngineTest,
                         ::testing::Values(NamedEngine{"Portable", sha256::Sha256Portable, false},
                                           NamedEngine{"ShaExtensions", sha256::Sha256ShaNi, true},
                                           NamedEngine{"Selected", ComputeSha256, false}),
                         [](const ::testing::TestParamInfo<NamedEngine>& info) {
                             return info.param.name;
                         });

}  // namespace
