// IWindowHost on Win32: the hidden agent window, a modeless dialog built from an in-memory
// template, with real window timers and a GetMessage loop.
#include <windows.h>

#include <vector>

#include "win32/win32_layer.h"

namespace win32_layer {
namespace {

// Popup with caption and modal frame in the shell dialog font, 320 x 200 dialog units, never shown.
constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT;
constexpr DWORD kDialogExStyle = WS_EX_APPWINDOW;
constexpr short kDialogWidthDlu = 320;
constexpr short kDialogHeightDlu = 200;
constexpr WORD kDialogFontPoints = 8;
constexpr char16_t kDialogFont[] = u"MS Shell Dlg";

class DialogTemplateWriter {
  public:
    void Dword(DWORD value) {
        Word(LOWORD(value));
        Word(HIWORD(value));
    }
    void Word(WORD value) { words_.push_back(value); }
    void String(std::u16string_view text) {
        words_.insert(words_.end(), text.begin(), text.end());
        Word(0);
    }
    const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

  private:
    std::vector<WORD> words_;  // heap storage: aligned well beyond the DWORD the template needs
};

// DLGTEMPLATE, then menu, class, caption and (for DS_SETFONT) the font; no controls.
DialogTemplateWriter BuildDialogTemplate(std::u16string_view caption) {
    DialogTemplateWriter writer;
    writer.Dword(kDialogStyle);
    writer.Dword(kDialogExStyle);
    writer.Word(0);  // no controls
    writer.Word(0);  // x
    writer.Word(0);  // y
    writer.Word(kDialogWidthDlu);
    writer.Word(kDialogHeightDlu);
    writer.Word(0);  // no menu
    writer.Word(0);  // the predefined dialog class
    writer.String(caption);
    writer.Word(kDialogFontPoints);
    writer.String(kDialogFont);
    return writer;
}

class Win32WindowHost final : public platform::IWindowHost {
  public:
    ~Win32WindowHost() override {
        if (window_ != nullptr) {
            // Detached first: the sink may be gone already, and no loop waits for a quit message.
            ::SetWindowLongPtrW(window_, DWLP_USER, 0);
            ::DestroyWindow(window_);
        }
    }

    bool Create(std::u16string_view caption, platform::IWindowSink& sink) override {
        if (window_ != nullptr) {
            return false;
        }
        sink_ = &sink;
        const DialogTemplateWriter dialog = BuildDialogTemplate(caption);
        HWND created =
            ::CreateDialogIndirectParamW(::GetModuleHandleW(nullptr), dialog.Get(), nullptr,
                                         &DialogProcedure, reinterpret_cast<LPARAM>(this));
        if (created == nullptr) {
            sink_ = nullptr;
            return false;
        }
        everCreated_ = true;
        SetApplicationIcon();
        return true;
    }

    void SetTimer(uintptr_t timerId, uint32_t intervalMs) override {
        if (window_ != nullptr) {
            ::SetTimer(window_, timerId, intervalMs, nullptr);
        }
    }

    void KillTimer(uintptr_t timerId) override {
        if (window_ != nullptr) {
            ::KillTimer(window_, timerId);
        }
    }

    void Destroy() override {
        if (window_ != nullptr) {
            ::DestroyWindow(window_);
        }
    }

    int RunMessageLoop() override {
        if (!everCreated_) {
            return 0;  // no window, so nothing would ever end the loop
        }
        MSG message{};
        for (;;) {
            const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
            if (got == 0) {
                return static_cast<int>(message.wParam);
            }
            if (got == -1) {
                return -1;
            }
            if (window_ != nullptr && ::IsDialogMessageW(window_, &message)) {
                continue;
            }
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }

  private:
    static INT_PTR CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
        if (message == WM_INITDIALOG) {
            ::SetWindowLongPtrW(window, DWLP_USER, lParam);
            reinterpret_cast<Win32WindowHost*>(lParam)->window_ = window;
        }
        auto* host = reinterpret_cast<Win32WindowHost*>(::GetWindowLongPtrW(window, DWLP_USER));
        if (host == nullptr) {
            return FALSE;
        }
        return host->Handle(window, message, wParam, lParam);
    }

    // TRUE: handled here, the dialog's default processing is skipped.
    INT_PTR Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        sink_->OnMessage(message, wParam, static_cast<platform::LParam>(lParam));
        switch (message) {
            case WM_INITDIALOG:
                return TRUE;
            case WM_TIMER:
                if (window_ != nullptr) {
                    sink_->OnTimer(wParam);
                }
                return TRUE;
            case WM_CLOSE:
                return TRUE;  // the sink tears the window down itself, a little later
            case WM_DESTROY:
                ::PostQuitMessage(0);
                return FALSE;
            case WM_NCDESTROY:
                ::SetWindowLongPtrW(window, DWLP_USER, 0);
                window_ = nullptr;
                return FALSE;
            default:
                return FALSE;
        }
    }

    void SetApplicationIcon() {
        HICON icon = ::LoadIconW(nullptr, IDI_APPLICATION);  // shared: never destroyed
        ::SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        ::SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }

    HWND window_ = nullptr;
    platform::IWindowSink* sink_ = nullptr;
    bool everCreated_ = false;
};

}  // namespace

std::unique_ptr<platform::IWindowHost> MakeWindowHost() {
    return std::make_unique<Win32WindowHost>();
}

}  // namespace win32_layer
