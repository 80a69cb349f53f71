/*
 * Routes GoogleTest's JSON report to a file per program and filter, and adds skip reasons to it.
 * The listener is installed on every run, the output flag only when the environment names a
 * folder. The arguments are searched directly, before InitGoogleTest removes the options it
 * recognises.
 */
#include "test_report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr const char *kFolderVariable = "MORVIN_TEST_REPORTS";

class SkipReasons : public testing::EmptyTestEventListener {
    void OnTestPartResult(const testing::TestPartResult &result) override
    {
        if (result.skipped())
            testing::Test::RecordProperty("skip_reason", result.message());
    }
};

// The value of the command line's `--gtest_NAME=` option, if given.
const char *option(int argc, char **argv, const std::string &name)
{
    const std::string prefix = "--gtest_" + name;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]).starts_with(prefix)) {
            const char *rest = argv[i] + prefix.size();
            // "--gtest_filter=A.b" yields "A.b"; a bare "--gtest_list_tests" yields an empty
            // string, still distinct from nullptr.
            return rest[0] == '=' ? rest + 1 : rest;
        }
    }
    return nullptr;
}

std::string report_path(const std::string &folder, const char *filter)
{
    std::string name = filter != nullptr ? filter : "*";
    // A slash would name a subfolder: folder r, program t and filter A/B.c give r/t.A-B.c.json.
    for (char &c : name) {
        if (c == '/')
            c = '-';
    }
    return folder + "/" + program_invocation_short_name + "." + name + ".json";
}

} // namespace

void test_report::install(int argc, char **argv)
{
    // The listener list takes ownership of the object.
    testing::UnitTest::GetInstance()->listeners().Append(new SkipReasons);
    const char *folder = std::getenv(kFolderVariable);
    if (folder == nullptr || folder[0] == '\0')
        return;
    // GoogleTest takes its report's place as it starts; a listing of the
    // tests (ctest's discovery) is no run.
    if (option(argc, argv, "output") == nullptr && option(argc, argv, "list_tests") == nullptr)
        GTEST_FLAG_SET(output, "json:" + report_path(folder, option(argc, argv, "filter")));
    unsetenv(kFolderVariable);
}
