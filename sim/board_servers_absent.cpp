// The board's servers when this build has no simulated servers: the library
// then finds no LMC server and no event server, as on a board whose servers
// are down.
#include "board_servers.h"

namespace sim {

struct BoardServers::Running {};

BoardServers::BoardServers() = default;
BoardServers::~BoardServers() = default;

std::string BoardServers::start(const std::string &, const std::string &)
{
    return "this build has no simulated LMC server or event server";
}

std::string BoardServers::stop()
{
    return {};
}

bool BoardServers::lmc_server_running() const
{
    return false;
}

std::string BoardServers::event_record() const
{
    return {};
}

} // namespace sim
