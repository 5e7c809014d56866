// The installed-app scan: asks Windows Installer on every poll tick which of the maker's apps are
// installed and tells the portal when one appears, changes version or goes away.
#pragma once

#include <array>
#include <string>

#include "apps/known_apps.h"
#include "common/portal_message_kind.h"

// What the scan needs of whoever tells the portal about apps. PortalClient is the one the agent
// uses.
class AppReporting {
  public:
    virtual ~AppReporting() = default;

    virtual int SendAppMessage(std::u16string appId, std::u16string name, std::u16string version,
                               std::u16string command, std::u16string argument,
                               PortalMessageKind kind) = 0;
    // What was last reported of each known app, row for row with kKnownApps.
    virtual std::array<AppRecord, kKnownAppCount>& ReportedApps() = 0;
};

void ScanInstalledApps(AppReporting& portal);
