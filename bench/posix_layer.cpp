// The posix layer's calls that the idle agent makes on every tick: the process list (over
// /proc, with the names kept between listings as the agent keeps them) and the free-space query
// of a drive.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "machine/machine.h"
#include "posix/filesystem_posix.h"
#include "posix/processes_posix.h"

namespace {

// A new empty folder under the temporary folder; empty when none could be made.
std::string MakeScratchFolder() {
    std::string folder = (std::filesystem::temp_directory_path() / "hv-bench-XXXXXX").string();
    return mkdtemp(folder.data()) == nullptr ? std::string() : folder;
}

void ProcessList(benchmark::State& state) {
    posix_layer::PosixProcesses processes;
    size_t count = 0;
    for (auto _ : state) {
        auto names = processes.RunningImageNames();
        count = names ? names->size() : 0;
        benchmark::DoNotOptimize(names);
    }
    state.counters["processes"] = static_cast<double>(count);
}
BENCHMARK(ProcessList)->Unit(benchmark::kMicrosecond);

// The same list with every name read afresh, as the taskkill tool lists once.
void ProcessListReadingEveryName(benchmark::State& state) {
    size_t count = 0;
    for (auto _ : state) {
        auto processes = posix_layer::ListProcesses();
        count = processes ? processes->size() : 0;
        benchmark::DoNotOptimize(processes);
    }
    state.counters["processes"] = static_cast<double>(count);
}
BENCHMARK(ProcessListReadingEveryName)->Unit(benchmark::kMicrosecond);

// The agent's list on a host that runs several machines: only the machine's processes, each
// process's environment read when it is first seen (here once, before the timing).
void ProcessListOfOneMachine(benchmark::State& state) {
    const std::string folder = MakeScratchFolder();
    if (folder.empty()) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    posix_layer::ProcessNames names{std::filesystem::path(folder)};
    size_t count = 0;
    for (auto _ : state) {
        auto processes = names.List();
        count = processes ? processes->size() : 0;
        benchmark::DoNotOptimize(processes);
    }
    state.counters["listed"] = static_cast<double>(count);
    std::filesystem::remove_all(folder);
}
BENCHMARK(ProcessListOfOneMachine)->Unit(benchmark::kMicrosecond);

// What the taskkill tool reads to find the processes of one image name.
void ProcessesOfOneName(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(posix_layer::ProcessesNamed("HVDiskToolkitHelper.exe"));
}
BENCHMARK(ProcessesOfOneName)->Unit(benchmark::kMicrosecond);

// A described volume and a volume measured with statvfs.
void FreeSpace(benchmark::State& state) {
    const std::string folder = MakeScratchFolder();
    if (folder.empty()) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    hv_machine::Machine machine{std::filesystem::path(folder)};
    machine.Write({{"volumes", {{"E", {{"totalBytes", 1000}, {"freeBytes", 250}}}, {"F", {}}}}});
    posix_layer::PosixFileSystem files(machine);
    const std::u16string root = state.range(0) == 0 ? u"E:\\" : u"F:\\";
    for (auto _ : state)
        benchmark::DoNotOptimize(files.FreeSpace(root));
    std::filesystem::remove_all(folder);
}
BENCHMARK(FreeSpace)->Arg(0)->Arg(1)->ArgName("measured")->Unit(benchmark::kMicrosecond);

}  // namespace
