// The board's servers for one boot of the simulator: morvin-lmc-server and
// morvin-event-server as child processes of the boot's first process.
#include "board_servers.h"

#include <csignal>

#include "sim_servers.h"

namespace morvin::sim {

// Defined here so that the header does not need the server process type.
struct BoardServers::Running {
    ServerProcess lmc;
    ServerProcess event;
    std::string record;
};

BoardServers::BoardServers() : running_(std::make_unique<Running>()) {}

// Must stand after Running is complete, since unique_ptr deletes it here.
BoardServers::~BoardServers() = default;

bool BoardServers::start(const std::string &programs, const std::string &lmc_list,
                         std::string &error)
{
    // Cleared first, because an empty text at the end is what counts as success.
    error.clear();
    auto note = [&error](const std::string &what) {
        if (!error.empty())
            error += "; ";
        error += what;
    };

    LmcServerConfig lmc;
    lmc.config_file = lmc_list;
    std::string why;
    // A failure here does not return early: the event server is still tried, and two failures are
    // joined by "; ".
    running_->lmc = start_server(programs + "/morvin-lmc-server", lmc_server_arguments(lmc), why);
    if (!running_->lmc)
        note("LMC server: " + why);

    // The record lives in the boot's own /run, gone with the boot.
    EventServerConfig event;
    event.record_file = "/run/event_server.record";
    running_->event =
        start_server(programs + "/morvin-event-server", event_server_arguments(event), why);
    // The path is kept only once the server has started, so event_record() stays empty otherwise.
    if (running_->event)
        running_->record = event.record_file;
    else
        note("event server: " + why);
    return error.empty();
}

bool BoardServers::stop(std::string &error)
{
    error.clear();
    for (auto *server : {&running_->lmc, &running_->event}) {
        if (!*server)
            continue;
        int status = server->stop();
        // Ending by the stop signal shows as 128 + 15 = 143 and is as good as 0. Only the first
        // bad status is reported, but the loop goes on to stop the other server.
        if (status != 0 && status != 128 + SIGTERM && error.empty())
            error = "a server ended with status " + std::to_string(status);
    }
    return error.empty();
}

bool BoardServers::lmc_server_running() const
{
    return static_cast<bool>(running_->lmc);
}

std::string BoardServers::event_record() const
{
    return running_->record;
}

} // namespace morvin::sim
