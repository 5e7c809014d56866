// win32 layer: the waits the layer makes on the agent's thread (a busy pipe, a reply, the sleep
// after a failed open) end as soon as a WM_CLOSE is posted to the thread, so that an installer or
// a logoff that closes the agent is not held up by a portal that does not answer.
#pragma once

#include <windows.h>

namespace win32_layer {

enum class WaitEnd { Ready, TimedOut, Closing };

// True when a WM_CLOSE waits in this thread's queue. Nothing is removed, and neither posted nor
// sent messages are dispatched, so no window procedure runs inside the caller.
bool CloseIsQueued();

// Waits until `event` is signalled (never, when it is null), the GetTickCount64 deadline passes,
// or a WM_CLOSE is posted to this thread (also one that came before the call).
WaitEnd WaitUnlessCloseQueued(HANDLE event, ULONGLONG deadlineMs);

}  // namespace win32_layer
