// Where the agent's log lives: the machine-wide application-data folder, this folder below it,
// then the user's logon name; the agent's crash dumps go into the same folder.
#pragma once

inline constexpr char16_t kLogFolderBelowAppData[] = u"\\Halvorn\\Logs\\HV Apps\\";
inline constexpr char16_t kLogFileName[] = u"HVVazozAdivu.log";
