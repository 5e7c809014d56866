// The protect-password tool without its platform: argument handling, the digest, and storing
// the protected password through an ICredentialStore.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "platform/credentials.h"

namespace protect_password {

// Opens the current user's credential store (only when the command needs it).
using StoreFactory = std::function<std::unique_ptr<platform::ICredentialStore>()>;

// Runs the command line (UTF-8 arguments after the program name). Returns the exit code:
// 0 done, 1 failed, 2 bad usage.
int Run(const std::vector<std::string>& arguments, const StoreFactory& openStore,
        std::istream& input, std::ostream& output, std::ostream& errors);

}  // namespace protect_password
