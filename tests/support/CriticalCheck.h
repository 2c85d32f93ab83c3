#pragma once

#include "tests/support/CriticalLog.h"

#include <gtest/gtest.h>

namespace vidora::test {

// Fails each test during which GLib or GStreamer logged a critical, with the
// messages. Installed by the test binary's main, before the first test.
class CriticalCheck : public ::testing::EmptyTestEventListener {
public:
    CriticalCheck() { CriticalLog::Get(); }
    void OnTestEnd(const ::testing::TestInfo&) override {
        for (const auto& m : CriticalLog::Get().Take()) {
            ADD_FAILURE() << "GLib critical: " << m;
        }
    }
};

inline void InstallCriticalCheck() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new CriticalCheck);
}

} // namespace vidora::test
