// win32 layer: the user's UI language from the system's locale information.
#pragma once

#include "platform/ui_locale.h"

namespace win32_layer {

class Win32UiLocale : public platform::IUiLocale {
  public:
    platform::UiLocaleAnswer UserUiLocaleInfo(platform::UiLocaleField field) override;
};

}  // namespace win32_layer
