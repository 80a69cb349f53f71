// Main of every test program: it runs itself again inside a private sandbox
// of the board's fixed paths (fresh /run and /var/log), so that tests use the
// real paths without touching the machine's and can run in parallel. Every
// test is checked for descriptors and message buffers that it leaves behind
// (resource_check.h).
#include <gtest/gtest.h>

#include <cstring>

#include "resource_check.h"
#include "sandbox.h"

int main(int argc, char **argv)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    if (!listing) {
        int status = sandbox::reenter_self(argv);
        if (status >= 0)
            return status;
    }
    testing::InitGoogleTest(&argc, argv);
    resource_check::install();
    return RUN_ALL_TESTS();
}
