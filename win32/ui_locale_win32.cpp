// win32 layer: implements platform::IUiLocale (platform/ui_locale.h) with
// GetUserDefaultUILanguage and GetLocaleInfoW.
#include "win32/ui_locale_win32.h"
#include "win32/wide_text.h"

#include <windows.h>

namespace win32_layer {

namespace {
// Room in characters, terminator included; a longer answer makes GetLocaleInfoW fail and its error
// is returned.
constexpr int kBufferCharacters = 85;
}

platform::UiLocaleAnswer Win32UiLocale::UserUiLocaleInfo(platform::UiLocaleField field) {
    const LCID locale = MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT);
    const LCTYPE type = field == platform::UiLocaleField::Country ? LOCALE_SISO3166CTRYNAME
                                                                  : LOCALE_SISO639LANGNAME;
    wchar_t buffer[kBufferCharacters] = {};
    platform::UiLocaleAnswer answer;
    // A zero count means failure: the error code is recorded and no value is set.
    if (GetLocaleInfoW(locale, type, buffer, kBufferCharacters) == 0) {
        answer.error = GetLastError();
        return answer;
    }
    // The count includes the terminator, so the text is read up to it.
    answer.value = FromWide(buffer);
    return answer;
}

}  // namespace win32_layer
