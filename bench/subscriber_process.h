// Subscribers for benchmarks: a process whose threads all subscribe with
// reboot_notification() and acknowledge at once. A subscriber that has
// acknowledged never returns, so every broadcast of a benchmark needs a
// fresh process; the object kills its process and removes the pipes that
// it left.
//
// The process is the benchmark program itself, started anew (posix_spawn)
// with one option that its main hands to subscriber_main() first. A fork
// would leave the benchmark's own pages copy-on-write, and the faults of
// its first writes after each fork would be counted in what it measures.
#pragma once

#include <pthread.h>
#include <spawn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "morvin.h"
#include "notification_protocol.h"

namespace bench {

inline const int32_t kCauses[] = {0};

inline void ignore(int32_t, const char *, void *) {}

inline void *subscribe(void *)
{
    reboot_notification(kCauses, 1, ignore, nullptr);
    return nullptr;
}

// A process whose threads subscribe and wait for a broadcast; killed, and
// its pipes removed, when the object goes.
class SubscriberProcess {
  public:
    explicit SubscriberProcess(int threads) : threads_(threads)
    {
        char self[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        self[n > 0 ? n : 0] = '\0';
        std::string option = kOption + std::to_string(threads);
        char *argv[] = {self, option.data(), nullptr};
        if (posix_spawn(&pid_, self, nullptr, nullptr, argv, environ) != 0)
            pid_ = -1;
    }
    ~SubscriberProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        for (const auto &entry :
             std::filesystem::directory_iterator(morvin::kNotificationDirectory))
            std::filesystem::remove(entry.path(), ignored);
    }
    SubscriberProcess(const SubscriberProcess &) = delete;
    SubscriberProcess &operator=(const SubscriberProcess &) = delete;

    // True once every thread is blocked in opening its pipe.
    bool wait_until_ready() const
    {
        if (pid_ <= 0)
            return false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (waiting() == threads_)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // How many of its threads are blocked in opening their pipes.
    int waiting() const
    {
        int count = 0;
        std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
        std::error_code error;
        for (const auto &task : std::filesystem::directory_iterator(tasks, error)) {
            std::ifstream in(task.path() / "wchan");
            std::string name;
            std::getline(in, name);
            count += name == "wait_for_partner";
        }
        return count;
    }

    // In a benchmark's main, before anything else: when this process was
    // started as subscribers, runs them and never returns.
    static void subscriber_main(int argc, char **argv)
    {
        if (argc == 2 && std::strncmp(argv[1], kOption, std::strlen(kOption)) == 0)
            run(std::atoi(argv[1] + std::strlen(kOption)));
    }

  private:
    static constexpr const char *kOption = "--bench-subscriber-threads=";

    [[noreturn]] static void run(int threads)
    {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        rlimit limit;
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 128 * 1024);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        for (int i = 0; i < threads; ++i) {
            pthread_t thread;
            if (pthread_create(&thread, &attr, subscribe, nullptr) != 0)
                _exit(1);
        }
        for (;;)
            pause();
    }

    int threads_;
    pid_t pid_ = -1;
};

} // namespace bench
