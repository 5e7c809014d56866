// posix layer: the user's UI language from the machine description.
#pragma once

#include "platform/ui_locale.h"

namespace posix_layer {

// "uiLanguage" and "uiCountry" of machine.json (defaults en, US); "uiLocaleError" makes every
// query fail with that Windows error.
class PosixUiLocale : public platform::IUiLocale {
  public:
    platform::UiLocaleAnswer UserUiLocaleInfo(platform::UiLocaleField field) override;
};

}  // namespace posix_layer
