// A case of a table of cases (TEST_P): its name ends the test's name, a
// sentence's end in lower snake_case, and is all that GoogleTest prints of
// the case (never its bytes, which valgrind would report as uninitialised
// padding):
//
//     struct ExitCase : NamedCase {
//         std::vector<std::string> args;
//         int status;
//     };
//     INSTANTIATE_TEST_SUITE_P(Tool, ExitCodeTest,
//                              testing::Values(ExitCase{"bad_slot", {"--slot", "x"}, 2}),
//                              testing::PrintToStringParamName());
#pragma once

#include <concepts>
#include <ostream>
#include <string>

namespace named_case {

struct NamedCase {
    std::string name;
};

// Found through the case's base, and preferred to GoogleTest's own printer,
// which it constrains.
template <std::derived_from<NamedCase> Case> void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.name;
}

} // namespace named_case

using named_case::NamedCase;
