// taskkill for posix: "taskkill [/f] /im NAME" ends every process whose image name (the same name
// the agent's process list shows) equals NAME, ignoring ASCII case; never itself. Output and exit
// codes follow the Windows command: 0 when something was ended, 128 when no process matched,
// 1 for bad usage or a process that could not be ended.
//
// Under HV_MACHINE_ROOT it reaches only that machine's processes, and on a machine with several
// sessions only those of its own session's user, as a user's taskkill on Windows ends only that
// user's processes (docs/host-machine.md). The agent runs it every five seconds, so it reads a
// process's environment, and the machine description, only for a process whose name matches.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "machine/description.h"
#include "machine/machine.h"
#include "posix/processes_posix.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitNotFound = 128;

struct Options {
    bool force = false;
    std::string imageName;
};

bool IsOption(std::string_view argument, std::u16string_view name) {
    return argument.size() == name.size() + 1 && (argument[0] == '/' || argument[0] == '-') &&
           text::EqualsIgnoreAsciiCase(text::U(argument.substr(1)), name);
}

int UsageError(const char* argument) {
    if (argument != nullptr) {
        std::fprintf(stderr, "ERROR: Invalid argument/option - '%s'.\n", argument);
    } else {
        std::fputs("ERROR: Invalid syntax. /IM option needs an image name.\n", stderr);
    }
    std::fputs("Type \"TASKKILL /?\" for usage.\n", stderr);
    return kExitFailure;
}

bool ParseOptions(int argc, char** argv, Options& options, int& exitCode) {
    for (int i = 1; i < argc; ++i) {
        if (IsOption(argv[i], u"f")) {
            options.force = true;
        } else if (IsOption(argv[i], u"im") && i + 1 < argc) {
            options.imageName = argv[++i];
        } else {
            exitCode = UsageError(IsOption(argv[i], u"im") ? nullptr : argv[i]);
            return false;
        }
    }
    if (options.imageName.empty()) {
        exitCode = UsageError(nullptr);
        return false;
    }
    return true;
}

// The processes this taskkill may end. Without HV_MACHINE_ROOT: every process of the host.
class Reach {
  public:
    Reach() {
        if (const char* root = std::getenv("HV_MACHINE_ROOT"); root != nullptr && *root != '\0') {
            root_ = root;
            machine_.emplace(root_);
        }
    }

    bool Includes(pid_t pid) const {
        if (!machine_) {
            return true;
        }
        const std::string executable = posix_layer::ExecutablePath(pid);
        const posix_layer::MachineVariables variables = posix_layer::ReadMachineVariables(pid);
        const bool onMachine = machine_->HoldsExecutable(executable) ||
                               (variables.root && machine_->IsNamedBy(pid, *variables.root));
        return onMachine && IsOwnUsers(variables);
    }

  private:
    // One user's processes only where the machine runs several sessions; a process without
    // HV_SESSION_ID is in the machine's default session.
    bool IsOwnUsers(const posix_layer::MachineVariables& variables) const {
        const nlohmann::json& description = Description();
        if (!hv_machine::At(description, "sessions").is_array()) {
            return true;
        }
        const char* session = variables.session ? variables.session->c_str() : nullptr;
        const std::string user =
            hv_machine::UserOfSession(description, hv_machine::SessionIdOf(session, description));
        return text::EqualsIgnoreAsciiCase(text::FromUtf8(user),
                                           text::FromUtf8(hv_machine::SessionUser(description)));
    }

    const nlohmann::json& Description() const {
        if (!description_) {
            description_ = std::make_unique<hv_machine::Machine>(root_);
        }
        return description_->Description();
    }

    std::string root_;
    std::optional<posix_layer::MachineProcesses> machine_;
    mutable std::unique_ptr<hv_machine::Machine> description_;  // read once a name matches
};

bool EndProcess(const posix_layer::RunningProcess& process, bool force) {
    if (::kill(process.pid, force ? SIGKILL : SIGTERM) != 0 && errno != ESRCH) {
        std::fprintf(stderr,
                     "ERROR: The process \"%s\" with PID %d could not be terminated.\n"
                     "Reason: %s.\n",
                     process.imageName.c_str(), static_cast<int>(process.pid),
                     errno == EPERM ? "Access is denied" : std::strerror(errno));
        return false;
    }
    if (force) {
        std::printf("SUCCESS: The process \"%s\" with PID %d has been terminated.\n",
                    process.imageName.c_str(), static_cast<int>(process.pid));
    } else {
        std::printf("SUCCESS: Sent termination signal to the process \"%s\" with PID %d.\n",
                    process.imageName.c_str(), static_cast<int>(process.pid));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    int exitCode = kExitSuccess;
    if (!ParseOptions(argc, argv, options, exitCode)) {
        return exitCode;
    }
    const auto processes = posix_layer::ProcessesNamed(options.imageName);
    if (!processes) {
        std::fputs("ERROR: The process list cannot be read.\n", stderr);
        return kExitFailure;
    }
    const Reach reach;
    const pid_t self = ::getpid();
    bool found = false;
    bool allEnded = true;
    for (const auto& process : *processes) {
        if (process.pid == self || !reach.Includes(process.pid)) {
            continue;
        }
        found = true;
        allEnded = EndProcess(process, options.force) && allEnded;
    }
    if (!found) {
        std::fprintf(stderr, "ERROR: The process \"%s\" not found.\n", options.imageName.c_str());
        return kExitNotFound;
    }
    return allEnded ? kExitSuccess : kExitFailure;
}
