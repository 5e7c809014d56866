// Test support: the message of the ProgramException that an action throws.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/program_exception.h"

namespace test_support {

// The message of the ProgramException that `action` throws; a test failure when it throws none.
inline std::u16string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ProgramException& e) {
        return e.Message();
    }
    ADD_FAILURE() << "no ProgramException";
    return {};
}

}  // namespace test_support
