// The maker's four desktop apps, as the portal knows them, and what was last reported of each.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

struct KnownApp {
    std::u16string_view appId;
    std::u16string_view appName;
    std::u16string_view executable;
    std::u16string_view launchArgument;
    std::u16string_view upgradeCode;  // Windows Installer upgrade code, registry GUID form
};

inline constexpr size_t kKnownAppCount = 4;

// Row order is the order of the scan, of RefreshPortal's app deletes and of AppReconciler::apps.
inline constexpr std::array<KnownApp, kKnownAppCount> kKnownApps = {{
    {u"com.hvn.branded.disktoolkit", u"HV Zivi Zadoduv", u"HVDiskToolkit.exe", u"",
     u"{FA224FCD-9A28-4E74-82D2-704ABA3ACDA1}"},
    {u"com.hvn.branded.zaduvezur", u"HV Zaduvezur", u"HVZaduvezur.exe", u"",
     u"{4B3A14D3-F492-47C9-BDA3-B2A991388F1A}"},
    // Keepwell has no installer registration: "0" never matches a product.
    {u"com.hvn.branded.keepwell", u"HV Keepwell", u"HVKeepwell.exe", u"", u"0"},
    // Videduder is started through the Ror Avududu console.
    {u"com.hvn.branded.videduder", u"HV Videduder", u"HVAppConsole.exe", u"-launchvideduderdefault",
     u"{B1FFE853-6323-4C49-95BE-C4D350824900}"},
}};

// The Zivi Zadoduv app unlocks drives; the portal messages read its row and record.
inline constexpr size_t kZiviZadoduvRow = 0;
inline constexpr size_t kRorAvududuRow = 3;

struct AppRecord {
    bool reported = false;
    std::u16string version;
    std::u16string exePath;  // plain path, separators never doubled
};
