// protect-password on Windows: the real registry of the current user and the data-protection API.
#include <windows.h>

#include <shellapi.h>

#include <iostream>
#include <string>
#include <vector>

#include "base/text.h"
#include "tools/protect-password/protect_password.h"
#include "win32/credentials_win32.h"
#include "win32/local_memory.h"
#include "win32/wide_text.h"

namespace {

// The command line's arguments after the program's name, in UTF-8.
std::vector<std::string> Arguments() {
    int count = 0;
    const win32_layer::LocalMemory<LPWSTR> wide(CommandLineToArgvW(GetCommandLineW(), &count));
    std::vector<std::string> arguments;
    for (int i = 1; wide.Get() != nullptr && i < count; ++i)
        arguments.push_back(text::ToUtf8(win32_layer::WideView(wide.Get()[i])));
    return arguments;
}

}  // namespace

int main() {
    return protect_password::Run(Arguments(), win32_layer::MakeCredentialStore, std::cin, std::cout,
                                 std::cerr);
}
