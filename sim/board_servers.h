// The board's servers for one boot of the simulator: the LMC server and the
// event server, started before the boot's command and stopped after it.
#pragma once

#include <memory>
#include <string>

namespace morvin::sim {

class BoardServers {
  public:
    BoardServers();
    ~BoardServers(); // stops what still runs
    BoardServers(const BoardServers &) = delete;
    BoardServers &operator=(const BoardServers &) = delete;

    // Starts both servers from the folder `programs`; the LMC server takes
    // its list of LMCs from the file `lmc_list`. False, with `error` set,
    // when one did not start; the one that did keeps running.
    bool start(const std::string &programs, const std::string &lmc_list, std::string &error);

    // True when the LMC server started and runs with its list.
    bool lmc_server_running() const;

    // Stops the servers that were started. False, with `error` set, when
    // one did not end as told.
    bool stop(std::string &error);

    // Where the event server keeps its record of the events it received,
    // empty when there is none.
    std::string event_record() const;

  private:
    struct Running;
    std::unique_ptr<Running> running_;
};

} // namespace morvin::sim
