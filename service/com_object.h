// QueryInterface as every COM object of ours answers it: the interfaces it lists, each with the
// pointer to hand out, a reference added; nothing else.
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
