#pragma once
// Who hears that the run is about to block on the host (a stream read with nothing
// to read, an open that waits for its other end, a halt) and when it goes on.

namespace pc::host {

class RunWaitListener {
public:
    virtual void run_waits() = 0;
    virtual void run_resumes() = 0;

protected:
    ~RunWaitListener() = default;
};

// Tells the listener, if any, once the wait has begun, and again when it ends.
class RunWait {
public:
    explicit RunWait(RunWaitListener* listener) : listener_(listener) {}
    ~RunWait() {
        if (begun_) listener_->run_resumes();
    }
    RunWait(const RunWait&) = delete;
    RunWait& operator=(const RunWait&) = delete;

    void begin() {
        if (listener_ == nullptr || begun_) return;
        begun_ = true;
        listener_->run_waits();
    }

private:
    RunWaitListener* listener_;
    bool begun_ = false;
};

}  // namespace pc::host
