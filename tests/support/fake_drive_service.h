// Test support: the drive service in memory. Drives answer from a plain description and log every
// call; the collection and its enumerator hand them out; the service records what the agent asks
// of it; a connector hands the service out. They live on the test's stack and depend on nothing
// of GoogleTest; reference counts are only checked, never used to free.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "com/com_object.h"
#include "com/drive_data_layout.h"
#include "com/drive_service.h"
#include "com/safe_array_bytes.h"
#include "hv_com.h"
#include "platform/drive_service_connector.h"

namespace test_support {

// Lower-case hex, two digits a byte.
inline std::string Hex(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

// Counted references and QueryInterface for IUnknown and the listed interfaces.
template <typename Interface, const IID&... kIids>
class FakeUnknown : public Interface {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        return AnswerQueryInterface(iid, object, {{IID_IUnknown, this}, {kIids, this}...});
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }

    long references = 1;
};

// A dual interface without type information.
template <typename Interface, const IID& kIid>
using FakeDispatch = FakeUnknown<VtableOnlyDispatch<Interface>, IID_IDispatch, kIid>;

struct DriveFacts {
    USHORT deviceClass = 2;
    std::u16string typePart1 = u"ABCD";
    std::u16string typePart2 = u"0001";
    std::u16string serial = u"SN1";
    std::u16string displayName = u"My Drive";
    std::u16string firmware = u"1.015";
    ULONGLONG capacity = 2000;
    USHORT temperatureState = 0;
    bool passwordProtected = false;
    bool locked = false;
    bool raidMember = false;
    ULONGLONG raidCapacity = 0;
    bool raidBad = false;
    std::u16string letters;
    std::map<char16_t, std::u16string> labels;
    std::set<std::string> failing;  // operations that fail with E_FAIL
    // What the saved-password unlock reads; a call whose bytes are not given fails (so a drive is
    // never locked as far as the unlock can tell unless its state says so).
    std::optional<std::vector<uint8_t>> encryptionState;
    std::optional<std::vector<uint8_t>> block1;
    LONG arrayLowerBound = 0;     // of the encryption state and block 1
    std::string unlockKeyDigest;  // hex of the first 32 key bytes that unlock; empty: none does
};

class RecordingDrive : public FakeDispatch<IDrive, IID_IDrive> {
  public:
    explicit RecordingDrive(DriveFacts initial = {}) : facts(std::move(initial)) {}

    DriveFacts facts;
    std::vector<std::string> calls;
    std::vector<std::u16string> labelQueries;
    std::vector<std::vector<uint8_t>> unlockKeys;  // every key handed to Unlock, all its bytes
    std::vector<ULONG> unlockParameters;

    HRESULT STDMETHODCALLTYPE GetCapacity(ULONGLONG* bytes) override {
        return Value("GetCapacity", facts.capacity, bytes);
    }
    HRESULT STDMETHODCALLTYPE GetDriveLetters(BSTR* letters) override {
        return Text("GetDriveLetters", facts.letters, letters);
    }
    HRESULT STDMETHODCALLTYPE GetEncryptionState(SAFEARRAY** state) override {
        return Bytes("GetEncryptionState", facts.encryptionState, facts.arrayLowerBound, state);
    }
    HRESULT STDMETHODCALLTYPE GetFirmwareVersion(BSTR* version) override {
        return Text("GetFirmwareVersion", facts.firmware, version);
    }
    HRESULT STDMETHODCALLTYPE IsLocked(VARIANT_BOOL* locked) override {
        return Value("IsLocked", Bool(facts.locked), locked);
    }
    HRESULT STDMETHODCALLTYPE IsPasswordProtected(VARIANT_BOOL* isProtected) override {
        return Value("IsPasswordProtected", Bool(facts.passwordProtected), isProtected);
    }
    HRESULT STDMETHODCALLTYPE GetTypePart2(BSTR* part) override {
        return Text("GetTypePart2", facts.typePart2, part);
    }
    HRESULT STDMETHODCALLTYPE GetTypePart1(BSTR* part) override {
        return Text("GetTypePart1", facts.typePart1, part);
    }
    HRESULT STDMETHODCALLTYPE GetSerialNumber(BSTR* serial) override {
        return Text("GetSerialNumber", facts.serial, serial);
    }
    HRESULT STDMETHODCALLTYPE GetTemperatureState(USHORT* state) override {
        return Value("GetTemperatureState", facts.temperatureState, state);
    }
    HRESULT STDMETHODCALLTYPE GetDisplayName(BSTR* name) override {
        return Text("GetDisplayName", facts.displayName, name);
    }
    HRESULT STDMETHODCALLTYPE GetDeviceClass(USHORT* deviceClass) override {
        return Value("GetDeviceClass", facts.deviceClass, deviceClass);
    }
    HRESULT STDMETHODCALLTYPE IsRaidMember(VARIANT_BOOL* member) override {
        return Value("IsRaidMember", Bool(facts.raidMember), member);
    }
    HRESULT STDMETHODCALLTYPE ReadDriveBlock(ULONG blockNumber, SAFEARRAY** data) override {
        return Bytes("ReadDriveBlock", blockNumber == 1 ? facts.block1 : std::nullopt,
                     facts.arrayLowerBound, data);
    }
    HRESULT STDMETHODCALLTYPE GetVolumeLabel(BSTR letter, BSTR* label) override {
        std::u16string asked = BstrToU16(letter);
        labelQueries.push_back(asked);
        std::u16string text;
        auto it = asked.empty() ? facts.labels.end() : facts.labels.find(asked[0]);
        if (it != facts.labels.end())
            text = it->second;
        return Text("GetVolumeLabel", text, label);
    }
    // Unlocks when the key starts with the unlock digest; a drive that stays locked refuses.
    HRESULT STDMETHODCALLTYPE Unlock(SAFEARRAY* key, ULONG parameter) override {
        std::vector<uint8_t> given(ArrayByteCount(key));
        CopyArrayBytes(key, given);
        unlockKeys.push_back(given);
        unlockParameters.push_back(parameter);
        if (Fails("Unlock"))
            return E_FAIL;
        constexpr size_t kDigestBytes = 32;
        if (!facts.unlockKeyDigest.empty() && given.size() >= kDigestBytes &&
            Hex(std::span(given).first(kDigestBytes)) == facts.unlockKeyDigest) {
            facts.locked = false;
        }
        return facts.locked ? E_ACCESSDENIED : S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRaidStatus(SAFEARRAY** status) override {
        return Bytes("GetRaidStatus", drive_data::EncodeRaidStatus(facts.raidBad), 0, status);
    }
    HRESULT STDMETHODCALLTYPE GetRaidCapacity(ULONGLONG* bytes) override {
        return Value("GetRaidCapacity", facts.raidCapacity, bytes);
    }

    int CallCount(const std::string& operation) const {
        int count = 0;
        for (const auto& call : calls)
            count += call == operation ? 1 : 0;
        return count;
    }
    bool Called(const std::string& operation) const { return CallCount(operation) > 0; }

  private:
    static VARIANT_BOOL Bool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }
    void Log(const char* operation) { calls.emplace_back(operation); }
    bool Fails(const char* operation) {
        Log(operation);
        return facts.failing.count(operation) != 0;
    }
    template <typename T, typename U>
    HRESULT Value(const char* operation, U value, T* out) {
        if (Fails(operation))
            return E_FAIL;
        *out = static_cast<T>(value);
        return S_OK;
    }
    HRESULT Text(const char* operation, const std::u16string& value, BSTR* out) {
        *out = nullptr;
        if (Fails(operation))
            return E_FAIL;
        *out = U16ToBstr(value);
        return S_OK;
    }
    // A byte array of `bytes` from `lowerBound` on; E_FAIL when the bytes are not given.
    HRESULT Bytes(const char* operation, const std::optional<std::vector<uint8_t>>& bytes,
                  LONG lowerBound, SAFEARRAY** out) {
        *out = nullptr;
        if (Fails(operation) || !bytes)
            return E_FAIL;
        *out = MakeByteArray(*bytes, lowerBound);
        return S_OK;
    }
};

// One enumerator item: an interface pointer as VT_DISPATCH or VT_UNKNOWN, or a plain number.
struct Item {
    VARTYPE vt = VT_DISPATCH;
    IUnknown* object = nullptr;
};

class FakeEnumerator : public FakeUnknown<IEnumVARIANT, IID_IEnumVARIANT> {
  public:
    std::vector<Item> items;
    size_t failAfter = SIZE_MAX;  // Next fails once this many items were given
    size_t position = 0;
    int resets = 0;

    HRESULT STDMETHODCALLTYPE Next(ULONG, VARIANT* item, ULONG* fetched) override {
        *fetched = 0;
        if (position >= failAfter)
            return E_FAIL;
        if (position >= items.size())
            return S_FALSE;
        const Item& next = items[position++];
        VariantInit(item);
        item->vt = next.vt;
        if (next.vt == VT_DISPATCH || next.vt == VT_UNKNOWN) {
            item->punkVal = next.object;
            if (next.object != nullptr)
                next.object->AddRef();
        } else {
            item->lVal = 7;
        }
        *fetched = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reset() override {
        ++resets;
        position = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT**) override { return E_NOTIMPL; }
};

// An object that is no enumerator at all.
class PlainObject : public FakeUnknown<IUnknown> {};

class FakeCollection : public FakeDispatch<IDriveCollection, IID_IDriveCollection> {
  public:
    FakeEnumerator enumerator;
    PlainObject notAnEnumerator;
    bool countFails = false;
    bool enumeratorFails = false;
    bool enumeratorIsPlain = false;
    std::optional<LONG> countOverride;  // GetCount answers this instead of the item count

    void Add(IUnknown* drive, VARTYPE vt = VT_DISPATCH) { enumerator.items.push_back({vt, drive}); }

    HRESULT STDMETHODCALLTYPE GetCount(LONG* count) override {
        if (countFails)
            return E_FAIL;
        *count = countOverride.value_or(static_cast<LONG>(enumerator.items.size()));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetEnumerator(IUnknown** result) override {
        *result = nullptr;
        if (enumeratorFails)
            return E_FAIL;
        if (enumeratorIsPlain) {
            notAnEnumerator.AddRef();
            *result = &notAnEnumerator;
        } else {
            enumerator.AddRef();
            *result = static_cast<IEnumVARIANT*>(&enumerator);
        }
        return S_OK;
    }
};

class FakeDriveService : public FakeDispatch<IDriveService, IID_IDriveService> {
  public:
    struct Forwarded {
        ULONG message;
        ULONGLONG wParam;
        LONGLONG lParam;
    };

    HRESULT queryStatusResult = S_OK;
    HRESULT getDevicesResult = S_OK;
    int getDevicesCalls = 0;
    int queryStatusCalls = 0;
    std::vector<Forwarded> forwarded;
    FakeCollection collection;  // no drives until a test adds some

    HRESULT STDMETHODCALLTYPE GetDevices(IDriveCollection** devices) override {
        ++getDevicesCalls;
        *devices = nullptr;
        if (FAILED(getDevicesResult))
            return getDevicesResult;
        collection.AddRef();
        *devices = &collection;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryStatus(LONG* status) override {
        ++queryStatusCalls;
        *status = 0;
        return queryStatusResult;
    }
    HRESULT STDMETHODCALLTYPE ForwardSystemEvent(ULONG message, ULONGLONG wParam, LONGLONG lParam,
                                                 LONG* result) override {
        forwarded.push_back({message, wParam, lParam});
        *result = 0;
        return S_OK;
    }
};

// Hands out `service` (one reference per connection) unless creation is set to fail.
class FakeDriveServiceConnector : public platform::IDriveServiceConnector {
  public:
    explicit FakeDriveServiceConnector(FakeDriveService& service) : service_(&service) {}

    HRESULT createResult = S_OK;
    int createCalls = 0;

    // A restarted service is a new object.
    void Replace(FakeDriveService& service) { service_ = &service; }

    HRESULT CreateDriveService(IDriveService** service) override {
        ++createCalls;
        if (FAILED(createResult)) {
            *service = nullptr;
            return createResult;
        }
        service_->AddRef();
        *service = service_;
        return S_OK;
    }

  private:
    FakeDriveService* service_;
};

}  // namespace test_support
