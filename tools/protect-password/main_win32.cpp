// protect-password on Windows: the real registry of the current user and the data-protection API.
#include <windows.h>

#include <shellapi.h>

#include <iostream>

#include "base/text.h"
#include "tools/protect-password/protect_password.h"
#include "win32/credentials_win32.h"

int main() {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; wide != nullptr && i < count; ++i)
        arguments.push_back(text::ToUtf8(reinterpret_cast<const char16_t*>(wide[i])));
    LocalFree(wide);
    return protect_password::Run(arguments, win32_layer::MakeCredentialStore, std::cin, std::cout,
                                 std::cerr);
}
