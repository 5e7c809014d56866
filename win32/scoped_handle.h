// win32 layer: a kernel handle closed when its owner goes out of scope or is reset (a null handle
// and INVALID_HANDLE_VALUE are both "none"). Owners move and never copy.
#pragma once

#include <windows.h>

#include <utility>

namespace win32_layer {

class ScopedHandle {
  public:
    ScopedHandle() = default;
    explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
    ScopedHandle(ScopedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    ScopedHandle& operator=(ScopedHandle&& other) noexcept {
        if (this != &other)
            Reset(std::exchange(other.handle_, nullptr));
        return *this;
    }
    ~ScopedHandle() { Reset(); }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;

    HANDLE Get() const { return handle_; }
    bool IsOpen() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    // Where a call returns a handle for this owner to keep (a handle held is closed first).
    HANDLE* Out() {
        Reset();
        return &handle_;
    }
    // Closes the handle held and takes over `handle`. Returns CloseHandle's result (TRUE with
    // none held).
    BOOL Reset(HANDLE handle = nullptr) {
        HANDLE old = std::exchange(handle_, handle);
        if (old == nullptr || old == INVALID_HANDLE_VALUE)
            return TRUE;
        return ::CloseHandle(old);
    }

  private:
    HANDLE handle_ = nullptr;
};

}  // namespace win32_layer
