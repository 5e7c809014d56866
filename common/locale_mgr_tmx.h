// The user's texts in the user's language, from the TMX translation file beside the executable.
// A process-wide singleton: start-up creates it, the drive notifications ask it for their labels.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "common/xml/xml_content_handler.h"

class LocaleMgrTmx : public XmlContentHandler {
  public:
    struct Culture {
        std::u16string language;         // ISO 639, lower case ("en")
        std::u16string country;          // ISO 3166, upper case ("US")
        std::u16string threeLetterCode;  // "ENG"
        std::u16string cultureName;      // language-country in upper case ("EN-US")
    };

    // Chooses the culture for the user's UI language and country (codes as Windows gives them).
    static Culture ChooseCulture(std::u16string_view uiLanguage, std::u16string_view uiCountry);
    // "<folder of the executable>\Locale"; the folder is "." when the path has no backslash
    // beyond its first character.
    static std::u16string LocaleFolder(std::u16string_view moduleFileName);
    // "<locale folder>\<language>_<country>.lproj": written to the log, used for nothing else.
    static std::u16string LocaleDirectory(std::u16string_view localeFolder, const Culture& culture);
    static std::u16string TranslationFile(std::u16string_view localeFolder);

    // Chooses the culture, logs the choice and loads the translation file. Throws
    // ProgramException when an instance exists or any step fails; no instance exists then.
    static void CreateInstance();
    static void DeleteInstance();
    static bool Exists();
    // The text for `key` with line feeds restored, or `key` itself when the file has none for it
    // or no instance exists (a lookup must never stop the caller's work).
    static std::u16string GetString(const std::u16string& key);
    // As above, with every "%1$@" replaced by `argument`; a missing key comes back unchanged.
    static std::u16string GetString(const std::u16string& key, const std::u16string& argument);

    // One table for one culture; CreateInstance builds the process's own.
    explicit LocaleMgrTmx(Culture culture);
    ~LocaleMgrTmx() override;
    LocaleMgrTmx(const LocaleMgrTmx&) = delete;
    LocaleMgrTmx& operator=(const LocaleMgrTmx&) = delete;

    // Reads the TMX file at `path` into the table; throws ProgramException when it cannot.
    void LoadTranslationFile(const std::u16string& path);
    std::u16string Text(const std::u16string& key) const;
    std::u16string Text(const std::u16string& key, const std::u16string& argument) const;
    const Culture& SelectedCulture() const { return culture_; }

    void StartElement(const std::u16string& name, const XmlAttributeList& attributes,
                      XmlParser& parser) override;
    void EndElement(const std::u16string& name, const std::u16string& text,
                    XmlParser& parser) override;

  private:
    // The instance; throws "LocaleMgrTmx::Instance:CreateInstance must be called first." when
    // there is none.
    static LocaleMgrTmx& Instance();
    const std::u16string* Find(const std::u16string& key) const;

    Culture culture_;
    std::unordered_map<std::u16string, std::u16string> strings_;
    std::u16string unitKey_;
    std::u16string variantLanguage_;
};
