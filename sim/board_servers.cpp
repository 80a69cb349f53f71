// The board's servers for one boot of the simulator: morvin-lmc-server and
// morvin-event-server as child processes of the boot's first process.
#include "board_servers.h"

#include "sim_servers.h"

namespace sim {

struct BoardServers::Running {
    morvin_sim::ServerProcess lmc;
    morvin_sim::ServerProcess event;
    std::string record;
};

BoardServers::BoardServers() : running_(std::make_unique<Running>()) {}

BoardServers::~BoardServers() = default;

std::string BoardServers::start(const std::string &programs, const std::string &lmc_list)
{
    std::string problems;
    auto note = [&problems](const std::string &what) {
        if (!problems.empty())
            problems += "; ";
        problems += what;
    };

    morvin_sim::LmcServerConfig lmc;
    lmc.config_file = lmc_list;
    std::string error;
    running_->lmc = morvin_sim::start_server(programs + "/morvin-lmc-server",
                                             morvin_sim::lmc_server_arguments(lmc), &error);
    if (!running_->lmc)
        note("LMC server: " + error);

    // The record lives in the boot's own /run, gone with the boot.
    morvin_sim::EventServerConfig event;
    event.record_file = "/run/event_server.record";
    running_->event = morvin_sim::start_server(programs + "/morvin-event-server",
                                               morvin_sim::event_server_arguments(event), &error);
    if (running_->event)
        running_->record = event.record_file;
    else
        note("event server: " + error);
    return problems;
}

std::string BoardServers::stop()
{
    std::string problems;
    for (auto *server : {&running_->lmc, &running_->event}) {
        if (!*server)
            continue;
        int status = server->stop();
        if (status != 0 && status != 128 + 15 && problems.empty())
            problems = "a server ended with status " + std::to_string(status);
    }
    return problems;
}

bool BoardServers::lmc_server_running() const
{
    return static_cast<bool>(running_->lmc);
}

std::string BoardServers::event_record() const
{
    return running_->record;
}

} // namespace sim
