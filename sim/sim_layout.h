// Where morvin-sim finds what the board runs, from the folder of its own
// program file, so that an installed tree works in any prefix: installed,
// the servers lie in libexec/morvin/, the sample LMC list in share/morvin/,
// the morvin tool beside morvin-sim in bin/ and the libraries in lib/; in the
// build tree, each where the build puts it.
#pragma once

#include <optional>
#include <string>

namespace morvin::sim {

struct Layout {
    std::string servers;     // the folder of morvin-lmc-server and morvin-event-server
    std::string tools;       // the folder of the morvin tool: first on the board's PATH
    std::string sample_list; // the sample LMC list, for a board without --config
    std::string libraries;   // first on the board's library path; empty in the build tree
};

// The layout around `program`, the simulator's own program file, or nothing
// when neither layout holds the servers; `error` then says where they were
// looked for.
std::optional<Layout> find_layout(const std::string &program, std::string &error);

} // namespace morvin::sim
