#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

#include "core/transport/MotionPlatform.h"

namespace fenmoor::test {

// What a FakeMotionPlatform saw; shared so the test keeps it after the thread
// that owns the platform has finished.
struct MotionPlatformLog {
    mutable std::mutex mutex;
    // "open", "close", "sleep", "yield", "begin", "end", "realtime", "normal"
    QStringList calls;
    bool openResult = true;
    bool sleepResult = true;
    bool beginResult = true;
    bool realTimeResult = true;

    void add(const QString& call)
    {
        std::lock_guard lock(mutex);
        calls.append(call);
    }
    QStringList snapshot() const
    {
        std::lock_guard lock(mutex);
        return calls;
    }
    int count(const QString& call) const { return snapshot().count(call); }
    // The calls without the many sleeps and yields of a running loop, and
    // without the scheduling class.
    QStringList pairing() const
    {
        return only({QStringLiteral("open"), QStringLiteral("close"), QStringLiteral("begin"), QStringLiteral("end")});
    }
    // The calls that take and give back the real-time class.
    QStringList scheduling() const { return only({QStringLiteral("realtime"), QStringLiteral("normal")}); }
    QStringList only(const QStringList& kinds) const
    {
        QStringList result;
        for (const QString& call : snapshot())
            if (kinds.contains(call))
                result.append(call);
        return result;
    }
};

// Records every call; sleeps and yields are passed to the real system layer so
// that a thread using it still ticks in real time. The configured results let
// a test refuse the wake timer, an arming or the fine timing.
class FakeMotionPlatform final : public MotionPlatform {
public:
    explicit FakeMotionPlatform(std::shared_ptr<MotionPlatformLog> log)
        : m_log(std::move(log)), m_real(createSystemMotionPlatform())
    {
    }

    bool openWakeTimer() override
    {
        m_log->add(QStringLiteral("open"));
        return result(&MotionPlatformLog::openResult) && m_real->openWakeTimer();
    }
    void closeWakeTimer() override
    {
        m_log->add(QStringLiteral("close"));
        m_real->closeWakeTimer();
    }
    bool sleep(std::int64_t durationNs, std::int64_t limitNs) override
    {
        m_log->add(QStringLiteral("sleep"));
        return result(&MotionPlatformLog::sleepResult) && m_real->sleep(durationNs, limitNs);
    }
    void yield() override
    {
        m_log->add(QStringLiteral("yield"));
        m_real->yield();
    }
    // The fake never changes the real thread's timer slack.
    bool beginFineTiming() override
    {
        m_log->add(QStringLiteral("begin"));
        return result(&MotionPlatformLog::beginResult);
    }
    void endFineTiming() override { m_log->add(QStringLiteral("end")); }
    // Nor its scheduling class.
    bool beginRealTime() override
    {
        m_log->add(QStringLiteral("realtime"));
        return result(&MotionPlatformLog::realTimeResult);
    }
    void endRealTime() override { m_log->add(QStringLiteral("normal")); }

private:
    bool result(bool MotionPlatformLog::*member) const
    {
        std::lock_guard lock(m_log->mutex);
        return (*m_log).*member;
    }

    std::shared_ptr<MotionPlatformLog> m_log;
    std::unique_ptr<MotionPlatform> m_real;
};

}  // namespace fenmoor::test
