// What a test program tells the scripts that run the suite beyond ctest's
// pass or fail (scripts/test-aarch64.sh, scripts/memcheck.sh): GoogleTest's
// own JSON report, in which every skipped test carries the reason it gave
// as its property "skip_reason" (the report itself gives none).
//
// With MORVIN_TEST_REPORTS naming a folder, and no --gtest_output given,
// each run of a program writes its report there as
// <program>.<test filter>.json, a slash of the filter written as "-" (ctest
// runs each test in a run of its own). The variable is not handed on to the
// processes the tests start, so that a test program run by a test writes
// no report of its own.
#pragma once

namespace test_report {

// Before InitGoogleTest, with the program's arguments.
void install(int argc, char **argv);

} // namespace test_report
