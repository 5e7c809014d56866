// Owners for what COM calls hand out: an interface reference, a BSTR, a SAFEARRAY and a VARIANT,
// each given back when its owner goes out of scope or is reset. Owners move and never copy; Out()
// gives back what is held before a call fills the owner again. The agent's drive-service client,
// the stand-ins, the tools and the benchmarks use them on both platforms.
#pragma once

#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "hv_com.h"

// An interface reference released when it goes out of scope.
template <typename T>
class ComRef {
  public:
    ComRef() = default;
    // Takes over a reference the caller owns.
    explicit ComRef(T* owned) : p_(owned) {}
    // A reference of its own to `shared` (AddRef).
    static ComRef Share(T* shared) {
        if (shared != nullptr)
            shared->AddRef();
        return ComRef(shared);
    }
    ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComRef& operator=(ComRef&& other) noexcept {
        if (this != &other)
            Reset(std::exchange(other.p_, nullptr));
        return *this;
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() { Reset(); }

    // Releases the reference held and takes over `owned`; the count the released object gave
    // (0 when nothing was held).
    ULONG Reset(T* owned = nullptr) {
        T* old = std::exchange(p_, owned);
        return old != nullptr ? old->Release() : 0;
    }
    T** Out() {
        Reset();
        return &p_;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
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
    BstrOut(BstrOut&& other) noexcept : s_(std::exchange(other.s_, nullptr)) {}
    BstrOut& operator=(BstrOut&& other) noexcept {
        if (this != &other)
            Reset(std::exchange(other.s_, nullptr));
        return *this;
    }
    BstrOut(const BstrOut&) = delete;
    BstrOut& operator=(const BstrOut&) = delete;
    ~BstrOut() { Reset(); }

    // Frees the string held and takes over `owned`.
    void Reset(BSTR owned = nullptr) { SysFreeString(std::exchange(s_, owned)); }
    // Gives the string up to a caller that frees it (a call's out-value).
    BSTR Release() { return std::exchange(s_, nullptr); }
    BSTR* Out() {
        Reset();
        return &s_;
    }
    BSTR get() const { return s_; }
    std::u16string Text() const { return BstrToU16(s_); }

  private:
    BSTR s_ = nullptr;
};

// A SAFEARRAY destroyed when it goes out of scope.
class SafeArrayOut {
  public:
    SafeArrayOut() = default;
    explicit SafeArrayOut(SAFEARRAY* owned) : a_(owned) {}
    SafeArrayOut(SafeArrayOut&& other) noexcept : a_(std::exchange(other.a_, nullptr)) {}
    SafeArrayOut& operator=(SafeArrayOut&& other) noexcept {
        if (this != &other)
            Reset(std::exchange(other.a_, nullptr));
        return *this;
    }
    SafeArrayOut(const SafeArrayOut&) = delete;
    SafeArrayOut& operator=(const SafeArrayOut&) = delete;
    ~SafeArrayOut() { Reset(); }

    // Destroys the array held and takes over `owned`.
    void Reset(SAFEARRAY* owned = nullptr) {
        SAFEARRAY* old = std::exchange(a_, owned);
        if (old != nullptr)
            SafeArrayDestroy(old);
    }
    // Gives the array up to a caller that destroys it (a call's out-value).
    SAFEARRAY* Release() { return std::exchange(a_, nullptr); }
    SAFEARRAY** Out() {
        Reset();
        return &a_;
    }
    SAFEARRAY* get() const { return a_; }

  private:
    SAFEARRAY* a_ = nullptr;
};

// A VARIANT cleared when it goes out of scope.
class VariantItem {
  public:
    VariantItem() { VariantInit(&v_); }
    VariantItem(VariantItem&& other) noexcept : v_(other.v_) { VariantInit(&other.v_); }
    VariantItem& operator=(VariantItem&& other) noexcept {
        if (this != &other) {
            Reset();
            v_ = other.v_;
            VariantInit(&other.v_);
        }
        return *this;
    }
    VariantItem(const VariantItem&) = delete;
    VariantItem& operator=(const VariantItem&) = delete;
    ~VariantItem() { Reset(); }

    // Clears the value held.
    void Reset() { VariantClear(&v_); }
    VARIANT* get() { return &v_; }

  private:
    VARIANT v_;
};
