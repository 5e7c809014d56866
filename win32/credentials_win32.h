// win32 layer: platform::ICredentialStore over the real registry (shell registry helpers) and
// the data-protection API.
#pragma once

#include <memory>

#include "platform/credentials.h"

namespace win32_layer {

std::unique_ptr<platform::ICredentialStore> MakeCredentialStore();

}  // namespace win32_layer
