// The drive service's COM interfaces as the agent and the stand-in services use them. Slot
// order matters: the service is called through these virtual tables. The type library for the
// out-of-process server (com/HVDriveService.idl) declares the same interfaces in the same
// order.
#pragma once

#include <string_view>

#include "hv_com.h"

// {AD17BDFC-52A2-4AB2-BA1F-C84349503A48}
inline const CLSID CLSID_HVDriveService = {
    0xad17bdfc, 0x52a2, 0x4ab2, {0xba, 0x1f, 0xc8, 0x43, 0x49, 0x50, 0x3a, 0x48}};
// {18D9E289-2FAE-4E4A-9468-05C5168CB21C}
inline const IID IID_IDriveService = {
    0x18d9e289, 0x2fae, 0x4e4a, {0x94, 0x68, 0x05, 0xc5, 0x16, 0x8c, 0xb2, 0x1c}};
// {76CAF5C2-7010-411B-B0DF-DB42E851EB87}
inline const IID IID_IDriveCollection = {
    0x76caf5c2, 0x7010, 0x411b, {0xb0, 0xdf, 0xdb, 0x42, 0xe8, 0x51, 0xeb, 0x87}};
// {988137FB-2059-4D13-843F-4C1763632594}
inline const IID IID_IDrive = {
    0x988137fb, 0x2059, 0x4d13, {0x84, 0x3f, 0x4c, 0x17, 0x63, 0x63, 0x25, 0x94}};
// {83ADA1C2-95BD-4EEC-8EBB-E5AC466B9149}
inline const IID IID_IDriveServiceEvents = {
    0x83ada1c2, 0x95bd, 0x4eec, {0x8e, 0xbb, 0xe5, 0xac, 0x46, 0x6b, 0x91, 0x49}};
// {17F253BA-0572-4D62-9434-35A2020BC349}: the type library.
inline const GUID LIBID_HVDriveServiceLib = {
    0x17f253ba, 0x0572, 0x4d62, {0x94, 0x34, 0x35, 0xa2, 0x02, 0x0b, 0xc3, 0x49}};

struct IDriveCollection;

struct IDrive : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE GetCapacity(ULONGLONG* bytes) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDriveLetters(BSTR* letters) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetEncryptionState(SAFEARRAY** state) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFirmwareVersion(BSTR* version) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsLocked(VARIANT_BOOL* locked) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsPasswordProtected(VARIANT_BOOL* isProtected) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypePart2(BSTR* part) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypePart1(BSTR* part) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSerialNumber(BSTR* serial) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTemperatureState(USHORT* state) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDisplayName(BSTR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceClass(USHORT* deviceClass) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsRaidMember(VARIANT_BOOL* member) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadDriveBlock(ULONG blockNumber, SAFEARRAY** data) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVolumeLabel(BSTR letter, BSTR* label) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unlock(SAFEARRAY* key, ULONG parameter) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRaidStatus(SAFEARRAY** status) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRaidCapacity(ULONGLONG* bytes) = 0;
};

// What every stand-in drive shares (the stand-in service's drives, the tests' fake, the fuzz
// drive): each method that hands out one fact of the drive ends in one `AnswerFact` per answer
// type, told the call and the fact's name in a drive's description (machine.json's drives), so a
// stand-in answers a new fact without a line of its own. The calls that take arguments are each
// stand-in's own.
class StandInDrive : public IDrive {
  public:
    HRESULT STDMETHODCALLTYPE GetCapacity(ULONGLONG* bytes) override {
        return AnswerFact({"GetCapacity", "capacity"}, bytes);
    }
    HRESULT STDMETHODCALLTYPE GetDriveLetters(BSTR* letters) override {
        return AnswerFact({"GetDriveLetters", "letters"}, letters);
    }
    HRESULT STDMETHODCALLTYPE GetEncryptionState(SAFEARRAY** state) override {
        return AnswerFact({"GetEncryptionState", "encryptionState"}, state);
    }
    HRESULT STDMETHODCALLTYPE GetFirmwareVersion(BSTR* version) override {
        return AnswerFact({"GetFirmwareVersion", "firmware"}, version);
    }
    HRESULT STDMETHODCALLTYPE IsLocked(VARIANT_BOOL* locked) override {
        return AnswerFact({"IsLocked", "locked"}, locked);
    }
    HRESULT STDMETHODCALLTYPE IsPasswordProtected(VARIANT_BOOL* isProtected) override {
        return AnswerFact({"IsPasswordProtected", "passwordProtected"}, isProtected);
    }
    HRESULT STDMETHODCALLTYPE GetTypePart2(BSTR* part) override {
        return AnswerFact({"GetTypePart2", "typePart2"}, part);
    }
    HRESULT STDMETHODCALLTYPE GetTypePart1(BSTR* part) override {
        return AnswerFact({"GetTypePart1", "typePart1"}, part);
    }
    HRESULT STDMETHODCALLTYPE GetSerialNumber(BSTR* serial) override {
        return AnswerFact({"GetSerialNumber", "serial"}, serial);
    }
    HRESULT STDMETHODCALLTYPE GetTemperatureState(USHORT* state) override {
        return AnswerFact({"GetTemperatureState", "temperatureState"}, state);
    }
    HRESULT STDMETHODCALLTYPE GetDisplayName(BSTR* name) override {
        return AnswerFact({"GetDisplayName", "displayName"}, name);
    }
    HRESULT STDMETHODCALLTYPE GetDeviceClass(USHORT* deviceClass) override {
        return AnswerFact({"GetDeviceClass", "deviceClass"}, deviceClass);
    }
    HRESULT STDMETHODCALLTYPE IsRaidMember(VARIANT_BOOL* member) override {
        return AnswerFact({"IsRaidMember", "raidMember"}, member);
    }
    HRESULT STDMETHODCALLTYPE GetRaidStatus(SAFEARRAY** status) override {
        return AnswerFact({"GetRaidStatus", "raidStatus"}, status);
    }
    HRESULT STDMETHODCALLTYPE GetRaidCapacity(ULONGLONG* bytes) override {
        return AnswerFact({"GetRaidCapacity", "raidCapacity"}, bytes);
    }

  protected:
    struct Fact {
        std::string_view call;  // the method, as failure lists and call logs name it
        std::string_view name;  // the fact in a drive's description
    };
    virtual HRESULT AnswerFact(Fact fact, ULONGLONG* value) = 0;
    virtual HRESULT AnswerFact(Fact fact, USHORT* value) = 0;
    virtual HRESULT AnswerFact(Fact fact, VARIANT_BOOL* value) = 0;
    virtual HRESULT AnswerFact(Fact fact, BSTR* value) = 0;
    virtual HRESULT AnswerFact(Fact fact, SAFEARRAY** value) = 0;
};

struct IDriveCollection : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE GetCount(LONG* count) = 0;
    // An object with IEnumVARIANT whose items hold each drive's IDispatch.
    virtual HRESULT STDMETHODCALLTYPE GetEnumerator(IUnknown** enumerator) = 0;
};

struct IDriveService : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE GetDevices(IDriveCollection** devices) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryStatus(LONG* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE ForwardSystemEvent(ULONG message, ULONGLONG wParam,
                                                         LONGLONG lParam, LONG* result) = 0;
};

// Outgoing (event) interface: events arrive through IDispatch::Invoke; dispatch identifier 1 =
// the drives changed.
struct IDriveServiceEvents : public IDispatch {};

inline constexpr DISPID kDispidDevicesChanged = 1;
