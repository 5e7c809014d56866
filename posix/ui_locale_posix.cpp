// posix layer: implements platform::IUiLocale (platform/ui_locale.h) from machine.json.
#include "posix/ui_locale_posix.h"

#include "base/text.h"
#include "machine/description.h"
#include "machine/machine.h"

namespace posix_layer {

namespace {
constexpr size_t kBufferCharacters = 85;

// The session's own value (same name in its "sessions" entry), else the machine's.
std::string SessionText(const hv_machine::Machine& machine, const char* name,
                        const char* fallback) {
    const auto& value = hv_machine::SessionValue(machine.Description(), name, name);
    return value.is_string() ? value.get<std::string>() : fallback;
}
}  // namespace

platform::UiLocaleAnswer PosixUiLocale::UserUiLocaleInfo(platform::UiLocaleField field) {
    const hv_machine::Machine& machine = hv_machine::Machine::Current();
    platform::UiLocaleAnswer answer;
    answer.error =
        static_cast<uint32_t>(hv_machine::Integer(machine.Description(), "uiLocaleError", 0));
    if (answer.error != 0) {
        return answer;
    }
    if (field == platform::UiLocaleField::Country) {
        answer.value = text::FromUtf8(SessionText(machine, "uiCountry", "US"));
    } else {
        answer.value = text::FromUtf8(SessionText(machine, "uiLanguage", "en"));
    }
    // The system's buffer holds 84 characters and the terminator.
    if (answer.value.size() >= kBufferCharacters) {
        answer.value.clear();
        answer.error = platform::kErrorInsufficientBuffer;
    }
    return answer;
}

}  // namespace posix_layer
