// portal-sim's machine panel (the posix demo): lists the drives of machine.json and changes the
// machine by editing that file the way a person would, so the agent sees plugged and unplugged
// drives, renames, locks, heat, bad RAID sets, a stopped or restarted drive service, a
// disconnected session and a suspended machine. It never talks to the agent. It reads the file
// through the machine description's accessors (the agent's own defaults) and keeps its key order
// when it writes it.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace portal_sim {

class MachinePanel {
  public:
    explicit MachinePanel(std::filesystem::path machineFile) : file_(std::move(machineFile)) {}

    // The drives of machine.json in order, followed by those the panel unplugged, each with its
    // index for Apply, and the state of the drive service, the session and the power.
    nlohmann::json View();
    // Applies one control, e.g. {"control": "unplug", "drive": 1} or
    // {"control": "rename", "drive": 0, "name": "Backup"}; empty on success, else why not.
    std::string Apply(const nlohmann::json& control);

  private:
    // machine.json as written: edits keep its members in their order.
    using Document = nlohmann::ordered_json;

    struct KnownDrive {
        Document drive;
        // While unplugged: the letters' entries of "volumes", each with the member that followed
        // it there (empty: it was the last), so that plugging puts it back in its place.
        struct Volume {
            std::string letter;
            Document entry;
            std::string follower;
        };
        std::vector<Volume> volumes;
        bool plugged = false;
    };

    // How machine.json was laid out when last read, so that a write keeps it.
    struct Layout {
        int indent = 2;  // -1: one line
        bool finalNewline = true;
    };

    Document Read();
    void Write(const Document& machine) const;
    // Learns the drives of `machine`: new ones are added, missing ones count as unplugged.
    void Remember(const Document& machine);
    std::string ApplyToDrive(Document& machine, const std::string& control, size_t index,
                             const nlohmann::json& request);
    // Takes the drive and its volumes out of machine.json, keeping them.
    std::string Unplug(Document& drives, Document& volumes, KnownDrive& known);
    // Puts the drive `index` and its volumes back where they were.
    std::string Plug(Document& drives, Document& volumes, size_t index);

    std::mutex mutex_;
    const std::filesystem::path file_;
    std::vector<KnownDrive> known_;
    Layout layout_;
};

}  // namespace portal_sim
