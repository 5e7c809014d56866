// Test support: the drive service in memory. Drives answer from a plain description and log every
// call; the collection and its enumerator hand them out; the service records what the agent asks
// of it; a connector hands the service out. They live on the test's stack and depend on nothing
// of GoogleTest; reference counts are only checked, never used to free.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "base/text.h"
#include "com/com_object.h"
#include "com/drive_data_layout.h"
#include "com/drive_service.h"
#include "com/safe_array_bytes.h"
#include "hv_com.h"
#include "machine/described_drive.h"
#include "machine/description.h"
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

// A fake drive's description, written as machine.json describes a drive (docs/host-machine.md):
// "serial", "capacity", "locked", "fail": [operations that fail with E_FAIL], "encryptionState"
// and "block1" in hex (a byte array not given makes its call fail), "unlockKeyDigest" (hex of the
// first 32 key bytes that unlock; none: no key does), ... Given facts go over an ordinary drive's.
using DriveFacts = hv_machine::Json;

inline DriveFacts OrdinaryDrive() {
    return {
        {"serial", "SN1"}, {"displayName", "My Drive"}, {"firmware", "1.015"}, {"capacity", 2000}};
}

class RecordingDrive : public FakeDispatch<StandInDrive, IID_IDrive> {
  public:
    explicit RecordingDrive(const DriveFacts& given = {}) : facts(OrdinaryDrive()) {
        if (given.is_object())
            facts.merge_patch(given);
    }

    DriveFacts facts;
    std::map<char16_t, std::u16string> labels;  // the volumes' labels, by letter
    LONG arrayLowerBound = 0;                   // of every byte array the drive hands out
    std::vector<std::string> calls;
    std::vector<std::u16string> labelQueries;
    std::vector<std::vector<uint8_t>> unlockKeys;  // every key handed to Unlock, all its bytes
    std::vector<ULONG> unlockParameters;

    std::u16string Serial() const { return text::FromUtf8(hv_machine::String(facts, "serial")); }
    bool Locked() const { return hv_machine::Boolean(facts, "locked"); }

    HRESULT STDMETHODCALLTYPE ReadDriveBlock(ULONG blockNumber, SAFEARRAY** data) override {
        *data = nullptr;
        if (Fails("ReadDriveBlock"))
            return E_FAIL;
        std::optional<std::vector<uint8_t>> block =
            blockNumber == 1 ? hv_machine::DescribedBlock1(facts) : std::nullopt;
        if (!block)
            return E_FAIL;
        *data = MakeByteArray(*block, arrayLowerBound);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetVolumeLabel(BSTR letter, BSTR* label) override {
        std::u16string asked = BstrToU16(letter);
        labelQueries.push_back(asked);
        *label = nullptr;
        if (Fails("GetVolumeLabel"))
            return E_FAIL;
        auto it = asked.empty() ? labels.end() : labels.find(asked[0]);
        *label = U16ToBstr(it != labels.end() ? it->second : std::u16string());
        return S_OK;
    }
    // Unlocks when the key opens the drive; a drive that stays locked refuses.
    HRESULT STDMETHODCALLTYPE Unlock(SAFEARRAY* key, ULONG parameter) override {
        std::vector<uint8_t> given(ArrayByteCount(key));
        CopyArrayBytes(key, given);
        unlockKeys.push_back(given);
        unlockParameters.push_back(parameter);
        if (Fails("Unlock"))
            return E_FAIL;
        if (hv_machine::DescribedKeyUnlocks(facts, given))
            facts["locked"] = false;
        return hv_machine::Boolean(facts, "locked") ? E_ACCESSDENIED : S_OK;
    }

    int CallCount(const std::string& operation) const {
        int count = 0;
        for (const auto& call : calls)
            count += call == operation ? 1 : 0;
        return count;
    }
    bool Called(const std::string& operation) const { return CallCount(operation) > 0; }

  protected:
    HRESULT AnswerFact(Fact fact, ULONGLONG* value) override { return Described(fact, value); }
    HRESULT AnswerFact(Fact fact, USHORT* value) override { return Described(fact, value); }
    HRESULT AnswerFact(Fact fact, VARIANT_BOOL* value) override { return Described(fact, value); }
    HRESULT AnswerFact(Fact fact, BSTR* value) override { return Described(fact, value); }
    HRESULT AnswerFact(Fact fact, SAFEARRAY** value) override { return Described(fact, value); }

  private:
    bool Fails(std::string_view operation) {
        calls.emplace_back(operation);
        return hv_machine::ListNames(facts, "fail", operation);
    }
    template <typename Out>
    HRESULT Described(Fact fact, Out* value) {
        if constexpr (std::is_pointer_v<Out>)
            *value = nullptr;
        if (Fails(fact.call))
            return E_FAIL;
        if constexpr (std::is_same_v<Out, SAFEARRAY*>)
            return hv_machine::AnswerDescribedFact(facts, fact.name, value, arrayLowerBound);
        else
            return hv_machine::AnswerDescribedFact(facts, fact.name, value);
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
