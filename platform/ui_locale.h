// The user's UI language, as the agent chooses its texts by it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/windows_errors.h"

namespace platform {

enum class UiLocaleField {
    Country,   // ISO 3166 country name, upper case ("US")
    Language,  // ISO 639 language name, lower case ("en")
};

struct UiLocaleAnswer {
    std::u16string value;  // set when error is 0
    uint32_t error = 0;    // the Windows error of a failed query
};

class IUiLocale {
  public:
    virtual ~IUiLocale() = default;
    // GetLocaleInfoW(GetUserDefaultUILanguage(), field) into a buffer of 85 characters.
    virtual UiLocaleAnswer UserUiLocaleInfo(UiLocaleField field) = 0;
};

}  // namespace platform
