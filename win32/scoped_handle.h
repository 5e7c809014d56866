// win32 layer: a handle closed when its owner goes out of scope or is reset (a null handle and
// INVALID_HANDLE_VALUE are both "none"). Owners move and never copy. ScopedHandle holds a kernel
// handle (CloseHandle), ScopedFindHandle a FindFirstFileW search (FindClose).
#pragma once

#include <windows.h>

#include <utility>

namespace win32_layer {

struct CloseKernelHandle {
    static BOOL Close(HANDLE handle) { return ::CloseHandle(handle); }
};

struct CloseFindHandle {
    static BOOL Close(HANDLE handle) { return ::FindClose(handle); }
};

template <typename Closer>
class BasicScopedHandle {
  public:
    BasicScopedHandle() = default;
    explicit BasicScopedHandle(HANDLE handle) : handle_(handle) {}
    BasicScopedHandle(BasicScopedHandle&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)) {}
    BasicScopedHandle& operator=(BasicScopedHandle&& other) noexcept {
        if (this != &other)
            Reset(std::exchange(other.handle_, nullptr));
        return *this;
    }
    ~BasicScopedHandle() { Reset(); }
    BasicScopedHandle(const BasicScopedHandle&) = delete;
    BasicScopedHandle& operator=(const BasicScopedHandle&) = delete;

    HANDLE Get() const { return handle_; }
    bool IsOpen() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    // Where a call returns a handle for this owner to keep (a handle held is closed first).
    HANDLE* Out() {
        Reset();
        return &handle_;
    }
    // Closes the handle held and takes over `handle`. Returns the closing call's result (TRUE
    // with none held).
    BOOL Reset(HANDLE handle = nullptr) {
        HANDLE old = std::exchange(handle_, handle);
        if (old == nullptr || old == INVALID_HANDLE_VALUE)
            return TRUE;
        return Closer::Close(old);
    }

  private:
    HANDLE handle_ = nullptr;
};

using ScopedHandle = BasicScopedHandle<CloseKernelHandle>;
using ScopedFindHandle = BasicScopedHandle<CloseFindHandle>;

}  // namespace win32_layer
