// protect-password on posix: the machine of HV_MACHINE_ROOT, its user's key and registry.
#include <iostream>

#include "platform/machine/machine.h"
#include "platform/posix/credentials_posix.h"
#include "tools/protect-password/protect_password.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    auto openStore = []() -> std::unique_ptr<platform::ICredentialStore> {
        return std::make_unique<posix_layer::PosixCredentialStore>(hv_machine::Machine::Current());
    };
    return protect_password::Run(arguments, openStore, std::cin, std::cout, std::cerr);
}
