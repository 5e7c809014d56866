// The hidden agent window: a host that owns a real window (Win32) or an event loop (posix) and
// delivers its messages and timer events to the core's sink, on the one user-interface thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/messages.h"

namespace platform {

class IWindowSink {
  public:
    virtual ~IWindowSink() = default;
    // Every message that reaches the window procedure, before the default processing. The host
    // never lets the default processing of WM_CLOSE destroy the window: teardown is the sink's.
    virtual void OnMessage(uint32_t message, WParam wParam, LParam lParam) = 0;
    // WM_TIMER with the timer's identifier.
    virtual void OnTimer(uintptr_t timerId) = 0;
};

class IWindowHost {
  public:
    virtual ~IWindowHost() = default;
    // Creates the hidden (never shown) window with this caption; false when that fails.
    virtual bool Create(std::u16string_view caption, IWindowSink& sink) = 0;
    // Starts the timer, or restarts it with the new interval when it runs already (SetTimer).
    virtual void SetTimer(uintptr_t timerId, uint32_t intervalMs) = 0;
    virtual void KillTimer(uintptr_t timerId) = 0;
    // Destroys the window; the message loop then ends.
    virtual void Destroy() = 0;
    // Runs the message loop until the window is destroyed; returns the exit code.
    virtual int RunMessageLoop() = 0;
};

}  // namespace platform
