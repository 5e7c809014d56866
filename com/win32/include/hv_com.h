// win32 layer: the COM vocabulary of the drive service client is the real one. Besides the
// system headers this file holds only the helpers that the posix header declares with the same
// signatures.
#pragma once

#include <windows.h>

#include <oaidl.h>
#include <ocidl.h>
#include <oleauto.h>
#include <olectl.h>  // CONNECT_E_* of connection points

#include <string>
#include <string_view>

static_assert(sizeof(OLECHAR) == sizeof(char16_t), "OLECHAR is a UTF-16 code unit");

// The BSTR's code units; a null BSTR is the empty string.
inline std::u16string BstrToU16(BSTR s) {
    if (s == nullptr)
        return {};
    return std::u16string(reinterpret_cast<const char16_t*>(s), SysStringLen(s));
}
// A new BSTR holding `s` (the caller frees it with SysFreeString); nullptr when out of memory.
inline BSTR U16ToBstr(std::u16string_view s) {
    return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(s.data()),
                             static_cast<UINT>(s.size()));
}
