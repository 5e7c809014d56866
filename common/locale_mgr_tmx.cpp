/*
 * Keeps the process-wide table of translated texts. CreateInstance reads the UI language and
 * country, picks a culture from a fixed table, and logs the choice, so the ApplicationLog instance
 * must exist first. It then has the XML parser stream the TMX file through StartElement and
 * EndElement, which fill strings_. GetString falls back to the key whenever no instance or no
 * entry exists.
 */
#include "common/locale_mgr_tmx.h"

#include <array>
#include <memory>

#include "base/program_exception.h"
#include "base/text.h"
#include "common/application_log.h"
#include "common/xml/xml_file.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "platform/ui_locale.h"

namespace {

constexpr std::u16string_view kClassName = u"LocaleMgrTmx";
constexpr std::u16string_view kTranslationFileName = u"HVVazozAdivu.tmx";
constexpr std::u16string_view kEnglishCulture = u"EN-US";
// Marks the place for the single argument of the two-argument Text.
constexpr std::u16string_view kPlaceholder = u"%1$@";

LocaleMgrTmx* instance = nullptr;

// One row of the culture table. An empty `countries` matches any country; an empty `country`
// keeps the user's own.
struct CultureRow {
    // Rows fill their list slots from the first one onward, and slots they do not use stay empty.
    std::array<std::u16string_view, 3> uiLanguages;
    std::array<std::u16string_view, 3> countries;
    std::u16string_view language;
    std::u16string_view country;
    std::u16string_view threeLetterCode;
};

// Tried in order; the first row that matches wins, and every other language gets English.
constexpr std::array<CultureRow, 19> kCultureTable = {{
    {{u"cs"}, {}, u"cs", u"", u"CZE"},
    {{u"hu"}, {}, u"hu", u"", u"HUN"},
    {{u"ja"}, {}, u"ja", u"", u"JPN"},
    {{u"ko"}, {}, u"ko", u"", u"KOR"},
    {{u"pl"}, {}, u"pl", u"", u"PLK"},
    {{u"ru"}, {}, u"ru", u"", u"RUS"},
    {{u"tr"}, {}, u"tr", u"", u"TRK"},
    {{u"de"}, {}, u"de", u"DE", u"DEU"},
    {{u"el"}, {}, u"en", u"US", u"ELL"},
    {{u"es"}, {}, u"es", u"ES", u"ESN"},
    {{u"fr"}, {}, u"fr", u"FR", u"FRA"},
    {{u"it"}, {}, u"it", u"IT", u"ITA"},
    {{u"no", u"nb", u"nn"}, {}, u"nb", u"NO", u"NOR"},
    {{u"nl"}, {}, u"nl", u"NL", u"NLD"},
    {{u"pt"}, {u"BR"}, u"pt", u"BR", u"PBR"},
    {{u"pt"}, {}, u"pt", u"BR", u"POR"},
    {{u"sv"}, {}, u"sv", u"SE", u"SWE"},
    {{u"zh"}, {u"TW", u"HK", u"MO"}, u"zh", u"TW", u"CHT"},
    {{u"zh"}, {}, u"zh", u"CN", u"CHS"},
}};
// Used when no row of kCultureTable matches, including an empty language code.
constexpr CultureRow kOtherLanguages = {{}, {}, u"en", u"US", u"ENG"};

bool Contains(const std::array<std::u16string_view, 3>& list, std::u16string_view value) {
    for (std::u16string_view entry : list) {
        // Empty slots are skipped, so an unused slot never matches, even an empty value.
        if (!entry.empty() && entry == value) {
            return true;
        }
    }
    return false;
}

bool RowMatches(const CultureRow& row, std::u16string_view uiLanguage,
                std::u16string_view uiCountry) {
    // Only the first slot is checked, which relies on rows filling their slots from the front.
    const bool anyCountry = row.countries[0].empty();
    return Contains(row.uiLanguages, uiLanguage) &&
           (anyCountry || Contains(row.countries, uiCountry));
}

// Only spaces are removed; a value made only of spaces comes back empty.
std::u16string TrimBlanks(std::u16string_view value) {
    const size_t first = value.find_first_not_of(u' ');
    if (first == std::u16string_view::npos) {
        return {};
    }
    const size_t last = value.find_last_not_of(u' ');
    return std::u16string(value.substr(first, last - first + 1));
}

// The first attribute's value, whatever its name: the key of a tu, the language of a tuv.
std::u16string FirstAttributeValue(const XmlAttributeList& attributes) {
    return attributes.Count() == 0 ? std::u16string() : TrimBlanks(attributes.At(0).value);
}

std::u16string QueryUiLocale(platform::UiLocaleField field) {
    platform::IUiLocale* uiLocale = platform::Get().uiLocale;
    // Without a UI locale layer the code is empty, which leads to the English row.
    if (uiLocale == nullptr) {
        return {};
    }
    const platform::UiLocaleAnswer answer = uiLocale->UserUiLocaleInfo(field);
    // The three errors listed below throw an assertion and stop CreateInstance. Any other failure
    // falls back to English.
    switch (answer.error) {
        case 0:
            return answer.value;
        case platform::kErrorInsufficientBuffer:
            throw ProgramException::Assertion(kClassName, 426);
        case platform::kErrorInvalidFlags:
            throw ProgramException::Assertion(kClassName, 427);
        case platform::kErrorInvalidParameter:
            throw ProgramException::Assertion(kClassName, 428);
        default:
            return {};  // an empty code selects the English texts
    }
}

std::u16string ModuleFileName() {
    platform::ISystem* system = platform::Get().system;
    // An empty module path makes LocaleFolder return ".\Locale".
    return system == nullptr ? std::u16string() : system->ModuleFileName();
}

}  // namespace

LocaleMgrTmx::Culture LocaleMgrTmx::ChooseCulture(std::u16string_view uiLanguage,
                                                  std::u16string_view uiCountry) {
    // The first match wins, so a country-specific row must come before the general row for the
    // same language. For "pt" with country "PT", the BR row is skipped and the next pt row gives
    // pt, BR, POR and "PT-BR". For "cs" with "CZ", the empty row country keeps CZ, which gives
    // "CS-CZ".
    const CultureRow* chosen = &kOtherLanguages;
    for (const CultureRow& row : kCultureTable) {
        if (RowMatches(row, uiLanguage, uiCountry)) {
            chosen = &row;
            break;
        }
    }
    Culture culture;
    culture.language = std::u16string(chosen->language);
    culture.country =
        chosen->country.empty() ? std::u16string(uiCountry) : std::u16string(chosen->country);
    culture.threeLetterCode = std::u16string(chosen->threeLetterCode);
    // Upper-casing makes cultureName comparable with the tuv languages in EndElement, where the
    // comparison is exact.
    culture.cultureName = text::AsciiUpper(culture.language + u"-" + culture.country);
    return culture;
}

std::u16string LocaleMgrTmx::LocaleFolder(std::u16string_view moduleFileName) {
    const size_t lastBackslash = moduleFileName.rfind(u'\\');
    // A backslash at position 0 counts as no folder. "\app.exe" gives ".\Locale", and
    // "C:\x\app.exe" gives "C:\x\Locale".
    const bool noFolder = lastBackslash == std::u16string_view::npos || lastBackslash == 0;
    const std::u16string folder =
        noFolder ? std::u16string(u".") : std::u16string(moduleFileName.substr(0, lastBackslash));
    return folder + u"\\Locale";
}

std::u16string LocaleMgrTmx::LocaleDirectory(std::u16string_view localeFolder,
                                             const Culture& culture) {
    return std::u16string(localeFolder) + u"\\" + culture.language + u"_" + culture.country +
           u".lproj";
}

std::u16string LocaleMgrTmx::TranslationFile(std::u16string_view localeFolder) {
    return std::u16string(localeFolder) + u"\\" + std::u16string(kTranslationFileName);
}

void LocaleMgrTmx::CreateInstance() {
    if (instance != nullptr) {
        throw ProgramException::Named(kClassName, u"CreateInstance",
                                      u"LocaleMgrTmx already called.");
    }
    const std::u16string country = QueryUiLocale(platform::UiLocaleField::Country);
    const std::u16string language = QueryUiLocale(platform::UiLocaleField::Language);
    // The unique_ptr frees the manager if any later step throws. The instance is published only
    // after the file has loaded, so a failed load leaves no instance.
    auto manager = std::make_unique<LocaleMgrTmx>(ChooseCulture(language, country));

    const std::u16string localeFolder = LocaleFolder(ModuleFileName());
    const std::u16string translationFile = TranslationFile(localeFolder);
    const Culture& culture = manager->SelectedCulture();
    ApplicationLog::Write(u"Selected culture name     : " + culture.cultureName);
    ApplicationLog::Write(u"Selected 3-letter code    : " + culture.threeLetterCode);
    ApplicationLog::Write(u"Selected locale directory : " + LocaleDirectory(localeFolder, culture));
    ApplicationLog::Write(u"Selected locale TMX file  : " + translationFile);

    manager->LoadTranslationFile(translationFile);
    instance = manager.release();
}

void LocaleMgrTmx::DeleteInstance() {
    delete instance;
    instance = nullptr;
}

bool LocaleMgrTmx::Exists() {
    return instance != nullptr;
}

LocaleMgrTmx& LocaleMgrTmx::Instance() {
    if (instance == nullptr) {
        throw ProgramException::Named(kClassName, u"Instance",
                                      u"CreateInstance must be called first.");
    }
    return *instance;
}

std::u16string LocaleMgrTmx::GetString(const std::u16string& key) {
    // Never throws for a missing instance; the key itself stands in for the text.
    return Exists() ? Instance().Text(key) : key;
}

std::u16string LocaleMgrTmx::GetString(const std::u16string& key, const std::u16string& argument) {
    return Exists() ? Instance().Text(key, argument) : key;
}

LocaleMgrTmx::LocaleMgrTmx(Culture culture) : culture_(std::move(culture)) {}

LocaleMgrTmx::~LocaleMgrTmx() = default;

void LocaleMgrTmx::LoadTranslationFile(const std::u16string& path) {
    XmlFile file;
    // Passes this object as the content handler, so the parse fills strings_ through StartElement
    // and EndElement.
    file.Load(path, this);
}

const std::u16string* LocaleMgrTmx::Find(const std::u16string& key) const {
    const auto entry = strings_.find(key);
    // The returned pointer stays valid only until strings_ changes.
    return entry == strings_.end() ? nullptr : &entry->second;
}

// The file writes a line break inside a text as the two characters backslash and n.
std::u16string LocaleMgrTmx::Text(const std::u16string& key) const {
    const std::u16string* stored = Find(key);
    return stored == nullptr ? key : text::Replaced(*stored, u"\\n", u"\n");
}

std::u16string LocaleMgrTmx::Text(const std::u16string& key, const std::u16string& argument) const {
    // A missing key comes back exactly as given, so a placeholder inside it is not replaced.
    if (Find(key) == nullptr) {
        return key;
    }
    // Line feeds are restored before the placeholder is replaced, so a "\n" inside the argument
    // stays as written.
    return text::Replaced(Text(key), kPlaceholder, argument);
}

// Within a unit the English variant comes first; the chosen culture's variant, read later,
// replaces it, and keys without a variant for the culture keep their English text.
void LocaleMgrTmx::StartElement(const std::u16string& name, const XmlAttributeList& attributes,
                                XmlParser&) {
    if (name == u"body") {
        // Each body starts an empty table.
        strings_.clear();
    } else if (name == u"tu") {
        if (attributes.Count() > 0) {
            unitKey_ = FirstAttributeValue(attributes);
        }
    } else if (name == u"tuv") {
        // A tuv with no attributes gets an empty language, which matches neither culture below, so
        // its segment is ignored.
        variantLanguage_ = FirstAttributeValue(attributes);
    }
}

void LocaleMgrTmx::EndElement(const std::u16string& name, const std::u16string& text, XmlParser&) {
    // Only non-empty seg texts are kept, and only inside a unit that has a key.
    if (name != u"seg" || text.empty() || unitKey_.empty()) {
        return;
    }
    // The check compares whole strings and is case-sensitive, so a tuv language must be written in
    // upper case, such as "EN-US". A later matching variant for the same key overwrites an earlier
    // one.
    if (variantLanguage_ == kEnglishCulture || variantLanguage_ == culture_.cultureName) {
        strings_[unitKey_] = text;
    }
}
