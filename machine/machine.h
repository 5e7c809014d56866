// The machine root, a small Windows machine in a folder, shared by the posix layer and the
// Windows drive-service stand-in.
//
//   <root>/machine.json      what has no Unix counterpart (docs/host-machine.md)
//   <root>/drives/<x>/       drive X: for C..Y; Z: is the Unix root
//   <root>/registry/<HIVE>/  registry keys as folders, values as files
//   <root>/pipe/             named pipes as Unix domain sockets
//   <root>/sessions/<id>/    session-local objects (the single-instance lock)
//
// The root comes from HV_MACHINE_ROOT. The description is re-read when the file changes; its
// listeners run on the agent's thread from the event loop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <memory>

#include <nlohmann/json_fwd.hpp>

namespace hv_machine {

class Machine {
  public:
    using Listener = std::function<void(const nlohmann::json& before, const nlohmann::json& after)>;

    // Opens the machine at `root` and reads its description (an absent or malformed file reads
    // as an empty object; the error is printed to stderr).
    explicit Machine(std::filesystem::path root);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // The machine of this process: HV_MACHINE_ROOT, opened on first use. Aborts with a message
    // when the variable is not set.
    static Machine& Current();
    // Replaces the process's machine (tests).
    static void SetCurrent(Machine* machine);

    const std::filesystem::path& Root() const { return root_; }
    std::filesystem::path DescriptionPath() const { return root_ / "machine.json"; }
    const nlohmann::json& Description() const { return *description_; }

    // Re-reads the description when the file changed since the last read (size, time or
    // content) and calls the listeners with the old and new description. Returns true when it
    // changed. A malformed file keeps the previous description.
    bool Refresh();
    // Replaces the description in memory and on disk, then calls the listeners (tests).
    void Write(const nlohmann::json& description);
    // Returns an identifier for RemoveListener; an object that listens removes itself before it
    // goes away.
    size_t AddListener(Listener listener);
    void RemoveListener(size_t id);

    // Windows path -> host path. "C:\a\b" -> <root>/drives/c/a/b, "Z:\tmp" -> /tmp,
    // "\\.\E:\x" (or "\\?\E:\x") -> <root>/drives/e/x, "\\.\pipe\name" -> <root>/pipe/name.
    // "." and ".." are resolved as Windows resolves them, never above the drive's root. A path
    // the layer cannot map (relative, UNC, unknown drive) returns an empty path.
    std::filesystem::path ToHostPath(std::u16string_view windowsPath) const;
    // Host path -> Windows path: below <root>/drives/<x> as X:\..., anything else as Z:\...
    std::u16string ToWindowsPath(const std::filesystem::path& hostPath) const;

  private:
    bool ReadFile(nlohmann::json& into, std::string& raw) const;
    void Notify(const nlohmann::json& before);

    std::filesystem::path root_;
    std::unique_ptr<nlohmann::json> description_;  // never null
    std::string raw_;
    std::vector<std::pair<size_t, Listener>> listeners_;
    size_t nextListenerId_ = 1;
};

}  // namespace hv_machine
