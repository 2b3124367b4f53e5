#include "core/transport/MotionPlatform.h"

#include <cerrno>

#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace fenmoor {
namespace {

constexpr std::int64_t nanosPerSecond = 1'000'000'000;

timespec toTimespec(std::int64_t ns)
{
    timespec spec{};
    spec.tv_sec = static_cast<time_t>(ns / nanosPerSecond);
    spec.tv_nsec = static_cast<long>(ns % nanosPerSecond);
    return spec;
}

class LinuxMotionPlatform final : public MotionPlatform {
public:
    ~LinuxMotionPlatform() override { closeWakeTimer(); }

    bool openWakeTimer() override
    {
        if (m_fd < 0)
            m_fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        return m_fd >= 0;
    }

    void closeWakeTimer() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    bool sleep(std::int64_t durationNs, std::int64_t limitNs) override
    {
        if (m_fd < 0)
            return false;
        itimerspec due{};
        // A zero due time would disarm the timer instead of firing it.
        due.it_value = toTimespec(durationNs > 0 ? durationNs : 1);
        if (timerfd_settime(m_fd, 0, &due, nullptr) != 0)
            return false;
        pollfd wait{m_fd, POLLIN, 0};
        const timespec limit = toTimespec(limitNs > 0 ? limitNs : 0);
        if (ppoll(&wait, 1, &limit, nullptr) > 0) {
            std::uint64_t expirations = 0;
            // Drains the expiry; the descriptor is non-blocking.
            [[maybe_unused]] const auto ignored = ::read(m_fd, &expirations, sizeof expirations);
        }
        return true;
    }

    void yield() override { sched_yield(); }

    bool beginFineTiming() override
    {
        const int previous = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
        if (previous < 0)
            return false;
        // 1 ns is the smallest slack; 0 would mean "back to the default".
        if (prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0) != 0)
            return false;
        m_savedSlack = static_cast<unsigned long>(previous);
        return true;
    }

    void endFineTiming() override { prctl(PR_SET_TIMERSLACK, m_savedSlack, 0, 0, 0); }

private:
    int m_fd = -1;
    unsigned long m_savedSlack = 0;
};

}  // namespace

std::unique_ptr<MotionPlatform> createSystemMotionPlatform() { return std::make_unique<LinuxMotionPlatform>(); }

}  // namespace fenmoor
