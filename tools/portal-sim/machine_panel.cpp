#include "machine_panel.h"

#include <fstream>
#include <sstream>

#include "machine/description.h"

namespace portal_sim {

namespace {

using nlohmann::json;
using Document = nlohmann::ordered_json;

// The description's accessors read plain JSON; the panel's document keeps its members' order.
json Plain(const Document& value) {
    return json(value);
}

// Two members of one RAID set share a serial, so a drive is told apart by its letters too.
std::string Identity(const json& drive) {
    return hv_machine::String(drive, "serial") + "/" + hv_machine::String(drive, "letters");
}

std::string Identity(const Document& drive) {
    return Identity(Plain(drive));
}

Document& Drives(Document& machine) {
    Document& service = machine["driveService"];
    if (!service.is_object())
        service = Document::object();
    if (!service["drives"].is_array())
        service["drives"] = Document::array();
    return service["drives"];
}

// The drive's letters in upper case, as the volumes of machine.json are keyed.
std::vector<std::string> Letters(const Document& drive) {
    std::vector<std::string> letters;
    for (char letter : hv_machine::String(Plain(drive), "letters")) {
        letters.push_back(
            std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))));
    }
    return letters;
}

Document::iterator FindDrive(Document& drives, const std::string& identity) {
    for (auto it = drives.begin(); it != drives.end(); ++it) {
        if (Identity(*it) == identity)
            return it;
    }
    return drives.end();
}

// Where the current session's connect state is written: its "sessions" entry when that has one,
// else the top level, as the agent reads it.
Document& ConnectStateSlot(Document& machine) {
    const int64_t id = hv_machine::CurrentSessionId(Plain(machine));
    if (machine.contains("sessions") && machine["sessions"].is_array()) {
        for (Document& session : machine["sessions"]) {
            if (hv_machine::Integer(Plain(session), "id", -1) == id &&
                session.contains("connectState"))
                return session["connectState"];
        }
    }
    return machine["sessionConnectState"];
}

// A switch of the drive service, the session or the power; false when `control` is none.
bool ApplyMachineSwitch(Document& machine, const std::string& control) {
    if (control == "serviceStop" || control == "serviceStart" || control == "serviceRestart") {
        const json plain = Plain(machine);
        const bool running = hv_machine::DriveServiceState(plain) == "running";
        const int64_t instance = hv_machine::DriveServiceInstance(plain);
        Drives(machine);
        Document& service = machine["driveService"];
        if (control == "serviceStop") {
            service["state"] = "absent";  // a stopped service leaves no stop event behind
        } else if (control == "serviceRestart" || !running) {
            // A started service is a new process: objects of the old one are dead.
            service["instance"] = instance + 1;
            service["state"] = "running";
        }
        return true;
    }
    if (control == "sessionActive" || control == "sessionDisconnected") {
        ConnectStateSlot(machine) =
            control == "sessionActive" ? 0 : 4;  // WTSActive, WTSDisconnected
        return true;
    }
    if (control == "suspend" || control == "resume") {
        machine["power"] = control == "suspend" ? "suspended" : "running";
        return true;
    }
    return false;
}

// The indentation of a JSON text as dump() takes it: the spaces before the first member, -1 when
// the text is on one line.
int IndentOf(const std::string& text) {
    size_t newline = text.find('\n');
    if (newline == std::string::npos || newline + 1 >= text.size())
        return -1;
    size_t first = text.find_first_not_of(' ', newline + 1);
    if (first == std::string::npos || text[first] == '\n' || text[first] == '}')
        return -1;
    return static_cast<int>(first - newline - 1);
}

// Puts an unplugged drive's volume back into "volumes" before the member that followed it (last
// when that one is gone).
template <typename Volume>
void PutBack(Document& volumes, const Volume& volume) {
    Document rebuilt = Document::object();
    for (auto member = volumes.begin(); member != volumes.end(); ++member) {
        if (member.key() == volume.follower)
            rebuilt[volume.letter] = volume.entry;
        rebuilt[member.key()] = *member;
    }
    if (!rebuilt.contains(volume.letter))
        rebuilt[volume.letter] = volume.entry;
    volumes = std::move(rebuilt);
}

const char* ConnectStateName(const std::optional<int64_t>& state) {
    if (!state)
        return "unknown";
    switch (*state) {
        case 0:
            return "active";
        case 4:
            return "disconnected";
        default:
            return "other";
    }
}

}  // namespace

Document MachinePanel::Read() {
    std::ifstream in(file_, std::ios::binary);
    if (!in)
        return Document::object();
    std::stringstream text;
    text << in.rdbuf();
    layout_ = {IndentOf(text.str()), !text.str().empty() && text.str().back() == '\n'};
    Document machine = Document::parse(text.str(), nullptr, false);
    return machine.is_object() ? machine : Document();
}

void MachinePanel::Write(const Document& machine) const {
    // Written aside and renamed, so the agent never reads half a file.
    std::filesystem::path temp = file_;
    temp += ".panel";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << machine.dump(layout_.indent) << (layout_.finalNewline ? "\n" : "");
    }
    std::filesystem::rename(temp, file_);
}

void MachinePanel::Remember(const Document& machine) {
    for (KnownDrive& known : known_)
        known.plugged = false;
    const json plain = Plain(machine);
    const json& drives = hv_machine::At(plain, "driveService/drives");
    if (!drives.is_array())
        return;
    for (size_t i = 0; i < drives.size(); ++i) {
        if (!drives[i].is_object())
            continue;
        auto known = std::find_if(known_.begin(), known_.end(), [&](const KnownDrive& k) {
            return !k.plugged && Identity(k.drive) == Identity(drives[i]);
        });
        if (known == known_.end()) {
            known_.push_back({});
            known = std::prev(known_.end());
        }
        known->drive = machine["driveService"]["drives"][i];
        known->plugged = true;
    }
}

json MachinePanel::View() {
    std::lock_guard lock(mutex_);
    Document document = Read();
    if (document.is_null())
        return {{"problem", file_.string() + " is not a JSON object"}};
    Remember(document);
    json drives = json::array();
    for (size_t i = 0; i < known_.size(); ++i) {
        const json drive = Plain(known_[i].drive);
        drives.push_back({{"index", i},
                          {"plugged", known_[i].plugged},
                          {"name", hv_machine::String(drive, "displayName")},
                          {"serial", hv_machine::String(drive, "serial")},
                          {"letters", hv_machine::String(drive, "letters")},
                          {"locked", hv_machine::Boolean(drive, "locked")},
                          {"hot", hv_machine::Integer(drive, "temperatureState") == 2},
                          {"raidMember", hv_machine::Boolean(drive, "raidMember")},
                          {"raidBad", hv_machine::Boolean(drive, "raidBad")}});
    }
    const json machine = Plain(document);
    const std::optional<int64_t> connectState = hv_machine::SessionConnectState(machine);
    return {{"drives", drives},
            {"service",
             {{"state", hv_machine::DriveServiceState(machine)},
              {"instance", hv_machine::DriveServiceInstance(machine)}}},
            {"sessionConnectState", connectState ? json(*connectState) : json()},
            {"session", ConnectStateName(connectState)},
            {"power", hv_machine::Power(machine)}};
}

std::string MachinePanel::Apply(const json& request) {
    std::lock_guard lock(mutex_);
    Document machine = Read();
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

std::string MachinePanel::Unplug(Document& drives, Document& volumes, KnownDrive& known) {
    auto drive = FindDrive(drives, Identity(known.drive));
    if (drive == drives.end())
        return {};
    drives.erase(drive);
    // The drive's volumes go with it: their letters leave the machine.
    for (const std::string& letter : Letters(known.drive)) {
        auto entry = volumes.find(letter);
        if (entry == volumes.end())
            continue;
        auto next = std::next(entry);
        known.volumes.push_back({letter, *entry, next == volumes.end() ? "" : next.key()});
        volumes.erase(entry);
    }
    return {};
}

std::string MachinePanel::Plug(Document& drives, Document& volumes, size_t index) {
    KnownDrive& known = known_[index];
    if (known.plugged)
        return {};
    // Back in its old place among the drives that are plugged.
    size_t position = 0;
    for (size_t i = 0; i < index; ++i)
        position += known_[i].plugged ? 1 : 0;
    drives.insert(drives.begin() + static_cast<std::ptrdiff_t>(position), known.drive);
    // The last one taken first: each goes back before the member that followed it.
    for (auto volume = known.volumes.rbegin(); volume != known.volumes.rend(); ++volume)
        PutBack(volumes, *volume);
    known.volumes.clear();
    return {};
}

std::string MachinePanel::ApplyToDrive(Document& machine, const std::string& control, size_t index,
                                       const json& request) {
    KnownDrive& known = known_[index];
    Document& drives = Drives(machine);
    if (control == "unplug" || control == "plug") {
        Document& volumes = machine["volumes"];
        if (!volumes.is_object())
            volumes = Document::object();
        return control == "unplug" ? Unplug(drives, volumes, known) : Plug(drives, volumes, index);
    }
    Document change = Document::object();
    if (control == "rename") {
        if (!request.contains("name") || !request["name"].is_string())
            return "rename needs a name";
        change["displayName"] = request["name"].get<std::string>();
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
    const bool wholeSet = change.contains("raidBad");
    const std::string serial = hv_machine::String(Plain(known.drive), "serial");
    for (KnownDrive& other : known_) {
        const json plain = Plain(other.drive);
        const bool sameSet = wholeSet && hv_machine::Boolean(plain, "raidMember") &&
                             hv_machine::String(plain, "serial") == serial;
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
