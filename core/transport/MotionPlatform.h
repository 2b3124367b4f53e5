#pragma once

#include <cstdint>
#include <memory>

namespace fenmoor {

// The few operating-system calls the device thread's motion loop needs. One
// instance belongs to one DeviceIoThread and is only ever called on that
// thread. Tests substitute a fake to watch the calls and their pairing.
class MotionPlatform {
public:
    virtual ~MotionPlatform() = default;

    // Prepares the one-shot wake-up timer of the calling thread. False when
    // the system cannot give one; the thread then runs a plain event loop.
    virtual bool openWakeTimer() = 0;
    virtual void closeWakeTimer() = 0;

    // Sleeps for about durationNs (sub-millisecond resolution), never longer
    // than limitNs. False when the wake-up could not be armed: nothing slept.
    virtual bool sleep(std::int64_t durationNs, std::int64_t limitNs) = 0;

    // Gives the processor away once.
    virtual void yield() = 0;

    // While a motion timer runs in high-resolution mode the thread asks for
    // the most precise wake-ups the system can give and no power-saving delay
    // of them. True when that took effect and endFineTiming must undo it.
    virtual bool beginFineTiming() = 0;
    virtual void endFineTiming() = 0;

    // For the same time the thread alone moves into a real-time scheduling
    // class, ahead of the window and of every normal thread of the system, so
    // that its wake-ups do not wait behind them. True when the thread got it
    // and endRealTime must give back the class it had before.
    virtual bool beginRealTime() = 0;
    virtual void endRealTime() = 0;
};

// The real-time priority the device thread asks for: in the middle of the
// range, below the kernel's interrupt threads.
inline constexpr int realTimePriority = 45;

// The Linux implementation: a CLOCK_MONOTONIC timerfd waited on with ppoll,
// sched_yield, and the thread's timer slack (prctl) lowered to its minimum
// while a high-resolution timer runs, so that the kernel neither coarsens nor
// defers the wake-ups. The real-time class is SCHED_FIFO, set directly where
// the process may (CAP_SYS_NICE or an RLIMIT_RTPRIO above 0), else asked of
// the desktop's real-time service (rtkit) over the system bus.
std::unique_ptr<MotionPlatform> createSystemMotionPlatform();

}  // namespace fenmoor
