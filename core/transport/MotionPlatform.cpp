#include "core/transport/MotionPlatform.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <algorithm>
#include <cerrno>

#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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

// The desktop's real-time service does not answer within this: the thread
// starts its stream in the normal class instead.
constexpr int realtimeKitTimeoutMs = 1000;

// Asks the desktop's real-time service (rtkit) on the system bus to move the
// thread into its real-time class. It serves only processes whose real-time
// CPU time is bounded (RLIMIT_RTTIME), and up to a priority of its own.
bool askRealtimeKit(pid_t thread, int priority)
{
    if (!QCoreApplication::instance())
        return false;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return false;
    const QString service = QStringLiteral("org.freedesktop.RealtimeKit1");
    const QString path = QStringLiteral("/org/freedesktop/RealtimeKit1");
    auto property = [&](const QString& name) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        call << service << name;
        const QDBusMessage reply = bus.call(call, QDBus::Block, realtimeKitTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return QVariant();
        return reply.arguments().constFirst().value<QDBusVariant>().variant();
    };
    const QVariant maxPriority = property(QStringLiteral("MaxRealtimePriority"));
    if (!maxPriority.isValid() || maxPriority.toInt() < 1)
        return false;
    const QVariant maxRealTimeUs = property(QStringLiteral("RTTimeUSecMax"));
    if (!maxRealTimeUs.isValid() || maxRealTimeUs.toLongLong() < 1)
        return false;
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0)
        return false;
    const auto bound = static_cast<rlim_t>(maxRealTimeUs.toLongLong());
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > bound) {
        limit.rlim_cur = bound;
        limit.rlim_max = bound;
        if (setrlimit(RLIMIT_RTTIME, &limit) != 0)
            return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("MakeThreadRealtime"));
    call << quint64(thread) << quint32(std::clamp(priority, 1, maxPriority.toInt()));
    return bus.call(call, QDBus::Block, realtimeKitTimeoutMs).type() == QDBusMessage::ReplyMessage;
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

    bool beginRealTime() override
    {
        const pid_t thread = gettid();
        const int previous = sched_getscheduler(thread);
        if (previous < 0 || sched_getparam(thread, &m_savedParam) != 0)
            return false;
        m_savedPolicy = previous;
        if (setFifo(thread, realTimePriority))
            return true;
        // An RLIMIT_RTPRIO below the priority still allows its own.
        rlimit limit{};
        if (errno == EPERM && getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0
            && limit.rlim_cur < rlim_t(realTimePriority) && setFifo(thread, int(limit.rlim_cur)))
            return true;
        if (m_realtimeKitRefused)
            return false;
        if (askRealtimeKit(thread, realTimePriority))
            return true;
        // Asked once: a refusal or a missing service does not change by itself.
        m_realtimeKitRefused = true;
        return false;
    }

    void endRealTime() override
    {
        const pid_t thread = gettid();
        // Without CAP_SYS_NICE the reset-on-fork flag cannot be cleared (the
        // desktop's service sets it): keep it, it is harmless in the normal class.
        const int current = sched_getscheduler(thread);
        const int keep = current < 0 ? 0 : current & SCHED_RESET_ON_FORK;
        if (sched_setscheduler(thread, m_savedPolicy | keep, &m_savedParam) == 0)
            return;
        const sched_param normal{};
        sched_setscheduler(thread, SCHED_OTHER | keep, &normal);
    }

private:
    // Children of the thread start in the normal class.
    static bool setFifo(pid_t thread, int priority)
    {
        sched_param param{};
        param.sched_priority = priority;
        return sched_setscheduler(thread, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
    }

    int m_fd = -1;
    unsigned long m_savedSlack = 0;
    int m_savedPolicy = SCHED_OTHER;
    sched_param m_savedParam{};
    bool m_realtimeKitRefused = false;
};

}  // namespace

std::unique_ptr<MotionPlatform> createSystemMotionPlatform() { return std::make_unique<LinuxMotionPlatform>(); }

}  // namespace fenmoor
