// QueryInterface as every COM object of ours answers it: the interfaces it lists, each with the
// pointer to hand out, a reference added; nothing else. And the IDispatch members of a dual
// interface that is only ever called through its vtable.
#pragma once

#include <initializer_list>

#include "hv_com.h"

struct ComInterface {
    const IID& iid;
    IUnknown* pointer;  // the object as that interface (its own subobject under multiple bases)
};

inline HRESULT AnswerQueryInterface(REFIID iid, void** object,
                                    std::initializer_list<ComInterface> interfaces) {
    if (object == nullptr)
        return E_POINTER;
    for (const ComInterface& entry : interfaces) {
        if (IsEqualGUID(iid, entry.iid)) {
            entry.pointer->AddRef();
            *object = entry.pointer;
            return S_OK;
        }
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// A dual interface without type information or late-bound calls: its callers use the vtable.
template <typename Interface>
class VtableOnlyDispatch : public Interface {
  public:
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return DISP_E_MEMBERNOTFOUND;
    }
};
