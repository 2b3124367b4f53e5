#pragma once

// Test access to a DeviceService's timers and private state.
//
// Timers: every QTimer of the service has an objectName ("connectTimeout",
// "versionRepeat", "liveness", "jointStatusPoll", "jointStatusWindow",
// "enableTimeout", ... see the member list in DeviceService.h). Instead of
// waiting 600 ms, 2200 ms or 90 s a test checks that a timer is armed and
// fires it at once:
//
//   using Access = fenmoor::DeviceServiceTestAccess;
//   QCOMPARE(Access::interval(service, "connectTimeout"), 2200);
//   QVERIFY(Access::fire(service, "connectTimeout"));  // false when not armed
//
// fire() behaves like the real expiry: a single-shot timer is stopped first, a
// repeating one keeps running; the handler runs before fire() returns.
//
// State: a few setters and getters of private members for building the
// situation a table row needs (power state, task, enable-sent marker...) and
// the private send gate. Add what your tests need in a small block of your own.

#include "core/device/DeviceService.h"
#include "core/transport/Transport.h"

#include <QStringList>
#include <QTimer>

namespace fenmoor {

struct DeviceServiceTestAccess {
    // ---- timers ---------------------------------------------------------
    static QTimer* timer(DeviceService& s, const QString& name)
    {
        for (QTimer* t : s.m_timerList) {
            if (t->objectName() == name)
                return t;
        }
        // The procedures' delayed actions ("inspectionFollowUp", "canFdReconnect").
        for (QTimer* t : s.m_delayedActions) {
            if (t->objectName() == name)
                return t;
        }
        return nullptr;
    }
    static QStringList timerNames(DeviceService& s)
    {
        QStringList names;
        for (QTimer* t : s.m_timerList)
            names.append(t->objectName());
        return names;
    }
    static QStringList activeTimers(DeviceService& s)
    {
        QStringList names;
        for (QTimer* t : s.m_timerList) {
            if (t->isActive())
                names.append(t->objectName());
        }
        return names;
    }
    static bool isActive(DeviceService& s, const QString& name)
    {
        QTimer* t = timer(s, name);
        return t && t->isActive();
    }
    // Interval in ms, -1 for an unknown name.
    static int interval(DeviceService& s, const QString& name)
    {
        QTimer* t = timer(s, name);
        return t ? t->interval() : -1;
    }
    // Fires an armed timer now; false (and nothing happens) when it is not
    // armed or unknown.
    static bool fire(DeviceService& s, const QString& name) { return fire(timer(s, name)); }
    // The same for a timer found some other way (null: false).
    static bool fire(QTimer* t)
    {
        if (!t || !t->isActive())
            return false;
        if (t->isSingleShot())
            t->stop();
        return QMetaObject::invokeMethod(t, "timeout", Qt::DirectConnection);
    }

    // ---- state ----------------------------------------------------------
    static Transport* transport(DeviceService& s) { return s.m_transport.get(); }
    static void setState(DeviceService& s, DeviceService::ConnectionState state) { s.m_state = state; }
    static void setPowerState(DeviceService& s, DeviceService::PowerState state) { s.m_power.state = state; }
    static void setOperation(DeviceService& s, DeviceOperation task) { s.m_operation = task; }
    static void setEnabled(DeviceService& s, bool enabled) { s.m_power.enabled = enabled; }
    static bool enableSent(DeviceService& s) { return s.m_power.enableSent; }
    static void setEnableSent(DeviceService& s, bool sent) { s.m_power.enableSent = sent; }
    static void setControlMode(DeviceService& s, int mode) { s.m_single.controlMode = mode; }
    static void setJointStatusPiggyback(DeviceService& s, bool pending) { s.m_watch.jointStatusPiggyback = pending; }
    static bool jointStatusPiggyback(DeviceService& s) { return s.m_watch.jointStatusPiggyback; }
    static void setRecoveryProbe(DeviceService& s, int command) { s.m_live.recoveryProbe = std::uint8_t(command); }
    static int recoveryProbe(DeviceService& s) { return s.m_live.recoveryProbe; }
    static int livenessProbe(DeviceService& s) { return s.m_live.probe; }
    static bool disableRequested(DeviceService& s) { return s.m_disableRequested.load() != 0; }
    static std::uint64_t sessionGeneration(DeviceService& s) { return s.m_sessionGeneration; }
    static std::uint64_t disableGeneration(DeviceService& s) { return s.m_disableGeneration; }
    static bool faultRecordRead(DeviceService& s) { return s.m_live.faultRecordRead; }
    static bool lastPowerCommandValid(DeviceService& s) { return s.m_live.lastPowerCommand.isValid(); }

    // ---- private operations -----------------------------------------------
    static bool send(DeviceService& s, int command, QByteArray payload = {})
    {
        return s.send(static_cast<Command>(command), std::move(payload));
    }
    static bool sendMotionBatch(DeviceService& s, const QList<CanFrame>& frames) { return s.sendMotionBatch(frames); }
    static CanFrame makeFrame(DeviceService& s, int command, QByteArray payload = {})
    {
        return s.makeFrame(static_cast<Command>(command), std::move(payload));
    }
    static void failConnection(DeviceService& s, const QString& text) { s.failConnection(text); }
    static void closeSession(DeviceService& s, DeviceService::ConnectionState state) { s.closeSession(state); }
    static void receive(DeviceService& s, const CanFrame& frame) { s.receive(frame); }

    // ---- liveness, recovery and joint status --------------------------------
    // Forgets the last power or motion command, so that the next liveness
    // check does not count it as recent.
    static void forgetLastPowerCommand(DeviceService& s) { s.m_live.lastPowerCommand.invalidate(); }
    static bool disableNeeded(DeviceService& s) { return s.m_offline.disableNeeded; }
    static int liveMisses(DeviceService& s) { return s.m_live.misses; }
    static void setFaultRecordRead(DeviceService& s, bool set) { s.m_live.faultRecordRead = set; }
    static void startMotionTick(DeviceService& s) { s.m_motionTick.start(); }
    static std::uint8_t driveFeatures(DeviceService& s) { return s.m_watch.driveFeatures; }
    static void changeOperation(DeviceService& s, DeviceOperation task) { s.setOperation(task); }

    // ---- power handshake and single-joint motion ---------------------------
    static void tick(DeviceService& s) { s.onMotionTick(); }
    static bool motionTickActive(DeviceService& s) { return s.m_motionTick.isActive(); }
    static int motionTickInterval(DeviceService& s) { return s.m_motionTick.interval(); }
    static SingleMotionTracker& tracker(DeviceService& s) { return s.m_tracker; }
    static void setDriveFeatures(DeviceService& s, std::uint8_t bits) { s.m_watch.driveFeatures = bits; }
    static void setCalibrationKind(DeviceService& s, int kind) { s.m_calibrationKind = kind; }
    static int calibrationKind(DeviceService& s) { return s.m_calibrationKind; }
    static DeviceService::DisablePurpose disablePurpose(DeviceService& s) { return s.m_power.disablePurpose; }
    static std::uint16_t stopToken(DeviceService& s) { return s.m_power.stopToken; }
    static bool zeroDemandPending(DeviceService& s) { return s.m_power.zeroDemandPending; }
    static void staleFeedback(DeviceService& s) { s.m_power.feedbackAge.invalidate(); }
    // Moves the last accepted command-4 reply into the past.
    static void ageLastMotionReply(DeviceService& s, qint64 ms) { s.m_single.lastReplyMs -= ms; }
    static void raiseDisableRequest(DeviceService& s) { s.raiseDisableRequest(); }
    static void safetyDisable(DeviceService& s, const QString& text) { s.requestSafetyDisable(text); }
    static void beginDisable(DeviceService& s, DeviceService::DisablePurpose purpose) { s.beginDisable(purpose); }
    // Runs `before` and `after` around the service's own work in each motion tick.
    template <typename Before, typename After>
    static void instrumentMotionTick(DeviceService& s, Before before, After after)
    {
        QObject::disconnect(&s.m_motionTick, &MotionTimer::timeout, &s, nullptr);
        QObject::connect(&s.m_motionTick, &MotionTimer::timeout, &s, before);
        QObject::connect(&s.m_motionTick, &MotionTimer::timeout, &s, [&s] { s.onMotionTick(); });
        QObject::connect(&s.m_motionTick, &MotionTimer::timeout, &s, after);
    }

    // ---- homing, calibration and inspection, queries, data rate ------------
    static void requestHomeCapture(DeviceService& s) { s.requestHomeCapture(); }
    static bool homeAckPending(DeviceService& s) { return s.m_home.ackPending; }
    static bool homeCapturePending(DeviceService& s) { return s.m_home.capturePending; }
    static void setVersion(DeviceService& s, const QString& version) { s.m_version = version; }
    static int inspectionStep(DeviceService& s) { return s.m_inspection.step; }
    static bool rateVerificationPending(DeviceService& s) { return s.m_rateChange.verificationPending; }
    static void inspectionStatusWord(DeviceService& s, ushort word) { s.inspectionStatusWord(word); }

    // ---- firmware -------------------------------------------------------------
    // Fast mode paces its blocks with a motion timer, not a QTimer.
    static bool firmwareBlockTickActive(DeviceService& s) { return s.m_firmwareBlockTick.isActive(); }
    static int firmwareBlockTickInterval(DeviceService& s) { return s.m_firmwareBlockTick.interval(); }
    // The next fast block now; false when none is due.
    static bool fireFirmwareBlock(DeviceService& s)
    {
        if (!s.m_firmwareBlockTick.isActive())
            return false;
        s.onFirmwareBlockTick();
        return true;
    }

    // ---- multi-joint control ------------------------------------------------
    static auto* multiJoint(DeviceService& s, int node) { return s.multiJoint(node); }
    static QList<int> multiNodes(DeviceService& s) { return s.m_multi.joints.keys(); }
    // The multi-joint clock (deadlines, watchdogs, sine phase) stands still
    // from now on and moves only by advanceMultiClock; a scan sets it to 0.
    static void freezeMultiClock(DeviceService& s) { s.m_multiClockManual = true; }
    static void advanceMultiClock(DeviceService& s, qint64 ms) { s.m_multiClockSkewNs += ms * 1'000'000; }
    static qint64 multiNowMs(DeviceService& s) { return s.multiNowMs(); }
    static void tickMulti(DeviceService& s) { s.tickMulti(); }
    static bool multiTickActive(DeviceService& s) { return s.m_multiTick.isActive(); }
    static int multiTickInterval(DeviceService& s) { return s.m_multiTick.interval(); }
    // Stops the multi-joint tick, so that a test sends each tick itself.
    static void holdMultiTick(DeviceService& s) { s.m_multiTick.stop(); }
    static int multiScanStep(DeviceService& s) { return s.m_multi.scanStep; }
    static void setMultiScanStep(DeviceService& s, int step) { s.m_multi.scanStep = step; }
    static bool multiStopping(DeviceService& s) { return s.m_multi.stopping; }
    static QString multiText(DeviceService& s) { return s.m_multiText; }
    // Restarts the multi-joint tick at another rate (the request checks the
    // bus budget; a benchmark may want more).
    static void startMultiTick(DeviceService& s, int hz) { s.startMultiTick(hz); }
    // Runs `before` and `after` around the service's own work in each
    // multi-joint tick.
    template <typename Before, typename After>
    static void instrumentMultiTick(DeviceService& s, Before before, After after)
    {
        QObject::disconnect(&s.m_multiTick, &MotionTimer::timeout, &s, nullptr);
        s.m_multiTickWired = true;
        QObject::connect(&s.m_multiTick, &MotionTimer::timeout, &s, before);
        QObject::connect(&s.m_multiTick, &MotionTimer::timeout, &s, [&s] { s.tickMulti(); });
        QObject::connect(&s.m_multiTick, &MotionTimer::timeout, &s, after);
    }
};

}  // namespace fenmoor
