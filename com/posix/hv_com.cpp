// posix layer: BSTR, SAFEARRAY and VARIANT functions of the COM vocabulary (hv_com.h).
#include "hv_com.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// ---- BSTR: [uint32 byte length][code units][0] ----

using BstrLength = uint32_t;

// Steps back over the 32-bit byte length stored just before the first code unit; it works only on
// a BSTR that SysAllocStringLen made.
BstrLength* LengthSlot(BSTR s) {
    return reinterpret_cast<BstrLength*>(reinterpret_cast<char*>(s) - sizeof(BstrLength));
}

// ---- SAFEARRAY: the array follows its element type, so SafeArrayGetVartype can answer ----

struct SafeArrayBlock {
    // Kept beside the array because SAFEARRAY has no field of its own for the element type.
    VARTYPE vt;
    SAFEARRAY array;
};

// Recovers the enclosing block from the pointer SafeArrayCreateVector handed out by subtracting
// the member's offset.
SafeArrayBlock* BlockOf(SAFEARRAY* array) {
    return reinterpret_cast<SafeArrayBlock*>(reinterpret_cast<char*>(array) -
                                             offsetof(SafeArrayBlock, array));
}

// Element size of a vector of `vt`; 0 for a type the layer does not support.
ULONG ElementSize(VARTYPE vt) {
    switch (vt) {
        case VT_I1:
        case VT_UI1:
            return 1;
        case VT_I2:
        case VT_UI2:
        // VARIANT_BOOL is a 16-bit SHORT, so a bool element takes two bytes.
        case VT_BOOL:
            return 2;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
        case VT_ERROR:
            return 4;
        case VT_I8:
        case VT_UI8:
        case VT_R8:
            return 8;
        case VT_BSTR:
            return sizeof(BSTR);
        case VT_UNKNOWN:
        case VT_DISPATCH:
            return sizeof(IUnknown*);
        case VT_VARIANT:
            return sizeof(VARIANT);
        default:
            return 0;
    }
}

// Flags the element types that own something, so ReleaseElements knows what to free; every
// supported type also gets FADF_HAVEVARTYPE.
USHORT FeaturesOf(VARTYPE vt) {
    switch (vt) {
        case VT_BSTR:
            return FADF_BSTR | FADF_HAVEVARTYPE;
        case VT_UNKNOWN:
            return FADF_UNKNOWN | FADF_HAVEVARTYPE;
        case VT_DISPATCH:
            return FADF_DISPATCH | FADF_HAVEVARTYPE;
        case VT_VARIANT:
            return FADF_VARIANT | FADF_HAVEVARTYPE;
        default:
            return FADF_HAVEVARTYPE;
    }
}

// Chosen by the feature flags: BSTRs are freed, non-null interface pointers released, variants
// cleared, and scalar arrays need nothing. Only the first bound is read, since this layer creates
// only one-dimensional vectors.
void ReleaseElements(SAFEARRAY* array) {
    const ULONG count = array->rgsabound[0].cElements;
    if ((array->fFeatures & FADF_BSTR) != 0) {
        auto* items = static_cast<BSTR*>(array->pvData);
        for (ULONG i = 0; i < count; ++i)
            SysFreeString(items[i]);
    } else if ((array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) != 0) {
        auto* items = static_cast<IUnknown**>(array->pvData);
        for (ULONG i = 0; i < count; ++i) {
            if (items[i] != nullptr)
                items[i]->Release();
        }
    } else if ((array->fFeatures & FADF_VARIANT) != 0) {
        auto* items = static_cast<VARIANT*>(array->pvData);
        for (ULONG i = 0; i < count; ++i)
            VariantClear(&items[i]);
    }
}

}  // namespace

// Counts code units up to the terminating zero and copies that many; a null input gives a null
// BSTR.
BSTR SysAllocString(const OLECHAR* s) {
    if (s == nullptr)
        return nullptr;
    UINT length = 0;
    while (s[length] != 0)
        ++length;
    return SysAllocStringLen(s, length);
}

BSTR SysAllocStringLen(const OLECHAR* s, UINT length) {
    const size_t bytes = static_cast<size_t>(length) * sizeof(OLECHAR);
    // Rejects a length whose byte count, plus the prefix and the terminator, would not fit the
    // 32-bit length field.
    if (bytes > UINT32_MAX - sizeof(BstrLength) - sizeof(OLECHAR))
        return nullptr;
    // calloc zeroes the block, which writes the trailing terminator and leaves the text
    // zero-filled when s is null.
    void* block = std::calloc(1, sizeof(BstrLength) + bytes + sizeof(OLECHAR));
    if (block == nullptr)
        return nullptr;
    *static_cast<BstrLength*>(block) = static_cast<BstrLength>(bytes);
    // The caller gets a pointer just past the length prefix; LengthSlot undoes this offset.
    auto* text = reinterpret_cast<BSTR>(static_cast<char*>(block) + sizeof(BstrLength));
    if (s != nullptr && length > 0)
        std::memcpy(text, s, bytes);
    return text;
}

void SysFreeString(BSTR s) {
    if (s != nullptr)
        std::free(LengthSlot(s));
}

UINT SysStringLen(BSTR s) {
    // The stored length is in bytes; dividing by sizeof(OLECHAR), which is 2, turns a 6-byte
    // length into 3 units.
    return s == nullptr ? 0 : *LengthSlot(s) / sizeof(OLECHAR);
}

UINT SysStringByteLen(BSTR s) {
    return s == nullptr ? 0 : *LengthSlot(s);
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
    // An unsupported element type gives nullptr before anything is allocated.
    const ULONG size = ElementSize(vt);
    if (size == 0)
        return nullptr;
    auto* block = new (std::nothrow) SafeArrayBlock{};
    if (block == nullptr)
        return nullptr;
    // An empty vector still allocates one element, so pvData is a real block that SafeArrayDestroy
    // can free.
    void* data = std::calloc(elements == 0 ? 1 : elements, size);
    if (data == nullptr) {
        delete block;
        return nullptr;
    }
    block->vt = vt;
    SAFEARRAY& array = block->array;
    array.cDims = 1;
    array.fFeatures = FeaturesOf(vt);
    array.cbElements = size;
    // No lock is held at creation; SafeArrayAccessData and SafeArrayUnaccessData move this count.
    array.cLocks = 0;
    array.pvData = data;
    array.rgsabound[0].cElements = elements;
    array.rgsabound[0].lLbound = lowerBound;
    return &array;
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
    if (array == nullptr)
        return S_OK;
    // A locked array is left intact, since a caller of SafeArrayAccessData may still be using its
    // data.
    if (array->cLocks != 0)
        return DISP_E_ARRAYISLOCKED;
    // Elements are released before the data block that holds them is freed.
    ReleaseElements(array);
    std::free(array->pvData);
    // Deletes the whole block, not the array member, because the array was allocated inside it.
    delete BlockOf(array);
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
    if (array == nullptr || data == nullptr)
        return E_INVALIDARG;
    // Each access raises the lock count and must be matched by one SafeArrayUnaccessData before
    // SafeArrayDestroy succeeds.
    ++array->cLocks;
    *data = array->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
    if (array == nullptr)
        return E_INVALIDARG;
    // An unmatched unaccess is refused so the count never wraps below zero.
    if (array->cLocks == 0)
        return E_UNEXPECTED;
    --array->cLocks;
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dimension, LONG* bound) {
    if (array == nullptr || bound == nullptr)
        return E_INVALIDARG;
    // Dimensions are numbered from 1, and these arrays have only one.
    if (dimension != 1)
        return DISP_E_BADINDEX;
    *bound = array->rgsabound[0].lLbound;
    return S_OK;
}

// Example: lower bound 0 with no elements gives 0 + 0 - 1, which wraps to the all-ones ULONG and
// reads back as LONG -1, one below the lower bound.
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dimension, LONG* bound) {
    if (array == nullptr || bound == nullptr)
        return E_INVALIDARG;
    if (dimension != 1)
        return DISP_E_BADINDEX;
    // As the system computes it: the sum wraps around at the ends of the LONG range.
    const SAFEARRAYBOUND& bounds = array->rgsabound[0];
    *bound = static_cast<LONG>(static_cast<ULONG>(bounds.lLbound) + bounds.cElements - 1u);
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) {
    return array == nullptr ? 0 : array->cDims;
}

UINT SafeArrayGetElemsize(SAFEARRAY* array) {
    return array == nullptr ? 0 : array->cbElements;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
    if (array == nullptr || vt == nullptr)
        return E_INVALIDARG;
    *vt = BlockOf(array)->vt;
    return S_OK;
}

void VariantInit(VARIANT* v) {
    // Zeroes the whole union as well, so pointer members read as null after init.
    std::memset(static_cast<void*>(v), 0, sizeof(VARIANT));
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
    if (v == nullptr)
        return E_INVALIDARG;
    // A by-reference variant owns nothing and is only reset.
    if ((v->vt & VT_BYREF) == 0) {
        // Any VT_ARRAY variant destroys its array whatever the element type; if the array is
        // locked, the failure is returned and the variant is left as it was.
        if ((v->vt & VT_ARRAY) != 0) {
            const HRESULT hr = SafeArrayDestroy(v->parray);
            if (FAILED(hr))
                return hr;
        } else if (v->vt == VT_BSTR) {
            SysFreeString(v->bstrVal);
        } else if (v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) {
            if (v->punkVal != nullptr)
                v->punkVal->Release();
        }
    }
    // Leaves VT_EMPTY, so a second clear, such as from VariantItem's destructor, frees nothing
    // twice.
    VariantInit(v);
    return S_OK;
}
