// posix layer: platform::IProcesses. Processes are the real ones in /proc; a command runs with
// fork/exec after the program was looked up on PATH the way Windows would find it.
#include "posix/processes_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "base/text.h"
#include "machine/description.h"
#include "machine/machine.h"
#include "posix/scoped_fd.h"

extern char** environ;

namespace posix_layer {

namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

std::string FileNameOf(std::string_view path) {
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The folder of /proc, opened once; every per-process file is read relative to it with plain
// system calls (no streams, no allocations beyond the name), so a list of a hundred processes
// costs a few hundred microseconds.
int ProcFolder() {
    static const int fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd;
}

// "<pid>/<name>" into `path`.
void ProcEntry(pid_t pid, const char* name, char (&path)[64]) {
    std::snprintf(path, sizeof path, "%d/%s", static_cast<int>(pid), name);
}

// Up to `size` bytes of /proc/<pid>/<name>; -1 when it cannot be read.
ssize_t ReadProcFile(pid_t pid, const char* name, char* into, size_t size) {
    char path[64];
    ProcEntry(pid, name, path);
    const ScopedFd file(::openat(ProcFolder(), path, O_RDONLY | O_CLOEXEC));
    if (!file.IsOpen()) {
        return -1;
    }
    ssize_t length;
    while ((length = ::read(file.Get(), into, size)) < 0 && errno == EINTR) {
    }
    return length;
}

// The target of /proc/<pid>/exe as ExecutablePath gives it; `error` is errno when it does not
// read: ENOENT for a kernel thread or an ended process, EACCES for another user's process.
std::string ReadExecutableLink(pid_t pid, int& error) {
    char path[64];
    ProcEntry(pid, "exe", path);
    char target[PATH_MAX];
    ssize_t length = ::readlinkat(ProcFolder(), path, target, sizeof target);
    if (length <= 0) {
        error = length < 0 ? errno : ENOENT;
        return {};
    }
    error = 0;
    std::string_view link(target, static_cast<size_t>(length));
    // A process whose file was replaced or removed still runs under its old name.
    if (link.ends_with(kDeletedSuffix)) {
        link.remove_suffix(kDeletedSuffix.size());
    }
    return std::string(link);
}

// The value of `name` in an environment block ("NAME=value\0..."), when it is set.
std::optional<std::string> VariableIn(std::string_view block, std::string_view name) {
    while (!block.empty()) {
        const size_t end = block.find('\0');
        const std::string_view entry = block.substr(0, end);
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
            return std::string(entry.substr(name.size() + 1));
        }
        if (end == std::string_view::npos) {
            break;
        }
        block.remove_prefix(end + 1);
    }
    return std::nullopt;
}

// The whole of /proc/<pid>/<name>; empty when it cannot be read.
std::string ReadWholeProcFile(pid_t pid, const char* name) {
    char path[64];
    ProcEntry(pid, name, path);
    const ScopedFd file(::openat(ProcFolder(), path, O_RDONLY | O_CLOEXEC));
    if (!file.IsOpen()) {
        return {};
    }
    std::string content;
    char chunk[4096];
    ssize_t length;
    while ((length = ::read(file.Get(), chunk, sizeof chunk)) != 0) {
        if (length < 0 && errno == EINTR) {
            continue;
        }
        if (length < 0) {
            break;
        }
        content.append(chunk, static_cast<size_t>(length));
    }
    return content;
}

std::optional<std::string> FirstArgumentName(pid_t pid) {
    char arguments[PATH_MAX];
    ssize_t length = ReadProcFile(pid, "cmdline", arguments, sizeof arguments);
    if (length <= 0 || arguments[0] == '\0') {
        return std::nullopt;
    }
    return FileNameOf(std::string_view(arguments, strnlen(arguments, static_cast<size_t>(length))));
}

std::string KernelName(pid_t pid) {
    char name[64];
    ssize_t length = ReadProcFile(pid, "comm", name, sizeof name);
    if (length <= 0) {
        return {};
    }
    std::string_view text(name, static_cast<size_t>(length));
    return std::string(text.substr(0, text.find('\n')));
}

// What /proc/<pid>/stat says about a process without an executable link.
enum class Linkless { Unreadable, Ended, KernelThread, Other };

// A process that has ended but was not yet reaped by its parent (state Z or X in
// /proc/<pid>/stat) no longer runs: Windows does not list such processes either. A kernel thread
// carries PF_KTHREAD in its flags. The name in parentheses may hold anything, so the fields are
// read after its last ')'.
Linkless ClassifyLinkless(pid_t pid) {
    constexpr unsigned long kKernelThreadFlag = 0x00200000;  // PF_KTHREAD
    char stat[512];
    ssize_t length = ReadProcFile(pid, "stat", stat, sizeof stat - 1);
    if (length <= 0) {
        return Linkless::Unreadable;  // gone, or no descriptor to spare
    }
    stat[length] = '\0';
    const char* nameEnd = std::strrchr(stat, ')');
    if (nameEnd == nullptr || nameEnd[1] == '\0' || nameEnd[2] == '\0') {
        return Linkless::Other;
    }
    const char state = nameEnd[2];
    if (state == 'Z' || state == 'X') {
        return Linkless::Ended;
    }
    // state ppid pgrp session tty_nr tpgid flags
    const char* field = nameEnd + 2;
    for (int skip = 0; skip < 6 && field != nullptr; ++skip) {
        field = std::strchr(field, ' ');
        field = field != nullptr ? field + 1 : nullptr;
    }
    if (field != nullptr && (std::strtoul(field, nullptr, 10) & kKernelThreadFlag) != 0) {
        return Linkless::KernelThread;
    }
    return Linkless::Other;
}

// A kernel thread's short name has at most this many bytes (TASK_COMM_LEN less its terminator).
constexpr size_t kKernelNameLimit = 15;

struct NamedProcess {
    std::string executable;  // empty when the link does not read
    std::string name;        // empty when the process could not be read
    ProcessKind kind = ProcessKind::Program;
};

// A process whose executable link reads is running: one system call for most processes.
// Another user's process has a link that does not read, but it has arguments. A kernel thread
// and a process that has ended have neither (their link is missing): a kernel thread is named by
// its short name, which is read only `withKernelThreads`; an ended one is not named.
NamedProcess NameProcess(pid_t pid, bool withKernelThreads) {
    NamedProcess process;
    int linkError = 0;
    process.executable = ReadExecutableLink(pid, linkError);
    if (!process.executable.empty()) {
        process.name = FileNameOf(process.executable);
        return process;
    }
    if (linkError != ENOENT) {
        if (auto argument = FirstArgumentName(pid)) {
            process.name = std::move(*argument);
            return process;
        }
    } else if (!withKernelThreads) {
        process.kind = ProcessKind::KernelThread;  // or ended: either way not named
        return process;
    }
    const Linkless linkless = ClassifyLinkless(pid);
    if (linkless == Linkless::Ended) {
        process.kind = ProcessKind::Ended;
    } else if (linkless != Linkless::Unreadable) {
        process.name = KernelName(pid);
        if (linkless == Linkless::KernelThread) {
            process.kind = ProcessKind::KernelThread;
        }
    }
    return process;
}

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::optional<pid_t> PidOfEntry(const char* entryName) {
    pid_t pid = 0;
    for (const char* c = entryName; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
            return std::nullopt;
        }
        pid = pid * 10 + (*c - '0');
    }
    return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
}

bool EndsWithExe(std::string_view name) {
    return name.size() > 4 &&
           text::EqualsIgnoreAsciiCase(text::U(name.substr(name.size() - 4)), u".exe");
}

bool HasExtension(std::string_view name) {
    return name.find('.') != std::string_view::npos;
}

// The names Windows could mean by `name`, in the order they are tried in each folder.
std::vector<std::string> CandidateNames(std::string_view name) {
    std::vector<std::string> names{std::string(name)};
    if (EndsWithExe(name)) {
        names.emplace_back(name.substr(0, name.size() - 4));
    } else if (!HasExtension(name)) {
        names.push_back(std::string(name) + ".exe");
    }
    return names;
}

bool IsExecutableFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

bool IsWindowsPath(std::string_view name) {
    return name.find('\\') != std::string_view::npos || name.find(':') != std::string_view::npos;
}

// The program part of a command line: up to the next quote when it starts with one, else up to
// the next space or tab. Returns the position after it.
size_t ReadProgramName(std::string_view line, std::string& name) {
    size_t at = 0;
    if (!line.empty() && line[0] == '"') {
        const size_t close = line.find('"', 1);
        name = std::string(line.substr(1, close == std::string_view::npos ? close : close - 1));
        return close == std::string_view::npos ? line.size() : close + 1;
    }
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') {
        ++at;
    }
    name = std::string(line.substr(0, at));
    return at;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The arguments after the program name. Backslashes are literal unless a quote follows: 2n of
// them and a quote give n backslashes and toggle quoting, 2n+1 give n and a literal quote. Inside
// quotes, a doubled quote gives a literal quote and ends the quoted part.
void SplitArguments(std::string_view line, size_t at, std::vector<std::string>& out) {
    while (at < line.size() && IsBlank(line[at])) {
        ++at;
    }
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    size_t backslashes = 0;
    while (at < line.size()) {
        const char c = line[at];
        if (IsBlank(c) && !quoted) {
            current.append(backslashes, '\\');
            backslashes = 0;
            if (inArgument) {
                out.push_back(std::move(current));
                current.clear();
                inArgument = false;
            }
            ++at;
            continue;
        }
        inArgument = true;
        if (c == '\\') {
            ++backslashes;
            ++at;
            continue;
        }
        if (c != '"') {
            current.append(backslashes, '\\');
            backslashes = 0;
            current.push_back(c);
            ++at;
            continue;
        }
        current.append(backslashes / 2, '\\');
        const bool escapedQuote = backslashes % 2 == 1;
        backslashes = 0;
        ++at;
        if (escapedQuote) {
            current.push_back('"');
        } else if (quoted && at < line.size() && line[at] == '"') {
            current.push_back('"');
            quoted = false;
            ++at;
        } else {
            quoted = !quoted;
        }
    }
    current.append(backslashes, '\\');
    if (inArgument) {
        out.push_back(std::move(current));
    }
}

// A spawned child starts with the default disposition and an empty mask for every signal,
// whatever the agent's event loop blocks or ignores.
class SpawnSettings {
  public:
    SpawnSettings() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO);
        posix_spawnattr_init(&attributes_);
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setsigdefault(&attributes_, &all);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSettings() {
        posix_spawnattr_destroy(&attributes_);
        posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    const posix_spawn_file_actions_t* Actions() const { return &actions_; }
    const posix_spawnattr_t* Attributes() const { return &attributes_; }

  private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

void WaitForExit(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // ECHILD: the child was reaped elsewhere (SIGCHLD ignored); it has ended either way.
}

}  // namespace

std::string ExecutablePath(pid_t pid) {
    int ignored = 0;
    return ReadExecutableLink(pid, ignored);
}

bool IsImageName(std::string_view name, std::u16string_view wanted) {
    if (!IsAscii(name)) {
        return text::EqualsIgnoreAsciiCase(text::FromUtf8(name), wanted);
    }
    // An ASCII name, nearly every process's, is compared as it is.
    return name.size() == wanted.size() &&
           std::equal(name.begin(), name.end(), wanted.begin(), [](char a, char16_t b) {
               return b < 0x80 && AsciiLower(a) == AsciiLower(static_cast<char>(b));
           });
}

MachineVariables ReadMachineVariables(pid_t pid) {
    const std::string environment = ReadWholeProcFile(pid, "environ");
    return {VariableIn(environment, "HV_MACHINE_ROOT"),
            VariableIn(environment, hv_machine::kSessionVariable)};
}

MachineProcesses::MachineProcesses(const std::filesystem::path& root) : givenRoot_(root.string()) {
    std::error_code error;
    canonicalRoot_ = std::filesystem::canonical(root, error).string();
    if (error) {
        canonicalRoot_ = givenRoot_;
    }
    struct stat status {};
    if (::stat(canonicalRoot_.c_str(), &status) == 0) {
        device_ = status.st_dev;
        inode_ = status.st_ino;
        identified_ = true;
    }
}

bool MachineProcesses::HoldsExecutable(std::string_view executable) const {
    return executable.size() > canonicalRoot_.size() && executable.starts_with(canonicalRoot_) &&
           executable[canonicalRoot_.size()] == '/';
}

bool MachineProcesses::IsNamedBy(pid_t pid, std::string_view value) const {
    if (value.empty()) {
        return false;
    }
    if (value == givenRoot_ || value == canonicalRoot_) {
        return true;
    }
    if (!identified_) {
        return false;
    }
    // The same folder written another way: a trailing slash, a link, a relative path.
    std::string path(value);
    if (value[0] != '/') {
        char folder[64];
        ProcEntry(pid, "cwd", folder);
        path = "/proc/" + std::string(folder) + "/" + path;
    }
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && status.st_dev == device_ &&
           status.st_ino == inode_;
}

bool MachineProcesses::Holds(pid_t pid, std::string_view executable) const {
    if (HoldsExecutable(executable)) {
        return true;
    }
    const auto root = ReadMachineVariables(pid).root;
    return root && IsNamedBy(pid, *root);
}

std::string ImageNameOf(pid_t pid) {
    if (const std::string executable = ExecutablePath(pid); !executable.empty()) {
        return FileNameOf(executable);
    }
    if (auto name = FirstArgumentName(pid)) {
        return *name;
    }
    return KernelName(pid);
}

std::optional<std::vector<RunningProcess>> ListProcesses() {
    ProcessNames fresh;
    return fresh.List();
}

std::optional<std::vector<RunningProcess>> ProcessesNamed(std::string_view imageName) {
    struct CloseFolder {
        void operator()(DIR* folder) const { ::closedir(folder); }
    };
    const std::unique_ptr<DIR, CloseFolder> proc(::opendir("/proc"));
    if (!proc) {
        return std::nullopt;
    }
    const std::u16string wanted = text::FromUtf8(imageName);
    // A short name of at most 15 bytes is at most 15 UTF-16 units.
    const bool kernelThreadsCanMatch = wanted.size() <= kKernelNameLimit;
    std::vector<RunningProcess> found;
    while (const dirent* folder = ::readdir(proc.get())) {
        const auto pid = PidOfEntry(folder->d_name);
        if (!pid) {
            continue;
        }
        NamedProcess process = NameProcess(*pid, kernelThreadsCanMatch);
        if (process.kind != ProcessKind::Ended && !process.name.empty() &&
            IsImageName(process.name, wanted)) {
            found.push_back({*pid, std::move(process.name)});
        }
    }
    return found;
}

// A process is known by its pid and the inode of its /proc folder: a reused pid comes with a
// new folder, so a new inode.
ProcessNames::Entry ProcessNames::ReadEntry(pid_t pid, ino_t inode, const Entry* before) const {
    Entry entry;
    entry.inode = inode;
    entry.foundInListing = listing_;
    NamedProcess process = NameProcess(pid, true);
    entry.executable = std::move(process.executable);
    entry.name = std::move(process.name);
    entry.kind = process.kind;
    if (machine_) {
        if (entry.kind != Kind::Program) {
            entry.onMachine = false;
        } else if (before != nullptr && before->executable == entry.executable) {
            entry.onMachine = before->onMachine;  // the same program: the same environment
        } else {
            entry.onMachine = machine_->Holds(pid, entry.executable);
        }
    }
    return entry;
}

// A kernel thread never runs a program and an ended process never runs again: both keep what
// was read. A process that could not be read is not listed and is read again on the next
// listing. A program is read again on the listing after the one that found it (a child between
// fork and exec is found under its parent's name) and on every kRereadEvery-th listing after
// that, staggered by pid, so that a later exec or end is seen within that many listings.
bool ProcessNames::NeedsReading(pid_t pid, const Entry& entry) const {
    if (entry.kind != Kind::Program) {
        return false;
    }
    return entry.name.empty() || listing_ == entry.foundInListing + 1 ||
           (static_cast<uint64_t>(pid) + listing_) % kRereadEvery == 0;
}

std::optional<std::vector<RunningProcess>> ProcessNames::List() {
    std::lock_guard<std::mutex> hold(lock_);
    if (!proc_) {
        proc_.reset(::opendir("/proc"));
        if (!proc_) {
            return std::nullopt;
        }
    } else {
        ::rewinddir(proc_.get());  // the next read lists /proc afresh
    }
    ++listing_;
    std::vector<RunningProcess> processes;
    processes.reserve(known_.size());
    while (const dirent* folder = ::readdir(proc_.get())) {
        const auto pid = PidOfEntry(folder->d_name);
        if (!pid) {
            continue;
        }
        auto [at, isNew] = known_.try_emplace(*pid);
        Entry& entry = at->second;
        if (isNew || entry.inode != folder->d_ino) {
            entry = ReadEntry(*pid, folder->d_ino, nullptr);
        } else if (NeedsReading(*pid, entry)) {
            const uint64_t foundIn = entry.foundInListing;
            entry = ReadEntry(*pid, folder->d_ino, &entry);
            entry.foundInListing = foundIn;
        }
        entry.seenInListing = listing_;
        if (entry.kind != Kind::Ended && !entry.name.empty() && entry.onMachine) {
            processes.push_back({*pid, entry.name});
        }
    }
    std::erase_if(known_, [this](const auto& known) {
        return known.second.seenInListing != listing_;  // gone since the last listing
    });
    return processes;
}

std::vector<std::string> SplitWindowsCommandLine(std::string_view commandLine) {
    std::vector<std::string> arguments(1);
    const size_t rest = ReadProgramName(commandLine, arguments[0]);
    SplitArguments(commandLine, rest, arguments);
    return arguments;
}

std::optional<std::filesystem::path> FindProgram(std::string_view name,
                                                 std::string_view searchPath) {
    if (name.empty()) {
        return std::nullopt;
    }
    if (name.find('/') != std::string_view::npos) {
        return IsExecutableFile(name) ? std::optional<std::filesystem::path>(name) : std::nullopt;
    }
    if (IsWindowsPath(name)) {
        const auto host = hv_machine::Machine::Current().ToHostPath(text::U(name));
        return !host.empty() && IsExecutableFile(host) ? std::optional(host) : std::nullopt;
    }
    const std::vector<std::string> candidates = CandidateNames(name);
    size_t start = 0;
    while (start <= searchPath.size()) {
        size_t end = searchPath.find(':', start);
        if (end == std::string_view::npos) {
            end = searchPath.size();
        }
        const std::string_view folder = searchPath.substr(start, end - start);
        for (const std::string& candidate : candidates) {
            if (folder.empty()) {
                break;  // an empty entry would mean the current folder: never searched
            }
            const std::filesystem::path path = std::filesystem::path(folder) / candidate;
            if (IsExecutableFile(path)) {
                return path;
            }
        }
        start = end + 1;
    }
    return std::nullopt;
}

bool PosixProcesses::Fails(std::string_view call) const {
    return machine_ != nullptr && hv_machine::ListNames(machine_->Description(), "fail", call);
}

std::optional<std::vector<std::u16string>> PosixProcesses::RunningImageNames() {
    if (Fails("CreateToolhelp32Snapshot")) {
        return std::nullopt;
    }
    const auto processes = names_.List();
    if (!processes) {
        return std::nullopt;
    }
    std::vector<std::u16string> names;
    names.reserve(processes->size());
    for (const RunningProcess& process : *processes) {
        names.push_back(text::FromUtf8(process.imageName));
    }
    return names;
}

int PosixProcesses::RunHiddenAndWait(std::string_view commandLine) {
    if (Fails("CreateProcessA")) {
        return 0;
    }
    const std::vector<std::string> arguments = SplitWindowsCommandLine(commandLine);
    const char* searchPath = std::getenv("PATH");
    const auto program = FindProgram(arguments[0], searchPath == nullptr ? "" : searchPath);
    if (!program) {
        return 0;
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    const SpawnSettings settings;
    pid_t child = 0;
    if (::posix_spawn(&child, program->c_str(), settings.Actions(), settings.Attributes(),
                      argv.data(), environ) != 0) {
        return 0;
    }
    WaitForExit(child);
    return 1;
}

}  // namespace posix_layer
