// protect-password on posix: the machine of HV_MACHINE_ROOT, its user's key and registry.
#include <iostream>

#include "platform/posix/credentials_posix.h"
#include "platform/posix/machine.h"
#include "tools/protect-password/protect_password.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    auto openStore = []() -> std::unique_ptr<platform::ICredentialStore> {
        return std::make_unique<posix_layer::PosixCredentialStore>(posix_layer::Machine::Current());
    };
    return protect_password::Run(arguments, openStore, std::cin, std::cout, std::cerr);
}
