// win32 layer: platform::IPipeClient over a real named pipe client handle.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/pipe.h"

namespace win32_layer {

// exchangeBoundMs bounds the write and the wait for the reply of one exchange together.
std::unique_ptr<platform::IPipeClient> MakePipeClient(
    uint32_t exchangeBoundMs = platform::kPipeExchangeBoundMs);

}  // namespace win32_layer
