// Test support: an in-memory platform::ISystem whose answers are plain fields a test sets, and
// which records what the code under test asked for.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"

namespace test_support {

class FakeSystem : public platform::ISystem {
  public:
    struct NamedEvent {
        bool present = true;
        bool signalled = false;
    };

    // What the calls answer.
    uint32_t mutexResult = 0;  // 183 = another instance holds it
    std::optional<std::u16string> logonName = u"jdoe";
    std::u16string commonAppDataFolder = u"C:\\ProgramData";
    std::u16string moduleFileName = u"C:\\Program Files\\Halvorn\\HVVazozAdivu.exe";
    int32_t comInitResult = 0;
    std::optional<int32_t> sessionConnectState = 0;
    // Named events by name. An absent name, or present == false, cannot be opened. Open handles
    // follow the entry, so a test can signal an event after the code opened it.
    std::map<std::u16string, NamedEvent, std::less<>> events;

    // What was asked.
    std::vector<std::u16string> mutexNames;
    int mutexReleases = 0;
    int comInitCalls = 0;
    int comUninitCalls = 0;
    std::vector<std::u16string> openedEvents;

    uint32_t CreateInstanceMutex(std::u16string_view name) override {
        mutexNames.emplace_back(name);
        return mutexResult;
    }
    void ReleaseInstanceMutex() override { ++mutexReleases; }

    std::optional<std::u16string> LogonName() override { return logonName; }
    std::u16string CommonAppDataFolder() override { return commonAppDataFolder; }
    std::u16string ModuleFileName() override { return moduleFileName; }

    int32_t InitializeCom() override {
        ++comInitCalls;
        return comInitResult;
    }
    void UninitializeCom() override { ++comUninitCalls; }

    std::optional<int32_t> SessionConnectState() override { return sessionConnectState; }

    platform::EventHandle OpenNamedEvent(std::u16string_view name) override {
        openedEvents.emplace_back(name);
        auto it = events.find(name);
        if (it == events.end() || !it->second.present)
            return 0;
        handles_.push_back(it->first);
        return handles_.size();  // handle = 1-based index into handles_
    }
    bool IsEventSignalled(platform::EventHandle handle) override {
        const std::u16string* name = NameOf(handle);
        if (name == nullptr)
            return false;
        auto it = events.find(*name);
        return it != events.end() && it->second.signalled;
    }
    void CloseEvent(platform::EventHandle handle) override {
        if (NameOf(handle) != nullptr)
            handles_[handle - 1].reset();
    }

    // Handles opened and not closed yet.
    int OpenEventHandles() const {
        int count = 0;
        for (const auto& handle : handles_)
            count += handle.has_value() ? 1 : 0;
        return count;
    }

  private:
    const std::u16string* NameOf(platform::EventHandle handle) const {
        if (handle == 0 || handle > handles_.size() || !handles_[handle - 1])
            return nullptr;
        return &*handles_[handle - 1];
    }

    std::vector<std::optional<std::u16string>> handles_;
};

}  // namespace test_support
