// The board's servers for one boot of the simulator: the LMC server and the
// event server, started before the boot's command and stopped after it.
#pragma once

#include <memory>
#include <string>

namespace sim {

class BoardServers {
  public:
    BoardServers();
    ~BoardServers(); // stops what still runs
    BoardServers(const BoardServers &) = delete;
    BoardServers &operator=(const BoardServers &) = delete;

    // Starts both servers; the LMC server takes its list of LMCs from
    // `lmc_config` (empty: its built-in default). Returns an empty text, or
    // what went wrong (the servers that did start keep running).
    std::string start(const std::string &lmc_config);

    // Stops the servers that were started. Returns an empty text, or what
    // went wrong.
    std::string stop();

    // Where the event server keeps its record of the events it received,
    // empty when there is none.
    std::string event_record() const;

  private:
    struct Running;
    std::unique_ptr<Running> running_;
};

} // namespace sim
