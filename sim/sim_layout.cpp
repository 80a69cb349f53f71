#include "sim_layout.h"

#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

// Each folder relative to the simulator's own; the build gives them.
#ifndef MORVIN_SIM_INSTALLED_SERVERS
#error "sim/CMakeLists.txt gives the layout"
#endif

namespace morvin::sim {

namespace {

constexpr const char *kServer = "morvin-lmc-server";
constexpr const char *kSampleList = "lmc_server.conf";

std::string inside(const fs::path &folder, const char *relative)
{
    fs::path path = (folder / relative).lexically_normal();
    return (path.has_filename() ? path : path.parent_path()).string();
}

bool has_server(const std::string &folder)
{
    return access((fs::path(folder) / kServer).c_str(), X_OK) == 0;
}

} // namespace

std::optional<Layout> find_layout(const std::string &program, std::string &error)
{
    const fs::path folder = fs::path(program).parent_path();

    Layout installed;
    installed.servers = inside(folder, MORVIN_SIM_INSTALLED_SERVERS);
    installed.tools = inside(folder, ".");
    installed.sample_list =
        (fs::path(inside(folder, MORVIN_SIM_INSTALLED_DATA)) / kSampleList).string();
    installed.libraries = inside(folder, MORVIN_SIM_INSTALLED_LIBRARIES);
    if (has_server(installed.servers))
        return installed;

    // The build puts the servers below the simulator and a copy of the
    // sample beside it; its programs find their libraries by themselves.
    Layout built;
    built.servers = inside(folder, "servers");
    built.tools = inside(folder, MORVIN_SIM_BUILT_TOOLS);
    built.sample_list = inside(folder, kSampleList);
    if (has_server(built.servers))
        return built;

    error = std::string("no ") + kServer + " in " + installed.servers + " or " + built.servers;
    return std::nullopt;
}

} // namespace morvin::sim
