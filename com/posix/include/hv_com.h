// posix layer: the COM vocabulary of the drive service client. Only what the agent's COM code
// uses: HRESULTs, GUIDs, IUnknown/IDispatch, VARIANT, BSTR, SAFEARRAY, IEnumVARIANT and
// connection points. Types have the sizes they have on 64-bit Windows (LONG and ULONG are 32
// bits, OLECHAR is a UTF-16 code unit), so the core compiles unchanged against either layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// ---- Scalars ----------------------------------------------------------------------------------

using BYTE = uint8_t;
using WORD = uint16_t;
using USHORT = uint16_t;
using SHORT = int16_t;
using DWORD = uint32_t;
using ULONG = uint32_t;
using LONG = int32_t;
using UINT = unsigned int;
using INT = int;
using ULONGLONG = uint64_t;
using LONGLONG = int64_t;
using LCID = DWORD;
using DISPID = LONG;
using SCODE = LONG;
using HRESULT = LONG;
using VARTYPE = USHORT;
using VARIANT_BOOL = SHORT;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;
using PVOID = void*;

#define STDMETHODCALLTYPE
// Pastes u onto a literal, so OLESTR("x") is a char16_t string matching OLECHAR.
#define OLESTR(s) u##s

// True is all bits set, -1, in the 16-bit VARIANT_BOOL, so a test for truth must not compare
// against 1.
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// ---- HRESULT codes ----------------------------------------------------------------------------

#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
// A code fails when its sign bit is set; each E_ code below has the top bit set and so reads as
// negative.
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

// Turns an unsigned literal into the signed HRESULT; codes with the top bit set are out of the
// LONG range when written as literals.
inline constexpr HRESULT HvHresult(uint32_t code) {
    return static_cast<HRESULT>(code);
}

inline constexpr HRESULT S_OK = 0;
// S_FALSE is non-negative, so SUCCEEDED accepts it, yet it differs from S_OK for a caller that
// tests == S_OK.
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = HvHresult(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = HvHresult(0x80004002u);
inline constexpr HRESULT E_POINTER = HvHresult(0x80004003u);
inline constexpr HRESULT E_ABORT = HvHresult(0x80004004u);
inline constexpr HRESULT E_FAIL = HvHresult(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = HvHresult(0x8000FFFFu);
inline constexpr HRESULT E_ACCESSDENIED = HvHresult(0x80070005u);
inline constexpr HRESULT E_OUTOFMEMORY = HvHresult(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = HvHresult(0x80070057u);
inline constexpr HRESULT RPC_E_DISCONNECTED = HvHresult(0x80010108u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = HvHresult(0x80020003u);
inline constexpr HRESULT DISP_E_BADVARTYPE = HvHresult(0x80020008u);
inline constexpr HRESULT DISP_E_BADINDEX = HvHresult(0x8002000Bu);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = HvHresult(0x8002000Du);
inline constexpr HRESULT CONNECT_E_NOCONNECTION = HvHresult(0x80040200u);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = HvHresult(0x80040202u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = HvHresult(0x80040110u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = HvHresult(0x80040154u);
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = HvHresult(0x80080005u);

// CoCreateInstance contexts.
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
// The union of the four contexts above: 0x1 | 0x2 | 0x4 | 0x10 = 0x17.
inline constexpr DWORD CLSCTX_ALL = 0x17;

// ---- GUIDs ------------------------------------------------------------------------------------

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

// Compares field by field rather than as raw memory, so any padding in the struct never affects
// equality.
inline bool IsEqualGUID(REFGUID a, REFGUID b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i])
            return false;
    }
    return true;
}
inline bool IsEqualIID(REFIID a, REFIID b) {
    return IsEqualGUID(a, b);
}
// Lets GUIDs be compared with == and != with the same meaning as IsEqualGUID.
inline bool operator==(REFGUID a, REFGUID b) {
    return IsEqualGUID(a, b);
}
inline bool operator!=(REFGUID a, REFGUID b) {
    return !IsEqualGUID(a, b);
}

// The standard interface identifiers of OLE automation and connection points.
inline const IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0, 0, 0, 0, 0, 0, 0x46}};
inline const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xc0, 0, 0, 0, 0, 0, 0, 0x46}};
inline const IID IID_IEnumVARIANT = {0x00020404, 0x0000, 0x0000, {0xc0, 0, 0, 0, 0, 0, 0, 0x46}};
inline const IID IID_IConnectionPointContainer = {
    0xb196b284, 0xbab4, 0x101a, {0xb6, 0x9c, 0x00, 0xaa, 0x00, 0x34, 0x1d, 0x07}};
inline const IID IID_IEnumConnectionPoints = {
    0xb196b285, 0xbab4, 0x101a, {0xb6, 0x9c, 0x00, 0xaa, 0x00, 0x34, 0x1d, 0x07}};
inline const IID IID_IConnectionPoint = {
    0xb196b286, 0xbab4, 0x101a, {0xb6, 0x9c, 0x00, 0xaa, 0x00, 0x34, 0x1d, 0x07}};
inline const IID IID_IEnumConnections = {
    0xb196b287, 0xbab4, 0x101a, {0xb6, 0x9c, 0x00, 0xaa, 0x00, 0x34, 0x1d, 0x07}};

// ---- BSTR -------------------------------------------------------------------------------------

// A BSTR points at its first code unit; a 32-bit byte length precedes it and a zero follows it.
BSTR SysAllocString(const OLECHAR* s);
// The length is in code units; SysStringByteLen gives twice SysStringLen.
BSTR SysAllocStringLen(const OLECHAR* s, UINT length);
void SysFreeString(BSTR s);
UINT SysStringLen(BSTR s);
UINT SysStringByteLen(BSTR s);

// ---- SAFEARRAY --------------------------------------------------------------------------------

struct SAFEARRAYBOUND {
    // With lLbound, the valid indices run from lLbound to lLbound + cElements - 1.
    ULONG cElements;
    LONG lLbound;
};

// rgsabound has room for one bound, matching the one-dimensional vectors SafeArrayCreateVector
// makes.
struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    // The number of unmatched SafeArrayAccessData calls; SafeArrayDestroy refuses while it is
    // nonzero.
    ULONG cLocks;
    // Element storage, owned by the array and freed by SafeArrayDestroy.
    PVOID pvData;
    SAFEARRAYBOUND rgsabound[1];
};

// Feature flags telling SafeArrayDestroy which kind of owned element to release.
inline constexpr USHORT FADF_BSTR = 0x100;
inline constexpr USHORT FADF_UNKNOWN = 0x200;
inline constexpr USHORT FADF_DISPATCH = 0x400;
inline constexpr USHORT FADF_VARIANT = 0x800;
inline constexpr USHORT FADF_HAVEVARTYPE = 0x80;

// One-dimensional arrays of the scalar types, BSTR, VARIANT, IUnknown and IDispatch.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements);
HRESULT SafeArrayDestroy(SAFEARRAY* array);
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dimension, LONG* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dimension, LONG* bound);
UINT SafeArrayGetDim(SAFEARRAY* array);
UINT SafeArrayGetElemsize(SAFEARRAY* array);
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);

// ---- VARIANT ----------------------------------------------------------------------------------

struct IUnknown;
struct IDispatch;

// Base types sit in the low bits; VT_ARRAY and VT_BYREF are flags OR-ed onto them, so VT_ARRAY |
// VT_UI1 is a byte array.
enum VARENUM : USHORT {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
};

// vt and the three reserved words fill the first 8 bytes, so the union starts at offset 8.
struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    // Only vt tells which member is live; VariantClear reads bstrVal, punkVal or parray according
    // to it.
    union {
        LONGLONG llVal;
        ULONGLONG ullVal;
        LONG lVal;
        ULONG ulVal;
        SHORT iVal;
        USHORT uiVal;
        BYTE bVal;
        signed char cVal;
        INT intVal;
        UINT uintVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        VARIANT* pvarVal;
        PVOID byref;
    };
};
using VARIANTARG = VARIANT;

// Zeroes the variant and marks it VT_EMPTY without freeing anything, so it must not stand in for
// VariantClear on a variant that owns a string, array or reference.
void VariantInit(VARIANT* v);
// Frees what the variant owns (string, array, interface reference) and leaves it VT_EMPTY.
HRESULT VariantClear(VARIANT* v);

// ---- IUnknown, IDispatch ----------------------------------------------------------------------

struct ITypeInfo;

// Interfaces are structs of pure virtual methods, whose vtable slots follow declaration order,
// with IUnknown's three first.
struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    // AddRef and Release return the new count; ComRef::Reset passes on the value Release gives.
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};

struct DISPPARAMS {
    // Holds cArgs arguments, which automation passes in reverse order.
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    PVOID pvReserved;
    HRESULT(STDMETHODCALLTYPE* pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

// Invoke flag bits, which may be combined, as in DISPATCH_METHOD | DISPATCH_PROPERTYGET.
inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x400;

struct IDispatch : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count,
                                                    LCID lcid, DISPID* ids) = 0;
    // Events reach a sink only through this method; VtableOnlyDispatch answers every id with
    // DISP_E_MEMBERNOTFOUND.
    virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags,
                                             DISPPARAMS* params, VARIANT* result,
                                             EXCEPINFO* exception, UINT* argumentError) = 0;
};

// ---- Enumerators and connection points --------------------------------------------------------

struct IEnumVARIANT : public IUnknown {
    // Fills up to count items and sets fetched; S_FALSE means fewer than count remained.
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* items, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** copy) = 0;
};

struct IConnectionPoint;
struct IConnectionPointContainer;
struct IEnumConnections;
struct IEnumConnectionPoints;

struct IConnectionPoint : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
    // The cookie Advise returns is what Unadvise takes to end that same connection.
    virtual HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) = 0;
};

struct IConnectionPointContainer : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
    // Looks up the point for an outgoing interface such as IID_IDriveServiceEvents.
    virtual HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) = 0;
};

// ---- Reference counts -------------------------------------------------------------------------

inline LONG InterlockedIncrement(LONG volatile* value) {
    // A sequentially consistent atomic add that returns the new value, so concurrent AddRef calls
    // lose no update.
    return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* value) {
    // Returns the count after the decrement, so a Release that sees 0 knows it dropped the last
    // reference.
    return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}

// ---- Helpers shared with the Windows header (same signatures there) ---------------------------

// The BSTR's code units; a null BSTR is the empty string.
inline std::u16string BstrToU16(BSTR s) {
    if (s == nullptr)
        return {};
    // The length comes from the prefix rather than a scan for zero, so embedded zero units are
    // kept.
    return std::u16string(s, SysStringLen(s));
}
// A new BSTR holding `s` (the caller frees it with SysFreeString); nullptr when out of memory.
inline BSTR U16ToBstr(std::u16string_view s) {
    // An empty view gives a non-null, empty BSTR, because SysAllocStringLen always allocates the
    // prefix and terminator and skips the copy when the length is 0.
    return SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
}
