#include "tests/robustness/Children.h"
#include "tests/support/CriticalCheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
        vidora::test::CriticalLog::Get();
        int status =
            vidora::robustness::RunChild(argv[2], std::vector<std::string>(argv + 3, argv + argc));
        // The test that started the child fails on its status.
        for (const auto& m : vidora::test::CriticalLog::Get().Take()) {
            std::printf("FAILED: GLib critical: %s\n", m.c_str());
            status = status != 0 ? status : 1;
        }
        return status;
    }
    ::testing::InitGoogleTest(&argc, argv);
    vidora::test::InstallCriticalCheck();
    return RUN_ALL_TESTS();
}
