// The installed-app scan: asks Windows Installer on every poll tick which of the maker's apps are
// installed and tells the portal when one appears, changes version or goes away. The scan keeps
// what it last reported of each app.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "apps/known_apps.h"

enum class AppChange {
    Installed,  // app.post: installed, or its version changed
    Removed,    // app.delete
};

// What the scan tells whoever tells the portal about apps. PortalClient is the one the agent
// uses.
class AppReporting {
  public:
    virtual ~AppReporting() = default;

    virtual void ReportApp(std::u16string appId, std::u16string name, std::u16string version,
                           std::u16string command, std::u16string argument, AppChange change) = 0;
};

class AppReconciler {
  public:
    // One pass of the scan over the known apps.
    void ScanInstalledApps(AppReporting& portal);
    // A new portal session knows nothing yet: every installed app is new again.
    void Forget() { apps = {}; }
    // The Zivi Zadoduv app's executable when it is reported with a path, else empty: the drive
    // models' unlock commands start it.
    std::u16string_view UnlockAppPath() const;

    // What was last reported of each known app, row for row with kKnownApps.
    std::array<AppRecord, kKnownAppCount> apps;
};
