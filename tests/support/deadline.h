// A bound on the time a test may block in a call that should come back: the
// test program ends with a message when the bound passes, instead of waiting
// minutes for the system to give up.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace ostrel_test {

class Deadline {
public:
    // Returns once the watch runs, so that the handles a thread takes are
    // taken before the test counts them.
    Deadline(int ms, std::string what) : watch_([this, ms, what] { Watch(ms, what); })
    {
        while (!watching_)
            std::this_thread::yield();
    }
    ~Deadline()
    {
        met_ = true;
        watch_.join();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

private:
    void Watch(int ms, const std::string& what)
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
        while (!met_) {
            if (Clock::now() > end) {
                std::fprintf(stderr, "Failure: %s did not come back within %d ms\n", what.c_str(), ms);
                std::fflush(stderr);
                std::_Exit(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            watching_ = true;
        }
    }

    std::atomic<bool> met_{false};
    std::atomic<bool> watching_{false};
    std::thread watch_;
};

}  // namespace ostrel_test
