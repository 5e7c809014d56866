// agent-sim: the agent's real core (start-up, window, poll tick, device poll, app scan, unlock,
// portal client) over the in-memory platform and the portable drive-service stand-in, driven by a
// seeded random schedule of machine, service, session and portal events in virtual time.
//
// The portal fails as portal-sim's switches make it fail (absent, busy, refusing with 400, failing
// with 500, closing, stalling), answers 500 to single messages and runs of them of every kind,
// and may answer 404 to deletes of what it does not hold.
//
// Checked on every send and tick: each request is framed exactly and its body is JSON; nothing
// is sent while the session is disconnected or the machine suspended; no tick holds the thread
// longer than one exchange bound plus the failed-open sleep. Checked at quiet points (everything
// working, no change for longer than the longest session back-off): the simulated portal's
// picture (devices with their full models, apps, notifications with their texts) equals what a
// fresh agent tells a fresh portal about the machine as it now is.
//
//     agent-sim [--seed N] [--seeds K] [--hours H] [--quiet]
//
// A failing run prints the seed and the events up to the failure; `--seed N` reproduces it.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/agent_app.h"
#include "app/agent_dlg.h"
#include "app/device_poll.h"
#include "apps/known_apps.h"
#include "base/program_exception.h"
#include "base/text.h"
#include "devices/reconcile.h"
#include "machine/drive_service_sim.h"
#include "machine/machine.h"
#include "platform/credentials.h"
#include "platform/messages.h"
#include "platform/pipe.h"
#include "platform/platform.h"
#include "platform/ui_locale.h"
#include "portal/portal_client.h"
#include "portal_picture.h"
#include "posix/sax_reader_expat.h"
#include "service/saved_password_unlock.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_credentials.h"
#include "tests/support/fake_filesystem.h"
#include "tests/support/fake_installer.h"
#include "tests/support/fake_pipe.h"
#include "tests/support/fake_processes.h"
#include "tests/support/fake_system.h"
#include "tests/support/fake_ui_locale.h"
#include "tests/support/fake_window_host.h"
#include "tests/support/modal_portal_pipe.h"

namespace {

using json = nlohmann::json;
using test_support::PortalMode;

constexpr char16_t kStopEventName[] = u"Global\\COM.HVN.HVDriveServiceStopEvent";
constexpr uint64_t kSecondMs = 1000;
constexpr uint64_t kFailedOpenSleepMs = 5000;
constexpr uint64_t kLongestTickMs = platform::kPipeExchangeBoundMs + kFailedOpenSleepMs;
// Longer than the longest wait before a new portal session plus a few device-poll gates.
constexpr uint64_t kQuietMs = PortalClient::kLongestSessionRetryMs + 30 * kSecondMs;
constexpr uint64_t kBetweenChecksMs = 10 * 60 * kSecondMs;
constexpr size_t kTraceKept = 400;

struct Violation : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---- the portal

// A request is framed as the portal expects: the request line, an exact Content-Length, a JSON
// body. Empty when it is, else what is wrong.
std::string FramingProblem(const std::string& raw) {
    constexpr std::string_view kLine = "POST /smb/notification HTTP/1.1\r\n";
    constexpr std::string_view kLength = "Content-Length: ";
    if (raw.rfind(kLine, 0) != 0)
        return "bad request line";
    size_t headEnd = raw.find("\r\n\r\n");
    size_t length = raw.find(kLength);
    if (headEnd == std::string::npos || length == std::string::npos || length > headEnd)
        return "no Content-Length";
    std::string body = raw.substr(headEnd + 4);
    if (std::stoul(raw.substr(length + kLength.size())) != body.size())
        return "Content-Length differs from the body";
    if (!json::accept(body))
        return "body is not JSON";
    return {};
}

// The portal: a mode as portal-sim's switches set it, and a picture built from every message it
// answered with 200. Besides its mode it may fail the next messages of one kind (or of any kind)
// with 500, and a portal may answer 404 to a delete of what it does not hold.
class SimPortal : public test_support::ModalPortalPipe {
  public:
    SimPortal(test_support::FakeClock& clock, std::function<void(const std::string&)> onSend)
        : ModalPortalPipe(clock), onSend_(std::move(onSend)) {}

    portal_sim::PortalPicture picture;
    bool refusedInSession = false;  // a refused message is not sent again before a new session
    uint64_t sends = 0;
    uint64_t serverErrors = 0;
    uint64_t notFounds = 0;
    bool notFoundForMissing = false;

    // The next `count` messages of `kind` ("" for any) are answered with 500.
    void FailNext(std::string kind, int count) {
        serverErrorKind_ = std::move(kind);
        serverErrorsLeft_ = count;
    }

    // The agent learns of a new portal only by a probe that fails while the old one is gone, so
    // a restarted portal stays absent until the agent has seen it absent: a restart that happens
    // wholly while the agent does not probe (session disconnected, machine suspended) is not
    // something it can notice.
    void Restart(bool notFoundForMissingDeletes) {
        picture = portal_sim::PortalPicture();
        refusedInSession = false;
        serverErrorsLeft_ = 0;
        notFoundForMissing = notFoundForMissingDeletes;
        mode = PortalMode::Absent;
        restartSeen_ = false;
    }
    bool RestartSeen() const { return restartSeen_; }
    void SetMode(PortalMode next) {
        if (restartSeen_)
            mode = next;
    }

  private:
    void Opened(PortalMode connectionMode) override {
        request_.clear();
        if (connectionMode == PortalMode::Absent)
            restartSeen_ = true;
    }
    // Requests are checked as they come and not kept: a soak sends hundreds of thousands.
    void Sent(std::string_view request) override {
        request_.assign(request);
        ++sends;
        onSend_(request_);
    }
    void Refused() override { refusedInSession = true; }
    int StatusFor(const std::string& request) override {
        if (serverErrorsLeft_ > 0 &&
            (serverErrorKind_.empty() || KindOf(request) == serverErrorKind_)) {
            --serverErrorsLeft_;
            ++serverErrors;
            return 500;
        }
        if (notFoundForMissing && picture.DeletesWhatIsNotHeld(portal_sim::ParseRequest(request))) {
            ++notFounds;
            return 404;
        }
        return 200;
    }
    void Answered() override {
        if (KindOf(request_) == "device.refresh")
            refusedInSession = false;
        portal_sim::Applied applied =
            picture.Receive(portal_sim::ParseRequest(request_), true, 200);
        if (!applied.valid)
            throw Violation("the portal found a message invalid: " + applied.problem);
    }

    std::function<void(const std::string&)> onSend_;
    std::string request_;
    bool restartSeen_ = true;
    std::string serverErrorKind_;
    int serverErrorsLeft_ = 0;
};

// ---- texts a drive may carry

std::string HostileText(std::mt19937_64& rng) {
    static const char* const kPieces[] = {"Data",         "Backup", "\"quoted\"",   "back\\slash",
                                          "%deviceName@", "%s %d",  "Données",      "Sicherung ü",
                                          "データ",       "😀",      "tab\tin",      "{\"json\": 1}",
                                          "</tmx>",       "a&b<c>", "%volumeName@", "  spaced  ",
                                          "new\nline",    "Ωμέγα",  "C:\\\\x"};
    std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1);
    std::uniform_int_distribution<int> count(1, 3);
    std::string text;
    for (int i = count(rng); i > 0; --i)
        text += kPieces[piece(rng)];
    return text;
}

std::string Hex(const uint8_t* bytes, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

// ---- one simulated run

struct Options {
    uint64_t firstSeed = 1;
    int seeds = 1;
    double hours = 1.0;
    bool quiet = false;
};

struct RunFigures {
    uint64_t events = 0;
    uint64_t ticks = 0;
    uint64_t sends = 0;
    uint64_t checks = 0;
    uint64_t serverErrors = 0;  // messages answered with 500
    uint64_t notFounds = 0;     // deletes answered with 404
    uint64_t longestTickMs = 0;
};

class Simulation {
  public:
    Simulation(uint64_t seed, const std::filesystem::path& root)
        : seed_(seed), rng_(seed), root_(root), machine_(root), service_(machine_) {
        layer_.clock = &clock_;
        layer_.window = &window_;
        layer_.system = &system_;
        layer_.files = &files_;
        layer_.pipe = &portal_;
        layer_.processes = &processes_;
        layer_.installer = &installer_;
        layer_.credentials = &credentials_;
        layer_.uiLocale = &uiLocale_;
        layer_.sax = &sax_;
        layer_.driveService = &service_;
        platform::Install(&layer_);
        hv_machine::Machine::SetCurrent(&machine_);
        window_.onHandled = [this](uintptr_t id, uint64_t from, uint64_t to) {
            OnTimerHandled(id, from, to);
        };
    }
    ~Simulation() {
        if (app_) {
            app_->ExitInstance();
            app_.reset();
        }
        hv_machine::Machine::SetCurrent(nullptr);
        platform::Install(nullptr);
    }

    RunFigures Run(uint64_t virtualMs) {
        SetUpMachine();
        app_ = std::make_unique<CHVVazozAdivuApp>();
        CHVVazozAdivuApp& app = *app_;
        if (!app.InitInstance())
            throw Violation("the agent did not start");
        uint64_t end = clock_.NowMs() + virtualMs;
        uint64_t nextCheck = clock_.NowMs() + kBetweenChecksMs;
        while (clock_.NowMs() < end) {
            if (clock_.NowMs() >= nextCheck) {
                QuietPointCheck();
                nextCheck = clock_.NowMs() + kBetweenChecksMs;
                continue;
            }
            RandomEvent();
            std::uniform_int_distribution<uint64_t> pause(200, 20 * kSecondMs);
            window_.RunFor(pause(rng_));
        }
        QuietPointCheck();
        Note("WM_CLOSE");
        window_.Send(platform::kWmClose);
        window_.RunFor(kSecondMs);
        if (!window_.Destroyed())
            throw Violation("the agent window outlived WM_CLOSE");
        app.ExitInstance();
        app_.reset();
        if (service_.SubscribedSinkCount() != 0)
            throw Violation("a sink stayed subscribed after the agent ended");
        figures_.sends = portal_.sends;
        figures_.serverErrors = portal_.serverErrors;
        figures_.notFounds = portal_.notFounds;
        return figures_;
    }

    void PrintTrace(std::ostream& out) const {
        for (const std::string& line : trace_)
            out << "  " << line << "\n";
    }

  private:
    // ---- the machine

    void SetUpMachine() {
        static const std::pair<const char16_t*, const char16_t*> kLocales[] = {
            {u"en", u"US"}, {u"de", u"DE"}, {u"ja", u"JP"}, {u"fr", u"FR"}, {u"ru", u"RU"}};
        const auto& [language, country] = kLocales[seed_ % std::size(kLocales)];
        uiLocale_.language = language;
        uiLocale_.country = country;
        // Every fourth seed runs without a translation file: the texts are then their keys.
        if (seed_ % 4 != 0)
            InstallTranslationFile();
        description_ = {
            {"user", "jdoe"},
            {"driveService", {{"state", "running"}, {"instance", 1}, {"drives", json::array()}}},
            {"volumes", json::object()}};
        for (int i = 0; i < 3; ++i)
            PlugDrive();
        WriteDescription();
        Note("start: " + std::to_string(description_["driveService"]["drives"].size()) +
             " drives, locale " + text::ToUtf8(uiLocale_.language));
    }

    void InstallTranslationFile() {
        std::filesystem::path host =
            machine_.ToHostPath(u"C:\\Program Files\\Halvorn\\Locale\\HVVazozAdivu.tmx");
        std::filesystem::create_directories(host.parent_path());
        std::filesystem::copy_file(
            std::filesystem::path(HV_SOURCE_DIR) / "common" / "locale" / "HVVazozAdivu.tmx", host,
            std::filesystem::copy_options::overwrite_existing);
    }

    void WriteDescription() {
        machine_.Write(description_);
        hv_machine::StopEventState state = hv_machine::DriveServiceStopEventState(machine_);
        if (state == hv_machine::StopEventState::Absent) {
            system_.events.erase(kStopEventName);
        } else {
            system_.events[kStopEventName] = {true, state == hv_machine::StopEventState::Stopping};
        }
    }

    json& Drives() { return description_["driveService"]["drives"]; }

    std::optional<char> FreeLetter() {
        std::vector<char> free;
        for (char letter = 'E'; letter <= 'P'; ++letter) {
            if (!description_["volumes"].contains(std::string(1, letter)))
                free.push_back(letter);
        }
        if (free.empty())
            return std::nullopt;
        return free[Pick(free.size())];
    }

    size_t Pick(size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(rng_); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }

    void PlugDrive() {
        std::optional<char> letter = FreeLetter();
        if (!letter || Drives().size() >= 8)
            return;
        std::string serial = "SIM" + std::to_string(++drivesMade_);
        char part2[8];
        std::snprintf(part2, sizeof part2, "%04d", static_cast<int>(drivesMade_ % 10000));
        uint64_t total = (1 + Pick(4000)) * 1000000000ull;
        Drives().push_back({{"deviceClass", 2},
                            {"typePart1", "ABCD"},
                            {"typePart2", part2},
                            {"serial", serial},
                            {"displayName", HostileText(rng_)},
                            {"firmware", "1.0" + std::to_string(Pick(10))},
                            {"capacity", total + 2000000},
                            {"passwordProtected", Chance(0.5)},
                            {"letters", std::string(1, *letter)}});
        description_["volumes"][std::string(1, *letter)] = {
            {"label", HostileText(rng_)}, {"totalBytes", total}, {"freeBytes", total / 2}};
        files_.AddVolume(static_cast<char16_t>(*letter)).space =
            platform::DiskSpace{total, total / 2};
        Note("plug " + serial + " as " + std::string(1, *letter));
    }

    void UnplugDrive(size_t index) {
        json drive = Drives()[index];
        std::string letter = drive["letters"];
        Drives().erase(index);
        description_["volumes"].erase(letter);
        files_.volumes.erase(static_cast<char16_t>(letter[0]));
        Note("unplug " + drive["serial"].get<std::string>());
    }

    // ---- events

    void RandomEvent() {
        ++figures_.events;
        struct Event {
            int weight;
            void (Simulation::*run)();
        };
        static const Event kEvents[] = {
            {6, &Simulation::EventPlugOrUnplug},  {6, &Simulation::EventRename},
            {3, &Simulation::EventResize},        {4, &Simulation::EventLockState},
            {3, &Simulation::EventRaidOrHeat},    {3, &Simulation::EventRememberPassword},
            {3, &Simulation::EventServiceState},  {3, &Simulation::EventServiceFailures},
            {2, &Simulation::EventDriveFailures}, {8, &Simulation::EventPortal},
            {2, &Simulation::EventPower},         {2, &Simulation::EventSession},
            {2, &Simulation::EventInstallers},    {4, &Simulation::EventApps},
            {1, &Simulation::EventLogHeld},
        };
        int total = 0;
        for (const Event& event : kEvents)
            total += event.weight;
        int roll = std::uniform_int_distribution<int>(0, total - 1)(rng_);
        for (const Event& event : kEvents) {
            if (roll < event.weight) {
                (this->*event.run)();
                return;
            }
            roll -= event.weight;
        }
    }

    void EventPlugOrUnplug() {
        if (!Drives().empty() && Chance(0.45)) {
            UnplugDrive(Pick(Drives().size()));
        } else {
            PlugDrive();
        }
        WriteDescription();
    }

    void EventRename() {
        if (Drives().empty())
            return;
        // The portal hears of a drive again when its firmware, capacity, lock state or volumes
        // change: a volume label is renamed; a drive's display name is chosen when it is plugged.
        json& drive = Drives()[Pick(Drives().size())];
        std::string label = HostileText(rng_) + " " + std::to_string(++renames_);
        description_["volumes"][drive["letters"].get<std::string>()]["label"] = label;
        Note("rename " + drive["serial"].get<std::string>() + "'s volume to " + json(label).dump());
        WriteDescription();
    }

    void EventResize() {
        if (Drives().empty())
            return;
        json& drive = Drives()[Pick(Drives().size())];
        std::string letter = drive["letters"];
        json& volume = description_["volumes"][letter];
        uint64_t total = volume["totalBytes"];
        uint64_t free = total / 100 * Pick(101);
        volume["freeBytes"] = free;
        files_.volumes[static_cast<char16_t>(letter[0])].space = platform::DiskSpace{total, free};
        if (Chance(0.3))
            drive["capacity"] = drive["capacity"].get<uint64_t>() + 1000000;
        Note("resize " + drive["serial"].get<std::string>() + " free " + std::to_string(free));
        WriteDescription();
    }

    void EventLockState() {
        if (Drives().empty())
            return;
        // Only a drive with a password locks; whether it has one is fixed when it is plugged
        // (a change of that alone is not something the portal is told).
        json& drive = Drives()[Pick(Drives().size())];
        if (!drive["passwordProtected"].get<bool>())
            return;
        bool locked = Chance(0.6);
        drive["locked"] = locked;
        Note(std::string(locked ? "lock " : "unlock ") + drive["serial"].get<std::string>());
        WriteDescription();
    }

    void EventRaidOrHeat() {
        if (Drives().empty())
            return;
        json& drive = Drives()[Pick(Drives().size())];
        if (Chance(0.5)) {
            bool bad = Chance(0.5);
            drive["raidMember"] = true;
            drive["raidCapacity"] = drive["capacity"];
            drive["raidBad"] = bad;
            Note("raid " + std::string(bad ? "bad " : "good ") +
                 drive["serial"].get<std::string>());
        } else {
            bool hot = Chance(0.5);
            drive["temperatureState"] = hot ? 2 : 0;
            Note(std::string(hot ? "hot " : "cool ") + drive["serial"].get<std::string>());
        }
        WriteDescription();
    }

    // The drive accepts the key of "pw-<serial>"; the remembered password is that one or not.
    void EventRememberPassword() {
        if (Drives().empty())
            return;
        json& drive = Drives()[Pick(Drives().size())];
        std::string serial = drive["serial"];
        std::u16string right = text::FromUtf8("pw-" + serial);
        uint8_t digest[32];
        saved_password::DeriveUnlockDigest(u"KRZ.", 1000, right.data(), right.size(), digest);
        drive["unlockKeyDigest"] = Hex(digest, sizeof digest);
        bool rightOne = Chance(0.6);
        std::u16string remembered = rightOne ? right : u"wrong";
        std::vector<uint8_t> plaintext;
        for (char16_t unit : remembered) {
            plaintext.push_back(static_cast<uint8_t>(unit & 0xFF));
            plaintext.push_back(static_cast<uint8_t>(unit >> 8));
        }
        std::optional<std::vector<uint8_t>> blob =
            credentials_.Protect(plaintext.data(), plaintext.size());
        credentials_.values[text::FromUtf8(serial)] = *blob;
        Note(std::string("remember a ") + (rightOne ? "right" : "wrong") + " password for " +
             serial);
        WriteDescription();
    }

    void EventServiceState() {
        json& service = description_["driveService"];
        size_t roll = Pick(10);
        if (roll < 2) {
            service["state"] = "absent";
        } else if (roll < 3) {
            service["state"] = "stopping";
        } else {
            service["state"] = "running";
            service["instance"] = service["instance"].get<int>() + (roll < 7 ? 1 : 0);
        }
        Note("service " + service["state"].get<std::string>() + " instance " +
             service["instance"].dump());
        WriteDescription();
    }

    void EventServiceFailures() {
        static const char* const kSwitches[] = {"CreateInstance", "GetDevices", "QueryStatus",
                                                "FindConnectionPoint"};
        json failures = json::array();
        if (Chance(0.5))
            failures.push_back(kSwitches[Pick(std::size(kSwitches))]);
        description_["driveService"]["fail"] = failures;
        Note("service fails " + failures.dump());
        WriteDescription();
    }

    void EventDriveFailures() {
        if (Drives().empty())
            return;
        static const char* const kOperations[] = {
            "GetSerialNumber", "GetCapacity",         "GetDriveLetters", "GetFirmwareVersion",
            "IsLocked",        "GetTemperatureState", "GetVolumeLabel",  "GetEncryptionState",
            "GetDeviceClass",  "GetRaidStatus",       "ReadDriveBlock"};
        json& drive = Drives()[Pick(Drives().size())];
        json failures = json::array();
        if (Chance(0.6))
            failures.push_back(kOperations[Pick(std::size(kOperations))]);
        drive["fail"] = failures;
        Note("drive " + drive["serial"].get<std::string>() + " fails " + failures.dump());
        WriteDescription();
    }

    void EventPortal() {
        static const PortalMode kModes[] = {
            PortalMode::Answering, PortalMode::Answering, PortalMode::Answering,
            PortalMode::Absent,    PortalMode::Busy,      PortalMode::Refusing,
            PortalMode::Closing,   PortalMode::Stalling,  PortalMode::ServerError};
        if (Chance(0.15)) {
            bool notFound = Chance(0.5);
            portal_.Restart(notFound);
            Note(std::string("portal restarts (absent until the agent has seen it gone)") +
                 (notFound ? ", answering 404 to deletes of what it does not hold" : ""));
            return;
        }
        if (Chance(0.3)) {
            EventServerErrors();
            return;
        }
        portal_.SetMode(kModes[Pick(std::size(kModes))]);
        Note("portal " + std::string(ModeName(portal_.mode)));
    }

    // 500 to one message or to a run of them, of one kind or of any.
    void EventServerErrors() {
        static const char* const kKinds[] = {
            "",           "device.post",        "device.put",          "device.delete", "app.post",
            "app.delete", "device.information", "notification.delete", "device.refresh"};
        std::string kind = kKinds[Pick(std::size(kKinds))];
        int count = Chance(0.5) ? 1 : static_cast<int>(2 + Pick(12));
        portal_.FailNext(kind, count);
        Note("portal answers 500 to the next " + std::to_string(count) + " " +
             (kind.empty() ? std::string("messages") : kind));
    }

    void EventPower() {
        if (suspendedAtMs_) {
            Note("resume");
            suspendedAtMs_.reset();
            window_.Send(platform::kWmPowerBroadcast, platform::kPbtApmResumeAutomatic);
        } else {
            Note("suspend");
            suspendedAtMs_ = clock_.NowMs();
            window_.Send(platform::kWmPowerBroadcast, platform::kPbtApmSuspend);
        }
    }

    void EventSession() {
        bool active = system_.sessionConnectState == 0;
        system_.sessionConnectState = active ? 4 : 0;
        Note(active ? "session disconnected" : "session active");
    }

    void EventInstallers() {
        std::vector<std::u16string> images;
        for (size_t i = Pick(4); i > 0; --i)
            images.push_back(u"msiexec.exe");
        processes_.imageNames = images;
        Note(std::to_string(images.size()) + " installers running");
    }

    void EventApps() {
        size_t row = Pick(kKnownAppCount);
        const KnownApp& app = kKnownApps[row];
        if (Chance(0.3)) {
            installer_.Remove(app.upgradeCode);
            Note("remove app " + std::to_string(row));
            return;
        }
        // The scan reports an app again when its version changes, so every install brings a
        // version of its own; a product keeps its install location.
        std::u16string version = u"1." + text::Decimal(static_cast<int64_t>(++appVersions_));
        std::optional<std::u16string> location;
        if (row % 2 == 0)
            location = u"C:\\Apps\\A";
        installer_.Install(app.upgradeCode, u"{PRODUCT-" + text::Decimal(int64_t(row)) + u"}",
                           version, location);
        Note("install app " + std::to_string(row) + " version " + text::ToUtf8(version));
    }

    void EventLogHeld() {
        const std::u16string log = LogPath();
        if (files_.held.erase(test_support::FakeFileSystem::Key(log)) == 0) {
            files_.held.insert(test_support::FakeFileSystem::Key(log));
            Note("log file held open elsewhere");
        } else {
            Note("log file released");
        }
    }

    std::u16string LogPath() const {
        return system_.commonAppDataFolder + u"\\Halvorn\\Logs\\HV Apps\\jdoe\\HVVazozAdivu.log";
    }

    static const char* ModeName(PortalMode mode) {
        switch (mode) {
            case PortalMode::Answering:
                return "answering";
            case PortalMode::Absent:
                return "absent";
            case PortalMode::Busy:
                return "busy";
            case PortalMode::Refusing:
                return "refusing (400)";
            case PortalMode::ServerError:
                return "failing (500)";
            case PortalMode::Closing:
                return "closing";
            case PortalMode::Stalling:
                return "stalling";
            default:
                return "?";
        }
    }

    // ---- what is always true

    void OnSend(const std::string& request) {
        std::string problem = FramingProblem(request);
        if (!problem.empty())
            throw Violation("a request is not framed exactly: " + problem);
        if (system_.sessionConnectState.value_or(0) != 0)
            throw Violation("a message was sent while the session was disconnected");
        if (suspendedAtMs_ &&
            clock_.NowMs() > *suspendedAtMs_ + CHVVazozAdivuDlg::kDeferIntervalMs) {
            throw Violation("a message was sent while the machine was suspended");
        }
    }

    void OnTimerHandled(uintptr_t id, uint64_t fromMs, uint64_t toMs) {
        if (id == CHVVazozAdivuDlg::kPollTimer)
            ++figures_.ticks;
        figures_.longestTickMs = std::max(figures_.longestTickMs, toMs - fromMs);
        if (toMs - fromMs > kLongestTickMs) {
            throw Violation("timer " + std::to_string(id) + " held the thread for " +
                            std::to_string(toMs - fromMs) + " ms");
        }
        // What the fakes record of every call is not needed here; keep long runs small.
        files_.hiddenCreates.clear();
        files_.removals.clear();
        files_.existsQueries.clear();
        files_.volumeFlagQueries.clear();
        files_.madeFolders.clear();
        processes_.commands.clear();
    }

    // ---- quiet points

    // Everything working and nothing changing for longer than the longest back-off, then the
    // portal's picture must be the truth.
    void QuietPointCheck() {
        Note("quiet point");
        system_.sessionConnectState = 0;
        if (suspendedAtMs_) {
            suspendedAtMs_.reset();
            window_.Send(platform::kWmPowerBroadcast, platform::kPbtApmResumeAutomatic);
        }
        if (portal_.refusedInSession) {
            // What a portal refused is not sent again before a new session: let it restart.
            portal_.Restart(portal_.notFoundForMissing);
        }
        for (int i = 0; i < 60 && !portal_.RestartSeen(); ++i)
            window_.RunFor(kSecondMs);
        portal_.SetMode(PortalMode::Answering);
        portal_.FailNext("", 0);
        json& service = description_["driveService"];
        service["state"] = "running";
        service["fail"] = json::array();
        WriteDescription();
        processes_.imageNames = std::vector<std::u16string>{};
        files_.held.clear();
        window_.RunFor(kQuietMs);

        ++figures_.checks;
        json shown = Comparable(portal_.picture.State());
        json truth = Comparable(TruthAsAFreshAgentTellsIt());
        for (const char* section : {"devices", "apps", "notifications"}) {
            if (shown[section] != truth[section]) {
                throw Violation(std::string("at a quiet point the portal's ") + section +
                                " differ from the truth:\n  shown: " + shown[section].dump() +
                                "\n  truth: " + truth[section].dump());
            }
        }
    }

    // What must match of the notifications is the set the portal shows on its drives. A
    // notification keeps the text and action it was raised with (a later rename or app install
    // does not raise it again), a drive that goes takes no withdrawal with it, and a RAID
    // notification stays while its drive is locked: a fresh agent would tell these differently by
    // design, so the comparison is of the visible uuids.
    static json Comparable(json picture) {
        json visible = json::array();
        for (auto& [uuid, notification] : picture["notifications"].items()) {
            std::string owner = notification.value("ownerDeviceId", std::string());
            if (!picture["devices"].contains(owner))
                continue;
            bool locked = picture["devices"][owner].value("isLocked", false);
            if (locked && uuid.ends_with("_RAIDBad"))
                continue;
            visible.push_back(uuid);
        }
        picture["notifications"] = visible;
        return picture;
    }

    // A fresh portal client, against an answering portal, reports the machine as it now is.
    json TruthAsAFreshAgentTellsIt() {
        test_support::FakePipe fresh;  // answers everything
        layer_.pipe = &fresh;
        {
            AppReconciler apps;
            DeviceReconciler devices;
            PortalClient client{&apps};
            client.portalSessionActive = true;
            client.RefreshPortal();
            apps.ScanInstalledApps(client);
            IDriveService* service = nullptr;
            if (SUCCEEDED(service_.CreateDriveService(&service)) && service != nullptr) {
                if (auto snapshot = ReadDriveService(*service))
                    devices.ReconcileDevices(client, *snapshot);
                service->Release();
            }
        }
        layer_.pipe = &portal_;
        portal_sim::PortalPicture picture;
        for (const std::string& request : fresh.requests)
            picture.Receive(portal_sim::ParseRequest(request), true, 200);
        return picture.State();
    }

    void Note(const std::string& what) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%9.1f s  ", static_cast<double>(clock_.NowMs()) / 1000);
        trace_.push_back(stamp + what);
        if (trace_.size() > kTraceKept)
            trace_.pop_front();
    }

    uint64_t seed_;
    std::mt19937_64 rng_;
    std::filesystem::path root_;
    test_support::FakeClock clock_{0};
    test_support::FakeWindowHost window_{clock_};
    test_support::FakeSystem system_;
    test_support::FakeFileSystem files_;
    test_support::FakeProcesses processes_;
    test_support::FakeInstaller installer_;
    test_support::FakeCredentialStore credentials_;
    test_support::FakeUiLocale uiLocale_;
    posix_layer::ExpatSaxReaderFactory sax_;
    SimPortal portal_{clock_, [this](const std::string& request) { OnSend(request); }};
    hv_machine::Machine machine_;
    hv_machine::DriveServiceSim service_;
    platform::Platform layer_;
    json description_;
    std::unique_ptr<CHVVazozAdivuApp> app_;
    uint64_t drivesMade_ = 0;
    uint64_t appVersions_ = 0;
    uint64_t renames_ = 0;
    std::optional<uint64_t> suspendedAtMs_;
    std::deque<std::string> trace_;
    RunFigures figures_;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (arg == "--seed" && (v = value())) {
            options.firstSeed = std::strtoull(v, nullptr, 10);
        } else if (arg == "--seeds" && (v = value())) {
            options.seeds = std::atoi(v);
        } else if (arg == "--hours" && (v = value())) {
            options.hours = std::atof(v);
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else {
            return false;
        }
    }
    return options.seeds > 0 && options.hours > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::cerr << "usage: agent-sim [--seed N] [--seeds K] [--hours H] [--quiet]\n";
        return 2;
    }
    const auto virtualMs = static_cast<uint64_t>(options.hours * 3600 * 1000);
    int failed = 0;
    RunFigures total;
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < options.seeds; ++i) {
        uint64_t seed = options.firstSeed + static_cast<uint64_t>(i);
        std::filesystem::path root =
            std::filesystem::temp_directory_path() /
            ("agent-sim-" + std::to_string(::getpid()) + "-" + std::to_string(seed));
        std::filesystem::create_directories(root / "drives" / "c");
        {
            Simulation simulation(seed, root);
            try {
                RunFigures figures = simulation.Run(virtualMs);
                total.events += figures.events;
                total.ticks += figures.ticks;
                total.sends += figures.sends;
                total.checks += figures.checks;
                total.serverErrors += figures.serverErrors;
                total.notFounds += figures.notFounds;
                total.longestTickMs = std::max(total.longestTickMs, figures.longestTickMs);
                if (!options.quiet)
                    std::cout << "seed " << seed << ": ok (" << figures.events << " events, "
                              << figures.ticks << " ticks, " << figures.sends << " sends, "
                              << figures.checks << " quiet-point checks)\n";
            } catch (const ProgramException& e) {
                ++failed;
                std::cout << "seed " << seed << ": FAILED: the agent threw "
                          << text::ToUtf8(e.Message()) << "\nevents up to the failure:\n";
                simulation.PrintTrace(std::cout);
            } catch (const std::exception& e) {
                ++failed;
                std::cout << "seed " << seed << ": FAILED: " << e.what()
                          << "\nevents up to the failure (reproduce with --seed " << seed
                          << " --hours " << options.hours << "):\n";
                simulation.PrintTrace(std::cout);
            }
        }
        std::filesystem::remove_all(root);
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << "agent-sim: " << options.seeds << " seeds x " << options.hours
              << " virtual hours in " << seconds << " s; " << total.events << " events, "
              << total.ticks << " ticks, " << total.sends << " sends (" << total.serverErrors
              << " answered 500, " << total.notFounds << " deletes answered 404), " << total.checks
              << " quiet-point checks, longest tick " << total.longestTickMs << " ms\n";
    std::cout << (options.seeds - failed) << " passed, " << failed << " failed\n";
    return failed == 0 ? 0 : 1;
}
