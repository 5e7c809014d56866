// IClock on Win32: GetTickCount64, Sleep and GetLocalTime.
#include <windows.h>

#include "win32/close_wait.h"
#include "win32/win32_layer.h"

namespace win32_layer {
namespace {

class Win32Clock final : public platform::IClock {
  public:
    uint64_t NowMs() override { return ::GetTickCount64(); }

    // A sleep ends early when the agent is being closed (a portal that is not running costs each
    // failed open five seconds).
    void Sleep(uint32_t milliseconds) override {
        WaitUnlessCloseQueued(nullptr, ::GetTickCount64() + milliseconds);
    }

    platform::LocalTime Now() override {
        SYSTEMTIME now{};
        ::GetLocalTime(&now);
        return platform::LocalTime{now.wYear, now.wMonth,  now.wDay,
                                   now.wHour, now.wMinute, now.wSecond};
    }
};

}  // namespace

std::unique_ptr<platform::IClock> MakeClock() {
    return std::make_unique<Win32Clock>();
}

}  // namespace win32_layer
