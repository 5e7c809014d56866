// portal-sim's machine panel (the posix demo): lists the drives of machine.json and changes the
// machine by editing that file the way a person would, so the agent sees plugged and unplugged
// drives, renames, locks, heat, bad RAID sets, a stopped or restarted drive service, a
// disconnected session and a suspended machine. It never talks to the agent.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <string>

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
    struct KnownDrive {
        nlohmann::json drive;
        nlohmann::json volumes = nlohmann::json::object();  // the letters' entries while unplugged
        bool plugged = false;
    };

    nlohmann::json Read() const;
    void Write(const nlohmann::json& machine) const;
    // Learns the drives of `machine`: new ones are added, missing ones count as unplugged.
    void Remember(const nlohmann::json& machine);
    std::string ApplyToDrive(nlohmann::json& machine, const std::string& control, size_t index,
                             const nlohmann::json& request);

    std::mutex mutex_;
    const std::filesystem::path file_;
    std::vector<KnownDrive> known_;
};

}  // namespace portal_sim
