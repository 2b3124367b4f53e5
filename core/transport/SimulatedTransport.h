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

    QString m_adapter = QString::fromLatin1(defaultAdapterAddress);
    std::uint8_t m_board = defaultAdapterBoard;  // board byte of m_adapter
    std::uint8_t m_channel = 0;
    std::uint8_t m_motorId = 1;
    QTimer m_tickTimer;
    QElapsedTimer m_clock;
    bool m_enabled = false;
    float m_targetPosition = 0;
    float m_targetVelocity = 0;
    float m_targetTorque = 0;
    float m_targetKp = 0;
    float m_targetKd = 0;
    float m_position = 0;
    int m_controlMode = 0;
    float m_controlParameter = 1.0f;
    int m_firmwareStage = 0;  // 0 idle, 1 erased, 2 receiving blocks, 3 image verified
    QByteArray m_firmwareImage;
    int m_inputCalibration = -1;  // -1: idle
    int m_outputCalibration = -1;
    int m_testCounter = -1;
    QByteArray m_configurationBlock;
    QByteArray m_lastCalibrationReport;
    SimulatedSystemConfig m_systemConfig;
};

}  // namespace fenmoor
