#pragma once

#include "core/protocol/CanFrame.h"
#include "core/transport/SimulatedSystemConfig.h"
#include "core/transport/Transport.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <cstdint>

namespace fenmoor {

// One drive behind a pretend adapter board, for running without hardware. It
// answers the frames addressed to its joint synchronously: the reply is emitted
// with frameReceived before send returns, so receivers must accept a reply that
// arrives while their own send call is still running.
class SimulatedTransport : public Transport {
    Q_OBJECT
public:
    explicit SimulatedTransport(QObject* parent = nullptr);
    ~SimulatedTransport() override;

    bool open(const DeviceSession& session) override;
    void close() override;
    bool send(const CanFrame& frame) override;
    bool isOpen() const override;

    // One 20 ms step of the calibration runs and the end-of-line test. The tick
    // timer calls it while open; tests call it directly instead of waiting.
    void tick();

private:
    void reset();
    void buildConfigurationBlock();
    void reply(Command command, const QByteArray& payload);
    QByteArray motionReply(const QByteArray& request);
    QByteArray legacyParameter(Command command, const QByteArray& payload);
    QByteArray endOfLineRecord() const;
    double seconds() const;

    QString adapter_ = QString::fromLatin1(defaultAdapterAddress);
    std::uint8_t board_ = defaultAdapterBoard;  // board byte of adapter_
    std::uint8_t channel_ = 0;
    std::uint8_t motorId_ = 1;
    QTimer tickTimer_;
    QElapsedTimer clock_;
    bool enabled_ = false;
    float targetPosition_ = 0;
    float targetVelocity_ = 0;
    float targetTorque_ = 0;
    float targetKp_ = 0;
    float targetKd_ = 0;
    float position_ = 0;
    int controlMode_ = 0;
    float controlParameter_ = 1.0f;
    int firmwareStage_ = 0;  // 0 idle, 1 erased, 2 receiving blocks, 3 image verified
    QByteArray firmwareImage_;
    int inputCalibration_ = -1;  // -1: idle
    int outputCalibration_ = -1;
    int testCounter_ = -1;
    QByteArray configurationBlock_;
    QByteArray lastCalibrationReport_;
    SimulatedSystemConfig systemConfig_;
};

}  // namespace fenmoor
