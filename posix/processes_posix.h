// posix layer: platform::IProcesses over /proc and fork/exec, and the pieces that the posix
// taskkill tool shares with it (the image-name rule and the process list).
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "machine/machine.h"
#include "platform/processes.h"

namespace posix_layer {

struct RunningProcess {
    pid_t pid = 0;
    std::string imageName;
};

// The image name of a process as Windows would list it: the file name of its executable
// (/proc/<pid>/exe), else the file name of argv[0], else the kernel's short name. Empty when
// the process is gone.
std::string ImageNameOf(pid_t pid);
// Every running process in /proc with its image name, leaving out those that have ended and
// wait to be reaped; nullopt when /proc cannot be read. Every name is read afresh.
std::optional<std::vector<RunningProcess>> ListProcesses();
// Whether the image name `name` (UTF-8) is `wanted`, ignoring ASCII case, as Windows compares.
bool IsImageName(std::string_view name, std::u16string_view wanted);
// The running processes whose image name is `imageName` (IsImageName), every name read afresh
// as ListProcesses reads it, but no more than that takes: a kernel thread's short name (at most
// 15 bytes) is not read for a longer name.
std::optional<std::vector<RunningProcess>> ProcessesNamed(std::string_view imageName);

// The target of /proc/<pid>/exe without the " (deleted)" of a replaced or removed file; empty
// when the link does not read (another user's process, a kernel thread, an ended process).
std::string ExecutablePath(pid_t pid);

// HV_MACHINE_ROOT and HV_SESSION_ID of a process's environment (/proc/<pid>/environ); nullopt
// when the variable is not set or the environment cannot be read (another user's process).
struct MachineVariables {
    std::optional<std::string> root;
    std::optional<std::string> session;
};
MachineVariables ReadMachineVariables(pid_t pid);

// The processes of one machine on a host that may run several (docs/host-machine.md): a process
// is the machine's when its executable lies under the machine root or its HV_MACHINE_ROOT names
// that root (the same folder, however it is written).
class MachineProcesses {
  public:
    explicit MachineProcesses(const std::filesystem::path& root);

    // `executable` as ExecutablePath gives it. Reads the environment only when the executable
    // lies elsewhere.
    bool Holds(pid_t pid, std::string_view executable) const;
    bool HoldsExecutable(std::string_view executable) const;
    // Whether `value`, the HV_MACHINE_ROOT of process `pid`, names this machine's root; a
    // relative value is taken from the process's working folder.
    bool IsNamedBy(pid_t pid, std::string_view value) const;

  private:
    std::string givenRoot_;
    std::string canonicalRoot_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool identified_ = false;
};

// What a process in /proc is: one that runs a program, a kernel thread, or one that has ended
// and waits for its parent.
enum class ProcessKind { Program, KernelThread, Ended };

// The process list of an agent that lists the processes on every tick. Reading every process's
// name costs a few microseconds each, so the names are kept between listings and read again on
// a schedule (see NeedsReading): a process that starts is listed under its program's name from
// its second listing at the latest, and one that runs another program or ends (waiting to be
// reaped) is seen so within kRereadEvery listings. A process that ends and is reaped leaves the
// list at once.
// With a machine root, only the machine's processes are listed (MachineProcesses); whether a
// process is the machine's is decided when it is first read and again when it runs another
// executable, so its environment is read about once in its life.
class ProcessNames {
  public:
    static constexpr uint64_t kRereadEvery = 8;

    ProcessNames() = default;
    explicit ProcessNames(const std::filesystem::path& machineRoot) : machine_(machineRoot) {}

    std::optional<std::vector<RunningProcess>> List();

  private:
    using Kind = ProcessKind;
    struct Entry {
        ino_t inode = 0;
        std::string name;
        std::string executable;
        Kind kind = Kind::Program;
        bool onMachine = true;
        uint64_t foundInListing = 0;
        uint64_t seenInListing = 0;
    };
    struct CloseFolder {
        void operator()(DIR* folder) const { ::closedir(folder); }
    };

    Entry ReadEntry(pid_t pid, ino_t inode, const Entry* before) const;
    bool NeedsReading(pid_t pid, const Entry& entry) const;

    std::optional<MachineProcesses> machine_;
    std::mutex lock_;
    std::unique_ptr<DIR, CloseFolder> proc_;  // kept open: rewound for each listing
    std::unordered_map<pid_t, Entry> known_;
    uint64_t listing_ = 0;
};

// Splits a command line by the rules of CommandLineToArgvW: the program name ends at the next
// space or tab, or, when it starts with a quote, at the next quote, with no escapes; the
// arguments follow the backslash-and-quote rules.
std::vector<std::string> SplitWindowsCommandLine(std::string_view commandLine);

// Finds the program of a command line on the search path (a colon-separated list of folders).
// Windows appends ".exe" to a name without extension, so each folder is tried with the name as
// given and then with ".exe" added (name without extension) or removed (name ending in ".exe").
// A name with a slash is a host path, one with a backslash or drive colon a Windows path of the
// machine; neither is searched for.
std::optional<std::filesystem::path> FindProgram(std::string_view name,
                                                 std::string_view searchPath);

// With a machine, its top-level "fail" list can name "CreateToolhelp32Snapshot" (the process
// list fails) and "CreateProcessA" (no command can be started).
class PosixProcesses : public platform::IProcesses {
  public:
    PosixProcesses() = default;
    // Lists only the machine's processes.
    explicit PosixProcesses(const hv_machine::Machine& machine)
        : machine_(&machine), names_(machine.Root()) {}

    std::optional<std::vector<std::u16string>> RunningImageNames() override;
    // The output goes to /dev/null, so a talkative command can never stall the wait; standard
    // input is /dev/null too (the Windows side leaves it empty).
    int RunHiddenAndWait(std::string_view commandLine) override;

  private:
    bool Fails(std::string_view call) const;

    const hv_machine::Machine* machine_ = nullptr;
    ProcessNames names_;
};

}  // namespace posix_layer
