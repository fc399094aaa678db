#pragma once
// The screen's own thread: it calls its tick every interval, and at once whenever the
// descriptor it watches becomes readable. It takes no signal but the faults of its
// own code: each other one is handled on the run's thread. What a tick may touch, and for how long, is in pc/host/process/threads.h.

#include <chrono>
#include <functional>
#include <thread>

namespace pc::host {

class ScreenThread {
public:
    // The tick reads the watched descriptor dry, or it is called again at once.
    ScreenThread(int watched, std::chrono::milliseconds interval, std::function<void()> tick);
    // Stops and joins the thread; a tick under way ends first.
    ~ScreenThread();
    ScreenThread(const ScreenThread&) = delete;
    ScreenThread& operator=(const ScreenThread&) = delete;

private:
    void run();

    int watched_;
    int stop_ = -1;  // an event descriptor that ends the thread
    std::chrono::milliseconds interval_;
    std::function<void()> tick_;
    std::thread thread_;
};

}  // namespace pc::host
