/*
 * Answers a described drive's facts from its JSON object. Each AnswerDescribedFact overload looks
 * the fact up with the description.h accessors and falls back to NumberDefault or TextDefaultOf
 * when the fact is absent or has another JSON type. Byte facts come from hex text through
 * ParseHex; only the RAID status can instead be built from the raidBad flag. MakeByteArray then
 * wraps the bytes at the requested lower bound. DescribedBlock1 and DescribedKeyUnlocks read block
 * 1 and check unlock keys from the same object.
 */
#include "machine/described_drive.h"

#include <algorithm>
#include <string>

#include "base/text.h"
#include "com/drive_data_layout.h"
#include "com/safe_array_bytes.h"

namespace hv_machine {

namespace {

// Unlock digests must be exactly this long. A key is compared only over its first this-many bytes,
// so a longer key that starts with the digest still unlocks.
constexpr size_t kUnlockDigestSize = 32;

struct TextDefault {
    std::string_view fact;
    std::string_view text;
};
constexpr TextDefault kTextDefaults[] = {{"typePart1", "ABCD"}, {"typePart2", "0001"}};
constexpr std::string_view kDeviceClass = "deviceClass";
constexpr int64_t kDefaultDeviceClass = 2;

int64_t NumberDefault(std::string_view fact) {
    return fact == kDeviceClass ? kDefaultDeviceClass : 0;
}

// This is a linear search of the small table; an unlisted fact yields an empty view, that is, an
// empty text.
std::string_view TextDefaultOf(std::string_view fact) {
    for (const TextDefault& entry : kTextDefaults) {
        if (entry.fact == fact)
            return entry.text;
    }
    return {};
}

// A hex string wins even for raidStatus. A string that is not valid hex makes ParseHex return
// nullopt, so the array call fails rather than falling back to the raidBad flag.
std::optional<std::vector<uint8_t>> DescribedBytes(const Json& drive, std::string_view fact) {
    const Json& given = At(drive, fact);
    if (given.is_string())
        return ParseHex(given.get<std::string>());
    if (fact == "raidStatus")
        return drive_data::EncodeRaidStatus(Boolean(drive, "raidBad"));
    return std::nullopt;
}

// This is the shared tail of the scalar overloads; it refuses a null out-pointer with E_POINTER
// before writing anything.
template <typename Out>
HRESULT Put(Out value, Out* out) {
    if (out == nullptr)
        return E_POINTER;
    *out = value;
    return S_OK;
}

}  // namespace

// Unsigned casts a negative JSON integer, so -1 answers 0xFFFFFFFFFFFFFFFF.
HRESULT AnswerDescribedFact(const Json& drive, std::string_view fact, ULONGLONG* value) {
    return Put<ULONGLONG>(Unsigned(drive, fact, static_cast<uint64_t>(NumberDefault(fact))), value);
}

HRESULT AnswerDescribedFact(const Json& drive, std::string_view fact, USHORT* value) {
    // Only integer JSON values count, and the cast keeps the low 16 bits: a deviceClass of 65538
    // answers 2.
    return Put(static_cast<USHORT>(Integer(drive, fact, NumberDefault(fact))), value);
}

HRESULT AnswerDescribedFact(const Json& drive, std::string_view fact, VARIANT_BOOL* value) {
    // Only a JSON true or false is read as such; a 1 or "true" counts as not given and takes
    // Boolean's fallback.
    return Put<VARIANT_BOOL>(Boolean(drive, fact) ? VARIANT_TRUE : VARIANT_FALSE, value);
}

HRESULT AnswerDescribedFact(const Json& drive, std::string_view fact, BSTR* value) {
    if (value == nullptr)
        return E_POINTER;
    // A value that is not a string, such as a number or null, is treated as absent and takes the
    // table default.
    const Json& given = At(drive, fact);
    *value = U16ToBstr(text::FromUtf8(given.is_string() ? given.get_ref<const std::string&>()
                                                        : TextDefaultOf(fact)));
    return *value == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT AnswerDescribedFact(const Json& drive, std::string_view fact, SAFEARRAY** value,
                            LONG lowerBound) {
    if (value == nullptr)
        return E_POINTER;
    *value = nullptr;
    // A missing or malformed byte fact gives E_FAIL, which callers can tell apart from
    // E_OUTOFMEMORY when the array itself cannot be made.
    std::optional<std::vector<uint8_t>> bytes = DescribedBytes(drive, fact);
    if (!bytes)
        return E_FAIL;
    *value = MakeByteArray(*bytes, lowerBound);
    return *value == nullptr ? E_OUTOFMEMORY : S_OK;
}

std::optional<std::vector<uint8_t>> DescribedBlock1(const Json& drive) {
    const Json& given = At(drive, "block1");
    if (given.is_string())
        return ParseHex(given.get<std::string>());
    // Anything else, such as null, a number or an array, means block 1 is not described.
    if (!given.is_object())
        return std::nullopt;
    drive_data::PasswordHashParameters parameters;
    // Iteration counts wider than 32 bits are truncated by the cast, not rejected.
    parameters.iterations = static_cast<int32_t>(Integer(given, "iterations", 1000));
    parameters.salt = text::FromUtf8(String(given, "salt", "KRZ."));
    return drive_data::EncodeBlock1(parameters);
}

bool DescribedKeyUnlocks(const Json& drive, std::span<const uint8_t> key) {
    // Every doubtful case answers false: no digest, bad hex, a digest that is not 32 bytes, or a
    // key shorter than 32 bytes.
    std::optional<std::vector<uint8_t>> digest = ParseHex(String(drive, "unlockKeyDigest"));
    return digest && digest->size() == kUnlockDigestSize && key.size() >= kUnlockDigestSize &&
           std::equal(digest->begin(), digest->end(), key.begin());
}

std::optional<std::vector<uint8_t>> ParseHex(std::string_view hex) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    // An odd count cannot pair into bytes, so "abc" is refused as a whole rather than parsed as
    // one byte.
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int high = digit(hex[i]);
        int low = digit(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // For example, "7F" gives 7*16+15 = 127.
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return bytes;
}

}  // namespace hv_machine
