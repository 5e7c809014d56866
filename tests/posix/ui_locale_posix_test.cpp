// The posix layer's UI language comes from the machine description.
#ifndef _WIN32

#include "posix/ui_locale_posix.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "tests/xml/sax_test_platform.h"

namespace {

using platform::UiLocaleField;

TEST(PosixUiLocale, AnswersFromTheMachineDescription) {
    struct Case {
        nlohmann::json description;
        std::u16string language, country;
        uint32_t error;
    };
    // An empty description answers en/US. A described error empties both fields and is reported
    // for both. An 85-character language fails only the language field, and the country still
    // answers US.
    const Case cases[] = {
        {nlohmann::json::object(), u"en", u"US", 0},
        {{{"uiLanguage", "de"}, {"uiCountry", "AT"}}, u"de", u"AT", 0},
        {{{"uiLanguage", "de"}, {"uiLocaleError", 1004}}, u"", u"", 1004},
        {{{"uiLanguage", std::string(85, 'x')}}, u"", u"US", 122},
    };
    xml_test::SaxHost host;
    // One uiLocale serves every case, so each answer must come from the description written just
    // before it.
    posix_layer::PosixUiLocale uiLocale;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description.dump());
        host.Layer().Machine().Write(c.description);
        const platform::UiLocaleAnswer language =
            uiLocale.UserUiLocaleInfo(UiLocaleField::Language);
        const platform::UiLocaleAnswer country = uiLocale.UserUiLocaleInfo(UiLocaleField::Country);
        EXPECT_EQ(language.value, c.language);
        EXPECT_EQ(language.error, c.error);
        EXPECT_EQ(country.value, c.country);
        // The error of the over-long language case is not expected on the country field, which
        // answers with 0.
        EXPECT_EQ(country.error, c.error == 122 ? 0u : c.error);
    }
}

}  // namespace

#endif
