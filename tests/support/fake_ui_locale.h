// Test support: the user's UI language and country (platform::IUiLocale), as plain fields; a
// field's error makes its query fail.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui_locale.h"

namespace test_support {

class FakeUiLocale : public platform::IUiLocale {
  public:
    std::u16string language = u"en";
    std::u16string country = u"US";
    uint32_t countryError = 0;
    uint32_t languageError = 0;

    platform::UiLocaleAnswer UserUiLocaleInfo(platform::UiLocaleField field) override {
        const bool isCountry = field == platform::UiLocaleField::Country;
        platform::UiLocaleAnswer answer;
        answer.error = isCountry ? countryError : languageError;
        if (answer.error == 0)
            answer.value = isCountry ? country : language;
        return answer;
    }
};

}  // namespace test_support
