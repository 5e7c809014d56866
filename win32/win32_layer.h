// The Windows platform layer's own pieces (clock, hidden window, process services, files) as the
// composition root and the Wine tests build them. Each factory returns the real Win32 object.
#pragma once

#include <memory>

#include "platform/clock.h"
#include "platform/filesystem.h"
#include "platform/system.h"
#include "platform/window.h"

namespace win32_layer {

std::unique_ptr<platform::IClock> MakeClock();
std::unique_ptr<platform::IWindowHost> MakeWindowHost();
std::unique_ptr<platform::ISystem> MakeSystem();
std::unique_ptr<platform::IFileSystem> MakeFileSystem();

}  // namespace win32_layer
