// protect-password on posix: the machine of HV_MACHINE_ROOT, its user's key and registry.
#include <cstdlib>
#include <iostream>
#include <string>

#include "machine/description.h"
#include "machine/machine.h"
#include "posix/credentials_posix.h"
#include "tools/protect-password/protect_password.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // The store is made lazily: Run calls openStore only when it stores a password, so --digest
    // works even without the machine's session user.
    auto openStore = []() -> std::unique_ptr<platform::ICredentialStore> {
        hv_machine::Machine& machine = hv_machine::Machine::Current();
        // A description with no usable session user stops the tool with status 2, the same status
        // a bad command line gets.
        if (const std::string error = hv_machine::SessionUserError(machine.Description());
            !error.empty()) {
            std::cerr << "protect-password: " << error << "\n";
            std::exit(2);
        }
        return std::make_unique<posix_layer::PosixCredentialStore>(machine);
    };
    return protect_password::Run(arguments, openStore, std::cin, std::cout, std::cerr);
}
