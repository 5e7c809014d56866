// win-close: ends a program the way the session manager or an installer does, by posting WM_CLOSE
// to its top-level window, found by caption. Also reports such windows without touching them.
//
//   win-close CAPTION           post WM_CLOSE to the window; exit 0, or 2 when there is none
//   win-close --probe CAPTION   print "windows=N visible=M"; exit 0 when N > 0, else 2
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kExitDone = 0;
constexpr int kExitPostFailed = 1;
constexpr int kExitNoWindow = 2;
constexpr int kExitUsage = 64;

std::wstring Widen(const char* text) {
    const int length = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring wide(length > 0 ? length - 1 : 0, L'\0');
    if (length > 1) {
        ::MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), length);
    }
    return wide;
}

struct WindowCount {
    std::wstring caption;
    int windows = 0;
    int visible = 0;
};

BOOL CALLBACK CountIfCaptionMatches(HWND window, LPARAM context) {
    auto* count = reinterpret_cast<WindowCount*>(context);
    const int length = ::GetWindowTextLengthW(window);
    std::wstring text(length + 1, L'\0');
    text.resize(::GetWindowTextW(window, text.data(), length + 1));
    if (text == count->caption) {
        ++count->windows;
        count->visible += ::IsWindowVisible(window) ? 1 : 0;
    }
    return TRUE;
}

int Probe(const std::wstring& caption) {
    WindowCount count{caption};
    ::EnumWindows(&CountIfCaptionMatches, reinterpret_cast<LPARAM>(&count));
    std::printf("windows=%d visible=%d\n", count.windows, count.visible);
    return count.windows > 0 ? kExitDone : kExitNoWindow;
}

int Close(const std::wstring& caption) {
    HWND window = ::FindWindowW(nullptr, caption.c_str());
    if (window == nullptr) {
        std::fprintf(stderr, "win-close: no window with that caption\n");
        return kExitNoWindow;
    }
    if (!::PostMessageW(window, WM_CLOSE, 0, 0)) {
        std::fprintf(stderr, "win-close: PostMessageW failed (%lu)\n", ::GetLastError());
        return kExitPostFailed;
    }
    return kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--probe") == 0) {
        return Probe(Widen(argv[2]));
    }
    if (argc == 2 && argv[1][0] != '-') {
        return Close(Widen(argv[1]));
    }
    std::fprintf(stderr, "usage: win-close [--probe] CAPTION\n");
    return kExitUsage;
}
