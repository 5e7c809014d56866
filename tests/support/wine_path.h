// Test support: a host path as a Windows program under Wine names it (the host's root is Z:).
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

inline std::u16string WinePath(const std::filesystem::path& host) {
    std::u16string path = host.u16string();
    if (!path.empty() && path[0] == u'/') {
        path.insert(0, u"Z:");
    }
    for (char16_t& c : path) {
        if (c == u'/')
            c = u'\\';
    }
    return path;
}

}  // namespace test_support
