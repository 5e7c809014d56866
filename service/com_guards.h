// Owners for what COM calls hand out: an interface reference, a BSTR, a SAFEARRAY and a VARIANT,
// each given back when its owner goes out of scope. The agent's drive-service client uses them on
// both platforms.
#pragma once

#include <new>
#include <string>
#include <string_view>

#include "hv_com.h"

// An interface reference released when it goes out of scope.
template <typename T>
class ComRef {
  public:
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() {
        if (p_ != nullptr)
            p_->Release();
    }
    T** Out() { return &p_; }
    void** OutVoid() { return reinterpret_cast<void**>(&p_); }
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    T* p_ = nullptr;
};

// A BSTR freed when it goes out of scope: an out-value, or a text handed to a call.
class BstrOut {
  public:
    BstrOut() = default;
    // Throws std::bad_alloc when the string cannot be made.
    explicit BstrOut(std::u16string_view text) : s_(U16ToBstr(text)) {
        if (s_ == nullptr)
            throw std::bad_alloc();
    }
    BstrOut(const BstrOut&) = delete;
    BstrOut& operator=(const BstrOut&) = delete;
    ~BstrOut() { SysFreeString(s_); }
    BSTR* Out() { return &s_; }
    BSTR get() const { return s_; }
    std::u16string Text() const { return BstrToU16(s_); }

  private:
    BSTR s_ = nullptr;
};

// A SAFEARRAY out-value destroyed when it goes out of scope.
class SafeArrayOut {
  public:
    SafeArrayOut() = default;
    SafeArrayOut(const SafeArrayOut&) = delete;
    SafeArrayOut& operator=(const SafeArrayOut&) = delete;
    ~SafeArrayOut() {
        if (a_ != nullptr)
            SafeArrayDestroy(a_);
    }
    explicit SafeArrayOut(SAFEARRAY* owned) : a_(owned) {}
    SAFEARRAY** Out() { return &a_; }
    SAFEARRAY* get() const { return a_; }

  private:
    SAFEARRAY* a_ = nullptr;
};

// A VARIANT cleared when it goes out of scope.
class VariantItem {
  public:
    VariantItem() { VariantInit(&v_); }
    VariantItem(const VariantItem&) = delete;
    VariantItem& operator=(const VariantItem&) = delete;
    ~VariantItem() { VariantClear(&v_); }
    VARIANT* get() { return &v_; }

  private:
    VARIANT v_;
};
