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
    QStringList calls;  // "open", "close", "sleep", "yield", "begin", "end"
    bool openResult = true;
    bool sleepResult = true;
    bool beginResult = true;

    void add(QString const& call)
    {
        std::lock_guard lock(mutex);
        calls.append(call);
    }
    QStringList snapshot() const
    {
        std::lock_guard lock(mutex);
        return calls;
    }
    int count(QString const& call) const { return snapshot().count(call); }
    // The calls without the many sleeps and yields of a running loop.
    QStringList pairing() const
    {
        QStringList result;
        for (QString const& call : snapshot())
            if (call != QLatin1String("sleep") && call != QLatin1String("yield"))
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
        : log_(std::move(log))
        , real_(createSystemMotionPlatform())
    {
    }

    bool openWakeTimer() override
    {
        log_->add(QStringLiteral("open"));
        return result(&MotionPlatformLog::openResult) && real_->openWakeTimer();
    }
    void closeWakeTimer() override
    {
        log_->add(QStringLiteral("close"));
        real_->closeWakeTimer();
    }
    bool sleep(std::int64_t durationNs, std::int64_t limitNs) override
    {
        log_->add(QStringLiteral("sleep"));
        return result(&MotionPlatformLog::sleepResult) && real_->sleep(durationNs, limitNs);
    }
    void yield() override
    {
        log_->add(QStringLiteral("yield"));
        real_->yield();
    }
    // The fake never changes the real thread's timer slack.
    bool beginFineTiming() override
    {
        log_->add(QStringLiteral("begin"));
        return result(&MotionPlatformLog::beginResult);
    }
    void endFineTiming() override { log_->add(QStringLiteral("end")); }

private:
    bool result(bool MotionPlatformLog::*member) const
    {
        std::lock_guard lock(log_->mutex);
        return (*log_).*member;
    }

    std::shared_ptr<MotionPlatformLog> log_;
    std::unique_ptr<MotionPlatform> real_;
};

}  // namespace fenmoor::test
