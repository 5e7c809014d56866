// win32 layer: waits that a posted WM_CLOSE ends (close_wait.h).
#include "win32/close_wait.h"

namespace win32_layer {

bool CloseIsQueued() {
    MSG message{};
    // PM_QS_POSTMESSAGE alone: the check must not dispatch other threads' sent messages either.
    return ::PeekMessageW(&message, nullptr, WM_CLOSE, WM_CLOSE,
                          PM_NOREMOVE | PM_NOYIELD | PM_QS_POSTMESSAGE) != FALSE;
}

// MsgWaitForMultipleObjects wakes for a message posted after the queue was last looked at, so the
// queue is looked at (CloseIsQueued) before every wait and after every wake by a message.
WaitEnd WaitUnlessCloseQueued(HANDLE event, ULONGLONG deadlineMs) {
    for (;;) {
        if (CloseIsQueued())
            return WaitEnd::Closing;
        ULONGLONG now = ::GetTickCount64();
        if (now >= deadlineMs)
            return WaitEnd::TimedOut;
        DWORD left = static_cast<DWORD>(deadlineMs - now);
        DWORD handles = event != nullptr ? 1 : 0;
        DWORD woken = ::MsgWaitForMultipleObjects(handles, event != nullptr ? &event : nullptr,
                                                  FALSE, left, QS_POSTMESSAGE);
        if (handles == 1 && woken == WAIT_OBJECT_0)
            return WaitEnd::Ready;
        if (woken == WAIT_FAILED)
            return WaitEnd::TimedOut;
    }
}

}  // namespace win32_layer
