/*
 * Wraps a simulated front whose published members a widget test can overwrite. The setters change
 * members silently, so several can be combined before one publish() announces them together. The
 * two wait methods run the event loop until the front reports the expected state or the timeout
 * passes, and return false in the latter case.
 */
#include "tests/support/ui/UiFront.h"

#include "tests/support/Builders.h"

#include <QTime>
#include <QtTest/QtTest>

namespace fenmoor::test {

UiFront::UiFront() : m_front(std::make_unique<AsyncDeviceService>(TransportKind::Simulated))
{
    // The flag stays set after the first signal, so a later waitForFirstSnapshot() returns at
    // once.
    QObject::connect(m_front.get(), &AsyncDeviceService::stateChanged, m_front.get(),
                     [this] { m_snapshotSeen = true; });
}

UiFront::~UiFront() = default;

bool UiFront::waitForFirstSnapshot(int timeoutMs)
{
    return QTest::qWaitFor([this] { return m_snapshotSeen; }, timeoutMs);
}

bool UiFront::connectSimulated(int id, int timeoutMs)
{
    m_front->connectDevice(test::loopbackJoint(id));
    return QTest::qWaitFor([this] { return m_front->connectionState == DeviceService::Connected; }, timeoutMs);
}

void UiFront::setConnected(bool connected)
{
    m_front->connectionState = connected ? DeviceService::Connected : DeviceService::Disconnected;
}

void UiFront::setPower(int powerState, bool enabled)
{
    m_front->powerState = powerState;
    m_front->enabled = enabled;
}

void UiFront::setOperation(DeviceOperation operation) { m_front->operation = operation; }

void UiFront::setJointStatus(int state, ushort faultWord, float busVoltage, bool stale)
{
    m_front->jointState = state;
    m_front->faultWord = faultWord;
    m_front->faultWordKnown = true;
    m_front->busVoltage = busVoltage;
    // A fixed time keeps any text derived from it the same on every run.
    m_front->jointStatusTime = QTime(12, 34, 56);
    m_front->jointStatusStale = stale;
}

void UiFront::clearJointStatus()
{
    // Here -1 together with an invalid QTime marks the absence of a reading, unlike a reading
    // whose state is 0.
    m_front->jointState = -1;
    m_front->faultWord = 0;
    m_front->faultWordKnown = false;
    m_front->busVoltage = 0;
    m_front->jointStatusTime = QTime();
    m_front->jointStatusStale = false;
}

void UiFront::publish()
{
    emit m_front->stateChanged();
    emit m_front->jointDisplayChanged();
}

}  // namespace fenmoor::test
