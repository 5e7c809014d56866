// win32 layer: memory that a Windows call allocated for its caller (CommandLineToArgvW's list,
// CryptProtectData's blob), given back with LocalFree when its owner goes out of scope or is
// reset. Owners move and never copy; null is "none".
#pragma once

#include <windows.h>

#include <utility>

namespace win32_layer {

template <typename T>
class LocalMemory {
  public:
    LocalMemory() = default;
    explicit LocalMemory(T* owned) : memory_(owned) {}
    LocalMemory(LocalMemory&& other) noexcept : memory_(std::exchange(other.memory_, nullptr)) {}
    LocalMemory& operator=(LocalMemory&& other) noexcept {
        if (this != &other)
            Reset(std::exchange(other.memory_, nullptr));
        return *this;
    }
    ~LocalMemory() { Reset(); }
    LocalMemory(const LocalMemory&) = delete;
    LocalMemory& operator=(const LocalMemory&) = delete;

    T* Get() const { return memory_; }
    // Frees the memory held and takes over `owned`.
    void Reset(T* owned = nullptr) {
        T* old = std::exchange(memory_, owned);
        if (old != nullptr)
            ::LocalFree(old);
    }

  private:
    T* memory_ = nullptr;
};

}  // namespace win32_layer
