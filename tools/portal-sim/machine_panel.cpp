#include "machine_panel.h"

#include <fstream>
#include <sstream>

namespace portal_sim {

namespace {

using nlohmann::json;

// Two members of one RAID set share a serial, so a drive is told apart by its letters too.
std::string Identity(const json& drive) {
    return drive.value("serial", "") + "/" + drive.value("letters", "");
}

json& Drives(json& machine) {
    json& service = machine["driveService"];
    if (!service.is_object())
        service = json::object();
    if (!service.contains("state"))
        service["state"] = "running";
    if (!service["drives"].is_array())
        service["drives"] = json::array();
    return service["drives"];
}

// The drive's letters in upper case, as the volumes of machine.json are keyed.
std::vector<std::string> Letters(const json& drive) {
    std::vector<std::string> letters;
    for (char letter : drive.value("letters", std::string())) {
        letters.push_back(
            std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))));
    }
    return letters;
}

json::iterator FindDrive(json& drives, const std::string& identity) {
    for (auto it = drives.begin(); it != drives.end(); ++it) {
        if (Identity(*it) == identity)
            return it;
    }
    return drives.end();
}

int ServiceInstance(const json& service) {
    return service.contains("instance") && service["instance"].is_number_integer()
               ? service["instance"].get<int>()
               : 1;
}

// A switch of the drive service, the session or the power; false when `control` is none.
bool ApplyMachineSwitch(json& machine, const std::string& control) {
    if (control == "serviceStop" || control == "serviceStart" || control == "serviceRestart") {
        Drives(machine);
        json& service = machine["driveService"];
        bool running = service["state"] == "running";
        if (control == "serviceStop") {
            service["state"] = "absent";  // a stopped service leaves no stop event behind
        } else if (control == "serviceRestart" || !running) {
            // A started service is a new process: objects of the old one are dead.
            service["instance"] = ServiceInstance(service) + 1;
            service["state"] = "running";
        }
        return true;
    }
    if (control == "sessionActive" || control == "sessionDisconnected") {
        machine["sessionConnectState"] =
            control == "sessionActive" ? 0 : 4;  // WTSActive, WTSDisconnected
        return true;
    }
    if (control == "suspend" || control == "resume") {
        machine["power"] = control == "suspend" ? "suspended" : "running";
        return true;
    }
    return false;
}

}  // namespace

json MachinePanel::Read() const {
    std::ifstream in(file_, std::ios::binary);
    if (!in)
        return json::object();
    std::stringstream text;
    text << in.rdbuf();
    json machine = json::parse(text.str(), nullptr, false);
    return machine.is_object() ? machine : json();
}

void MachinePanel::Write(const json& machine) const {
    // Written aside and renamed, so the agent never reads half a file.
    std::filesystem::path temp = file_;
    temp += ".panel";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << machine.dump(2) << "\n";
    }
    std::filesystem::rename(temp, file_);
}

void MachinePanel::Remember(const json& machine) {
    for (KnownDrive& known : known_)
        known.plugged = false;
    const json* drives = nullptr;
    if (machine.contains("driveService") && machine["driveService"].is_object() &&
        machine["driveService"].contains("drives") &&
        machine["driveService"]["drives"].is_array()) {
        drives = &machine["driveService"]["drives"];
    }
    if (!drives)
        return;
    for (const json& drive : *drives) {
        if (!drive.is_object())
            continue;
        auto known = std::find_if(known_.begin(), known_.end(), [&](const KnownDrive& k) {
            return !k.plugged && Identity(k.drive) == Identity(drive);
        });
        if (known == known_.end()) {
            known_.push_back({drive});
            known = std::prev(known_.end());
        }
        known->drive = drive;
        known->plugged = true;
    }
}

json MachinePanel::View() {
    std::lock_guard lock(mutex_);
    json machine = Read();
    if (machine.is_null())
        return {{"problem", file_.string() + " is not a JSON object"}};
    Remember(machine);
    json drives = json::array();
    for (size_t i = 0; i < known_.size(); ++i) {
        const json& drive = known_[i].drive;
        drives.push_back({{"index", i},
                          {"plugged", known_[i].plugged},
                          {"name", drive.value("displayName", "")},
                          {"serial", drive.value("serial", "")},
                          {"letters", drive.value("letters", "")},
                          {"locked", drive.value("locked", false)},
                          {"hot", drive.value("temperatureState", 0) == 2},
                          {"raidMember", drive.value("raidMember", false)},
                          {"raidBad", drive.value("raidBad", false)}});
    }
    json service = machine.contains("driveService") && machine["driveService"].is_object()
                       ? machine["driveService"]
                       : json{{"state", "absent"}};
    return {
        {"drives", drives},
        {"service",
         {{"state", service.value("state", "running")}, {"instance", ServiceInstance(service)}}},
        {"sessionConnectState", machine.value("sessionConnectState", json(0))},
        {"power", machine.value("power", "running")}};
}

std::string MachinePanel::Apply(const json& request) {
    std::lock_guard lock(mutex_);
    json machine = Read();
    if (machine.is_null())
        return file_.string() + " is not a JSON object";
    Remember(machine);
    std::string control = request.value("control", "");
    if (!ApplyMachineSwitch(machine, control)) {
        json drive = request.value("drive", json());
        if (!drive.is_number_integer() || drive.get<long long>() < 0 ||
            drive.get<size_t>() >= known_.size())
            return "no such drive";
        std::string problem = ApplyToDrive(machine, control, drive.get<size_t>(), request);
        if (!problem.empty())
            return problem;
    }
    Write(machine);
    Remember(machine);
    return {};
}

std::string MachinePanel::ApplyToDrive(json& machine, const std::string& control, size_t index,
                                       const json& request) {
    KnownDrive& known = known_[index];
    json& drives = Drives(machine);
    json& volumes = machine["volumes"];
    if (!volumes.is_object())
        volumes = json::object();
    if (control == "unplug") {
        auto drive = FindDrive(drives, Identity(known.drive));
        if (drive == drives.end())
            return {};
        drives.erase(drive);
        // The drive's volumes go with it: their letters leave the machine.
        for (const std::string& letter : Letters(known.drive)) {
            if (volumes.contains(letter)) {
                known.volumes[letter] = volumes[letter];
                volumes.erase(letter);
            }
        }
        return {};
    }
    if (control == "plug") {
        if (known.plugged)
            return {};
        // Back in its old place among the drives that are plugged.
        size_t position = 0;
        for (size_t i = 0; i < index; ++i)
            position += known_[i].plugged ? 1 : 0;
        drives.insert(drives.begin() + static_cast<std::ptrdiff_t>(position), known.drive);
        for (auto& [letter, volume] : known.volumes.items())
            volumes[letter] = volume;
        known.volumes = json::object();
        return {};
    }
    json change;
    if (control == "rename") {
        if (!request.contains("name") || !request["name"].is_string())
            return "rename needs a name";
        change["displayName"] = request["name"];
    } else if (control == "lock" || control == "unlock") {
        change["locked"] = control == "lock";
        if (control == "lock")
            change["passwordProtected"] = true;
    } else if (control == "hot" || control == "cool") {
        change["temperatureState"] = control == "hot" ? 2 : 0;
    } else if (control == "raidBad" || control == "raidGood") {
        change["raidBad"] = control == "raidBad";
    } else {
        return "unknown control " + control;
    }
    // A RAID set's state is the set's: every member of the set reports it.
    bool wholeSet = change.contains("raidBad");
    for (KnownDrive& other : known_) {
        bool sameSet = wholeSet && other.drive.value("raidMember", false) &&
                       other.drive.value("serial", "") == known.drive.value("serial", "");
        if (&other != &known && !sameSet)
            continue;
        auto drive = FindDrive(drives, Identity(other.drive));
        other.drive.update(change);
        if (drive != drives.end())
            drive->update(change);
    }
    return {};
}

}  // namespace portal_sim
