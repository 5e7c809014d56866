// Drive-service fakes for the device poll and the event sink: drives that answer from a plain
// description and log every call, a collection and enumerator over them, and a connection point
// that records subscriptions. They live on the test's stack; reference counts are only checked.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hv_com.h"
#include "service/drive_service.h"
#include "tests/support/fake_drive_service.h"

namespace drive_fakes {

using test_support::FakeDispatch;

// Describes what a RecordingDrive answers. The defaults give a class-2 drive with type parts ABCD
// and 0001, serial SN1, no letters and nothing failing.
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
    // Keyed by drive letter; a letter without an entry answers an empty label.
    std::map<char16_t, std::u16string> labels;
    std::set<std::string> failing;  // operations that fail with E_FAIL
};

// Answers each IDrive call from facts and logs the call's name before deciding whether it fails,
// so failed calls also appear in calls, in the order they were made.
class RecordingDrive : public FakeDispatch<IDrive> {
  public:
    explicit RecordingDrive(DriveFacts facts = {}) : facts(std::move(facts)) {}

    DriveFacts facts;
    std::vector<std::string> calls;
    // The letter strings passed to GetVolumeLabel, recorded before the failure check.
    std::vector<std::u16string> labelQueries;

    // All three IIDs give the same IDrive pointer with an added reference; any other IID nulls the
    // out pointer.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IDrive) {
            AddRef();
            *object = static_cast<IDrive*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT STDMETHODCALLTYPE GetCapacity(ULONGLONG* bytes) override {
        return Value("GetCapacity", facts.capacity, bytes);
    }
    HRESULT STDMETHODCALLTYPE GetDriveLetters(BSTR* letters) override {
        return Text("GetDriveLetters", facts.letters, letters);
    }
    // Encryption state, ReadDriveBlock and Unlock always fail and are logged, whatever is in
    // failing.
    HRESULT STDMETHODCALLTYPE GetEncryptionState(SAFEARRAY** state) override {
        *state = nullptr;
        Log("GetEncryptionState");
        return E_FAIL;  // never locked as far as a saved-password unlock can tell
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
    HRESULT STDMETHODCALLTYPE ReadDriveBlock(ULONG, SAFEARRAY** data) override {
        *data = nullptr;
        Log("ReadDriveBlock");
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetVolumeLabel(BSTR letter, BSTR* label) override {
        std::u16string asked = BstrToU16(letter);
        labelQueries.push_back(asked);
        std::u16string text;
        // Only the first character is looked up; an empty letter gets no lookup and answers an
        // empty label.
        auto it = asked.empty() ? facts.labels.end() : facts.labels.find(asked[0]);
        if (it != facts.labels.end())
            text = it->second;
        return Text("GetVolumeLabel", text, label);
    }
    HRESULT STDMETHODCALLTYPE Unlock(SAFEARRAY*, ULONG) override {
        Log("Unlock");
        return E_FAIL;
    }
    // On failure the out pointer stays null; otherwise an 88-byte zero-based vector is returned
    // with byte 3 holding the bad flag.
    HRESULT STDMETHODCALLTYPE GetRaidStatus(SAFEARRAY** status) override {
        *status = nullptr;
        if (Fails("GetRaidStatus"))
            return E_FAIL;
        *status = SafeArrayCreateVector(VT_UI1, 0, 88);
        void* data = nullptr;
        SafeArrayAccessData(*status, &data);
        static_cast<BYTE*>(data)[3] = facts.raidBad ? 1 : 0;
        SafeArrayUnaccessData(*status);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRaidCapacity(ULONGLONG* bytes) override {
        return Value("GetRaidCapacity", facts.raidCapacity, bytes);
    }

    bool Called(const std::string& operation) const {
        for (const auto& call : calls) {
            if (call == operation)
                return true;
        }
        return false;
    }

  private:
    static VARIANT_BOOL Bool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }
    void Log(const char* operation) { calls.emplace_back(operation); }
    // Logs before checking, so a call set to fail is still recorded.
    bool Fails(const char* operation) {
        Log(operation);
        return facts.failing.count(operation) != 0;
    }
    // Converts the fact to the out type with static_cast, for example a bool fact to VARIANT_BOOL
    // through Bool; on failure the out value is left untouched.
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
};

// One enumerator item: an interface pointer as VT_DISPATCH or VT_UNKNOWN, or a plain number.
struct Item {
    // Interface items are passed through as pointers; any other type carries a fixed number.
    VARTYPE vt = VT_DISPATCH;
    IUnknown* object = nullptr;
};

// Gives out items in order, one per Next whatever count is asked. The count starts at 1, and tests
// check that it comes back to 1.
class FakeEnumerator : public IEnumVARIANT {
  public:
    std::vector<Item> items;
    size_t failAfter = SIZE_MAX;  // Next fails once this many items were given
    size_t position = 0;
    int resets = 0;
    long references = 1;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IEnumVARIANT) {
            AddRef();
            *object = static_cast<IEnumVARIANT*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }
    HRESULT STDMETHODCALLTYPE Next(ULONG, VARIANT* item, ULONG* fetched) override {
        *fetched = 0;
        // Checked before the end-of-list test, so with two items and failAfter 1 the second Next
        // fails; past the last item Next returns S_FALSE.
        if (position >= failAfter)
            return E_FAIL;
        if (position >= items.size())
            return S_FALSE;
        const Item& next = items[position++];
        VariantInit(item);
        item->vt = next.vt;
        if (next.vt == VT_DISPATCH || next.vt == VT_UNKNOWN) {
            // Interface items get an added reference that the caller must release; null pointers
            // are passed as they are, and other types carry 7 in lVal.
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
    // Counts each rewind, so a test can check that a poll resets exactly once.
    HRESULT STDMETHODCALLTYPE Reset() override {
        ++resets;
        position = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT**) override { return E_NOTIMPL; }
};

// An object that is no enumerator at all.
class PlainObject : public IUnknown {
  public:
    // Starts at 1 as a stack object; tests check that it returns to 1.
    long references = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown) {
            AddRef();
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }
};

// Test switches make GetCount or GetEnumerator fail, report a different count, or hand out a
// non-enumerator.
class FakeCollection : public FakeDispatch<IDriveCollection> {
  public:
    FakeEnumerator enumerator;
    PlainObject notAnEnumerator;
    bool countFails = false;
    bool enumeratorFails = false;
    bool enumeratorIsPlain = false;
    std::optional<LONG> countOverride;  // GetCount answers this instead of the item count

    void Add(IUnknown* drive, VARTYPE vt = VT_DISPATCH) { enumerator.items.push_back({vt, drive}); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IDriveCollection) {
            AddRef();
            *object = static_cast<IDriveCollection*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // On failure the out count is left unset.
    HRESULT STDMETHODCALLTYPE GetCount(LONG* count) override {
        if (countFails)
            return E_FAIL;
        *count = countOverride.value_or(static_cast<LONG>(enumerator.items.size()));
        return S_OK;
    }
    // Hands out either the enumerator or the plain object, each with an added reference.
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

class FakeService : public FakeDispatch<IDriveService> {
  public:
    FakeCollection collection;
    HRESULT getDevicesResult = S_OK;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IDriveService) {
            AddRef();
            *object = static_cast<IDriveService*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // A failing getDevicesResult is returned as is, with the out pointer nulled; success hands out
    // the collection with an added reference.
    HRESULT STDMETHODCALLTYPE GetDevices(IDriveCollection** devices) override {
        *devices = nullptr;
        if (FAILED(getDevicesResult))
            return getDevicesResult;
        collection.AddRef();
        *devices = &collection;
        return S_OK;
    }
    // QueryStatus always reports 1, and ForwardSystemEvent always succeeds with result 0.
    HRESULT STDMETHODCALLTYPE QueryStatus(LONG* status) override {
        *status = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ForwardSystemEvent(ULONG, ULONGLONG, LONGLONG,
                                                 LONG* result) override {
        *result = 0;
        return S_OK;
    }
};

}  // namespace drive_fakes
