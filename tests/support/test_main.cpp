// Main of every test program: it runs itself again inside a private sandbox
// of the board's fixed paths (fresh /run and /var/log), so that tests use the
// real paths without touching the machine's and can run in parallel. Every
// test is checked for descriptors and message buffers that it leaves behind
// (resource_check.h); the program reports what it ran, with the reasons of
// its skips (test_report.h).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "resource_check.h"
#include "sandbox.h"
#include "test_report.h"

int main(int argc, char **argv)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    if (!listing) {
        // The test program, run again in its sandbox, and every process it
        // starts wait for their registration with lttng-sessiond up to 20 s
        // instead of 3, so that a busy machine does not make them miss the
        // events of a session made for them. Without a daemon nothing waits.
        setenv("LTTNG_UST_REGISTER_TIMEOUT", "20000", 0);
        int status = morvin::sim::rerun_in_sandbox(argv);
        if (status >= 0)
            return status;
    }
    test_report::install(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    resource_check::install();
    return RUN_ALL_TESTS();
}
