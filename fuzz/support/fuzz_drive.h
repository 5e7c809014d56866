// A drive of the drive service whose every answer comes from the fuzz input: any call may fail,
// texts are any UTF-16 (lone surrogates included), byte arrays have any length, element type and
// lower bound. It counts its references and keeps what it handed out for the checks.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "com/drive_data_layout.h"
#include "com/drive_service.h"
#include "hv_com.h"
#include "service/saved_password_unlock.h"
#include "support/fake_drive_service.h"

namespace fuzz_support {

inline std::u16string ConsumeUtf16(FuzzedDataProvider& input, size_t maxUnits) {
    const size_t units = input.ConsumeIntegralInRange<size_t>(0, maxUnits);
    std::u16string text;
    for (size_t i = 0; i < units && input.remaining_bytes() > 0; ++i)
        text.push_back(input.ConsumeIntegral<char16_t>());
    return text;
}

// One byte array as the service might return it: the bytes it holds, of any scalar element type,
// starting at any lower bound. `bytes` are the raw bytes the array was filled with.
struct ArrayAnswer {
    SAFEARRAY* array = nullptr;
    std::vector<uint8_t> bytes;
};

inline LONG ConsumeLowerBound(FuzzedDataProvider& input) {
    constexpr LONG kBounds[] = {0,
                                0,
                                0,
                                1,
                                -1,
                                7,
                                std::numeric_limits<LONG>::max(),
                                std::numeric_limits<LONG>::min(),
                                std::numeric_limits<LONG>::max() - 40};
    if (input.ConsumeBool())
        return input.ConsumeIntegral<LONG>();
    return input.PickValueInArray(kBounds);
}

// An array of `wantedBytes` bytes when the input agrees, of arbitrary shape otherwise; the first
// bytes can be given (`prefix`), the rest comes from the input.
inline ArrayAnswer ConsumeArray(FuzzedDataProvider& input, size_t wantedBytes,
                                const std::vector<uint8_t>& prefix = {}) {
    constexpr VARTYPE kTypes[] = {VT_UI1, VT_UI1, VT_UI1, VT_I1, VT_I2,
                                  VT_UI2, VT_I4,  VT_UI4, VT_R8, VT_UI8};
    VARTYPE vt = VT_UI1;
    LONG lowerBound = 0;
    size_t elements = wantedBytes;
    if (input.ConsumeBool()) {  // any shape
        vt = input.PickValueInArray(kTypes);
        lowerBound = ConsumeLowerBound(input);
        elements = input.ConsumeIntegralInRange<size_t>(0, wantedBytes + 16);
    }
    ArrayAnswer answer;
    answer.array = SafeArrayCreateVector(vt, lowerBound, static_cast<ULONG>(elements));
    if (answer.array == nullptr)
        return answer;
    answer.bytes.resize(elements * SafeArrayGetElemsize(answer.array));
    std::vector<uint8_t> filler = input.ConsumeBytes<uint8_t>(answer.bytes.size());
    std::copy(filler.begin(), filler.end(), answer.bytes.begin());
    std::copy_n(prefix.begin(), std::min(prefix.size(), answer.bytes.size()), answer.bytes.begin());
    void* data = nullptr;
    SafeArrayAccessData(answer.array, &data);
    if (!answer.bytes.empty())
        std::memcpy(data, answer.bytes.data(), answer.bytes.size());
    SafeArrayUnaccessData(answer.array);
    return answer;
}

class FuzzDrive final : public test_support::FakeDispatch<StandInDrive, IID_IDrive> {
  public:
    explicit FuzzDrive(FuzzedDataProvider& input) : input_(input) {}

    // What the drive handed out, for the checks: the last serial text (also of a failed call),
    // and the raw bytes of the arrays (nullopt when the call failed or gave no array).
    std::u16string serial;
    std::optional<std::vector<uint8_t>> encryptionState;
    std::optional<std::vector<uint8_t>> block1;
    std::optional<VARIANT_BOOL> lockAnswer;  // the last IsLocked answer
    int unlockCalls = 0;
    std::vector<uint8_t> unlockKey;
    VARTYPE unlockKeyType = VT_EMPTY;
    LONG unlockKeyLowerBound = -1;
    ULONG unlockParameter = 0;

    // How often a call is answered with a failure: one in `failureOdds`.
    uint8_t failureOdds = 8;

    HRESULT STDMETHODCALLTYPE GetDriveLetters(BSTR* letters) override {
        // Mostly letters, sometimes anything, sometimes more than a drive can have.
        if (Fails())
            return E_FAIL;
        std::u16string text;
        const size_t count = input_.ConsumeIntegralInRange<size_t>(0, 80);
        for (size_t i = 0; i < count && input_.remaining_bytes() > 0; ++i) {
            const uint8_t pick = input_.ConsumeIntegral<uint8_t>();
            text.push_back(pick < 200 ? static_cast<char16_t>(u'A' + pick % 26)
                                      : input_.ConsumeIntegral<char16_t>());
        }
        *letters = U16ToBstr(text);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetEncryptionState(SAFEARRAY** state) override {
        *state = nullptr;
        if (Fails())
            return E_FAIL;
        // Mostly a locked drive (the bytes up to its lock state say locked), so that the unlock
        // goes on.
        std::vector<uint8_t> prefix;
        if (input_.ConsumeBool()) {
            prefix.assign(drive_data::kEncryptionLockState.End(), 0);
            drive_data::Write(prefix, drive_data::kEncryptionLockState,
                              drive_data::kLockStateLocked);
        }
        ArrayAnswer answer = ConsumeArray(input_, drive_data::kEncryptionStateBytes, prefix);
        *state = answer.array;
        if (answer.array != nullptr)
            encryptionState = answer.bytes;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsLocked(VARIANT_BOOL* locked) override {
        if (Fails())
            return E_FAIL;
        *locked = input_.ConsumeBool() ? VARIANT_TRUE : VARIANT_FALSE;
        if (input_.ConsumeIntegralInRange(0, 15) == 0)
            *locked = static_cast<VARIANT_BOOL>(input_.ConsumeIntegral<int16_t>());
        lockAnswer = *locked;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSerialNumber(BSTR* out) override {
        // A failing call may still leave a text behind.
        const bool fails = Fails();
        // Often one of a few serials, so that members of one set meet in a poll.
        constexpr const char16_t* kSerials[] = {u"SN1", u"SN2", u""};
        std::u16string text = input_.ConsumeBool() ? kSerials[input_.ConsumeIntegralInRange(0, 2)]
                                                   : ConsumeUtf16(input_, 40);
        *out = U16ToBstr(text);
        serial = text;
        return fails ? E_FAIL : S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceClass(USHORT* deviceClass) override {
        if (Fails())
            return E_FAIL;
        constexpr USHORT kClasses[] = {2, 3, 4, 5, 6, 10, 11, 0, 7, 12};
        *deviceClass = input_.PickValueInArray(kClasses);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReadDriveBlock(ULONG blockNumber, SAFEARRAY** data) override {
        *data = nullptr;
        if (blockNumber != 1 || Fails())
            return E_FAIL;
        ArrayAnswer answer = ConsumeArray(input_, drive_data::kBlock1Bytes);
        if (answer.array != nullptr && answer.bytes.size() >= drive_data::kBlock1Bytes) {
            if (input_.ConsumeBool())
                MakeValidBlock(answer);  // a block that holds, so that its salt and count are used
            else
                SpoilCountsTooLongToHash(answer);
        }
        *data = answer.array;
        if (answer.array != nullptr)
            block1 = answer.bytes;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetVolumeLabel(BSTR, BSTR* label) override { return Text(label); }
    HRESULT STDMETHODCALLTYPE Unlock(SAFEARRAY* key, ULONG parameter) override {
        ++unlockCalls;
        unlockParameter = parameter;
        LONG upper = -1;
        void* data = nullptr;
        if (key != nullptr && SUCCEEDED(SafeArrayGetVartype(key, &unlockKeyType)) &&
            SUCCEEDED(SafeArrayGetLBound(key, 1, &unlockKeyLowerBound)) &&
            SUCCEEDED(SafeArrayGetUBound(key, 1, &upper)) &&
            SUCCEEDED(SafeArrayAccessData(key, &data))) {
            const auto* bytes = static_cast<const uint8_t*>(data);
            const size_t size =
                static_cast<size_t>(upper - unlockKeyLowerBound + 1) * SafeArrayGetElemsize(key);
            unlockKey.assign(bytes, bytes + size);
            SafeArrayUnaccessData(key);
        }
        return Fails() ? E_FAIL : S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRaidStatus(SAFEARRAY** status) override {
        *status = nullptr;
        if (Fails())
            return E_FAIL;
        *status = ConsumeArray(input_, drive_data::kRaidStatusBytes).array;
        return S_OK;
    }

  protected:
    // Every other fact: any value of its type, any text, any array.
    HRESULT AnswerFact(Fact, ULONGLONG* value) override { return Scalar(value); }
    HRESULT AnswerFact(Fact, USHORT* value) override { return Scalar(value); }
    HRESULT AnswerFact(Fact, VARIANT_BOOL* value) override { return Scalar(value); }
    HRESULT AnswerFact(Fact, BSTR* value) override { return Text(value); }
    HRESULT AnswerFact(Fact, SAFEARRAY** value) override {
        *value = nullptr;
        if (Fails())
            return E_FAIL;
        *value = ConsumeArray(input_, kAnyArrayBytes).array;
        return S_OK;
    }

  private:
    static constexpr size_t kAnyArrayBytes = 64;

    static void Store(ArrayAnswer& answer) {
        void* data = nullptr;
        SafeArrayAccessData(answer.array, &data);
        std::memcpy(data, answer.bytes.data(), drive_data::kBlock1Bytes);
        SafeArrayUnaccessData(answer.array);
    }
    // Signature and a count the fuzzer can afford, sealed with the checksum.
    void MakeValidBlock(ArrayAnswer& answer) {
        drive_data::Write(answer.bytes, drive_data::kBlock1Signature,
                          drive_data::kBlock1SignatureValue);
        const int32_t iterations =
            input_.ConsumeIntegralInRange(0, 7) == 0
                ? input_.ConsumeIntegralInRange<int32_t>(saved_password::kMaxIterations + 1,
                                                         std::numeric_limits<int32_t>::max())
                : input_.ConsumeIntegralInRange<int32_t>(-3, kMaxIterations);
        drive_data::Write(answer.bytes, drive_data::kBlock1Iterations,
                          static_cast<uint32_t>(iterations));
        drive_data::SealBlock1(answer.bytes);
        Store(answer);
    }
    // A valid block whose count the agent would hash (up to a million times) would make a slow
    // input: its checksum is spoiled, so that the defaults apply. Counts beyond what the agent
    // attempts stay.
    static void SpoilCountsTooLongToHash(ArrayAnswer& answer) {
        const auto iterations =
            static_cast<int32_t>(drive_data::Read(answer.bytes, drive_data::kBlock1Iterations));
        if (!drive_data::Block1Holds(answer.bytes) || iterations <= kMaxIterations ||
            iterations > saved_password::kMaxIterations)
            return;
        answer.bytes[drive_data::kBlock1Checksum.at] ^= 1;
        Store(answer);
    }

    static constexpr int32_t kMaxIterations = 3000;  // what a fuzz input can afford

    bool Fails() { return input_.ConsumeIntegralInRange<uint8_t>(1, failureOdds) == 1; }
    template <typename T>
    HRESULT Scalar(T* out) {
        if (Fails())
            return E_FAIL;
        *out = input_.ConsumeIntegral<T>();
        return S_OK;
    }
    HRESULT Text(BSTR* out) {
        *out = nullptr;
        if (Fails())
            return E_FAIL;
        *out = U16ToBstr(ConsumeUtf16(input_, 40));
        return S_OK;
    }

    FuzzedDataProvider& input_;
};

}  // namespace fuzz_support
