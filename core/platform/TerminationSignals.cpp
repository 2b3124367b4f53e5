#include "core/platform/TerminationSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

namespace fenmoor::platform {

namespace {

constexpr int handled[] = {SIGINT, SIGTERM, SIGHUP};

// Shared with the handler, which may only touch async-signal-safe state.
int pipeEnds[2] = {-1, -1};
struct sigaction former[std::size(handled)];
std::atomic<bool> installed{false};

std::atomic<bool> taken{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onTerminationSignal(int number)
{
    const int savedErrno = errno;
    // The next one takes the default action: nothing of ours runs for it.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (const int other : handled)
        ::sigaction(other, &fallback, nullptr);
    if (taken.exchange(true)) {
        // A second one reached another thread before the defaults were in
        // place: it takes its default action as soon as this handler returns.
        ::raise(number);
    } else {
        const unsigned char byte = static_cast<unsigned char>(number);
        [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    }
    errno = savedErrno;
}

bool openPipe()
{
    if (::pipe(pipeEnds) != 0)
        return false;
    for (const int end : pipeEnds) {
        const bool set =
            ::fcntl(end, F_SETFD, FD_CLOEXEC) == 0 && ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK) == 0;
        if (!set) {
            ::close(pipeEnds[0]);
            ::close(pipeEnds[1]);
            pipeEnds[0] = pipeEnds[1] = -1;
            return false;
        }
    }
    return true;
}

void closePipe()
{
    for (int& end : pipeEnds) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    if (installed.exchange(true))
        return;
    if (!openPipe()) {
        installed = false;
        return;
    }
    taken = false;
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    // The three block one another while the handler runs, so that a second
    // one always finds the default action in place.
    sigemptyset(&action.sa_mask);
    for (const int number : handled)
        sigaddset(&action.sa_mask, number);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(handled); ++i)
        ::sigaction(handled[i], &action, &former[i]);

    m_notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
    m_active = true;
}

TerminationSignals::~TerminationSignals()
{
    if (!m_active)
        return;
    for (std::size_t i = 0; i < std::size(handled); ++i)
        ::sigaction(handled[i], &former[i], nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    closePipe();
    installed = false;
}

QString TerminationSignals::name(int signalNumber)
{
    switch (signalNumber) {
    case SIGINT: return QStringLiteral("SIGINT");
    case SIGTERM: return QStringLiteral("SIGTERM");
    case SIGHUP: return QStringLiteral("SIGHUP");
    default: return QStringLiteral("signal %1").arg(signalNumber);
    }
}

void TerminationSignals::readPipe()
{
    unsigned char bytes[16];
    int first = 0;
    for (;;) {
        const ssize_t count = ::read(pipeEnds[0], bytes, sizeof bytes);
        if (count > 0) {
            if (first == 0)
                first = bytes[0];
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        break;
    }
    if (first == 0 || m_reported)
        return;
    m_reported = true;
    emit received(first);
}

}  // namespace fenmoor::platform
