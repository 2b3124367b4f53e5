/*
 * Plays one drive in memory: send checks the address of a frame, updates the state and emits the
 * answer through reply before it returns. A 20 ms timer drives tick, which advances the
 * calibration runs and the test counter that send has started, and whose reports leave through
 * reply as well. open must succeed first, since the running timer is what marks the transport as
 * open. A receiver runs inside each emission and may close or delete the object, so state is
 * settled before emitting or guarded by a QPointer afterwards.
 */
#include "core/transport/SimulatedTransport.h"

#include "core/protocol/LegacyCanFdCodec.h"

#include <QPointer>
#include <QtEndian>

#include <cmath>

namespace fenmoor {

namespace {

using Codec = LegacyCanFdCodec;

constexpr int tickIntervalMs = 20;
constexpr qsizetype firmwareImageLimit = 262136;  // a block beyond 256 KiB is refused
// The counter climbs from 0 to 11 in eleven ticks and the twelfth sends the report, about 240 ms
// after the start.
constexpr int outputCalibrationTicks = 11;
// Counts 0 to 256 each send a progress report and 257 sends the closing one, so a run takes 258
// ticks, a little over five seconds.
constexpr int inputCalibrationLastReport = 256;

QByteArray byte(std::uint8_t value) { return QByteArray(1, char(value)); }

// 8-byte calibration report: uint16 step, then six bytes.
QByteArray calibrationReport(std::uint16_t step, const QByteArray& tail = {})
{
    // Pads a short tail with zeros and would cut one longer than six bytes, so the report is 8
    // bytes either way.
    QByteArray report = Codec::u16(step) + tail;
    report.resize(8, '\0');
    return report;
}

// Byte offset and width of each legacy parameter inside the configuration block.
struct Field {
    int offset;
    int width;
};

// The offsets mirror the order in which buildConfigurationBlock appends its fields; a change to
// one must be made in the other, or a set command overwrites a neighbouring value.
Field legacyField(Command command)
{
    switch (command) {
    case CAN_CMD_SET_GEAR: return {0, 4};
    case CAN_CMD_SET_ID: return {4, 1};
    case CAN_CMD_SET_CAN_TIMEOUT: return {5, 1};
    case CAN_CMD_SET_BANDWIDTH: return {6, 2};
    case CAN_CMD_SET_LIMIT_CURRENT: return {8, 2};
    case CAN_CMD_SET_UNDER_VOLTAGE: return {10, 2};
    case CAN_CMD_SET_OVER_VOLTAGE: return {12, 2};
    case CAN_CMD_SET_MOTOR_TEMPERATURE: return {14, 2};
    default: return {16, 2};  // CAN_CMD_SET_DRIVE_TEMPERATURE
    }
}

}  // namespace

// The timer is made a child of this object so that it follows it if moveToThread is called. It
// stays stopped until open.
SimulatedTransport::SimulatedTransport(QObject* parent) : Transport(parent), m_tickTimer(this)
{
    m_tickTimer.setInterval(tickIntervalMs);
    connect(&m_tickTimer, &QTimer::timeout, this, &SimulatedTransport::tick);
}

SimulatedTransport::~SimulatedTransport() = default;

bool SimulatedTransport::open(const DeviceSession& session)
{
    // Closing first means that a refused open leaves the transport closed, with the state of the
    // earlier session reset.
    close();
    if (session.protocol != QLatin1String(defaultProtocolId))
        return false;
    if (session.bitrate != 5000000 && session.bitrate != 8000000)
        return false;

    m_adapter = session.address.ip;
    m_board = boardByte(m_adapter);
    m_channel = session.address.channel;
    m_motorId = session.address.id;
    // Mirrors the link into the parameter store, the rate in millions: 5000000 is stored as 5.
    m_systemConfig.setValue(71, float(m_motorId));
    m_systemConfig.setValue(72, float(session.bitrate / 1000000));

    m_clock.start();
    // From here isOpen returns true. Ticks come through the event loop, so none can run before the
    // configuration block below is built.
    m_tickTimer.start();
    // Rebuilt on each open, so values set through the legacy commands last for one session.
    buildConfigurationBlock();
    return true;
}

void SimulatedTransport::close()
{
    m_tickTimer.stop();
    reset();
}

// Returns motion, firmware and the three counters to idle. The control mode, the control
// parameter, the last calibration report and the system parameters are left as they are and carry
// over to the next open.
void SimulatedTransport::reset()
{
    m_enabled = false;
    m_targetPosition = m_targetVelocity = m_targetTorque = m_targetKp = m_targetKd = 0;
    m_position = 0;
    m_firmwareStage = 0;
    m_firmwareImage.clear();
    m_inputCalibration = m_outputCalibration = m_testCounter = -1;
}

bool SimulatedTransport::isOpen() const { return m_tickTimer.isActive(); }

// Appends 18 bytes in all: a 4-byte float, two single bytes and six 16-bit values. legacyParameter
// later patches this block in place.
void SimulatedTransport::buildConfigurationBlock()
{
    m_configurationBlock = Codec::floats({9.0f});  // gear ratio
    m_configurationBlock += char(m_motorId);       // motor id
    m_configurationBlock += char(10);              // CAN timeout, ms
    m_configurationBlock += Codec::u16(1000);      // current-loop bandwidth, Hz
    m_configurationBlock += Codec::u16(200);       // current limit x10
    m_configurationBlock += Codec::u16(180);       // under-voltage x10
    m_configurationBlock += Codec::u16(600);       // over-voltage x10
    m_configurationBlock += Codec::u16(850);       // motor temperature limit x10
    m_configurationBlock += Codec::u16(800);       // drive temperature limit x10
}

double SimulatedTransport::seconds() const { return double(m_clock.elapsed()) / 1000.0; }

// Stamps the payload with the drive's present address and emits it. The emission comes last and no
// member is touched after it, because a receiver may delete the transport.
void SimulatedTransport::reply(Command command, const QByteArray& payload)
{
    CanFrame frame;
    frame.board = m_board;
    frame.channel = m_channel;
    frame.node = m_motorId;
    frame.command = command;
    frame.payload = payload;
    // Keeps the closing report of a run, step 5 or 6 from tick, so that a later
    // CAN_CMD_CALIB_REPORT request can fetch it again. Progress steps 0, 2 and 3 are not kept.
    if (command == CAN_CMD_CALIB_REPORT && payload.size() == 8 && Codec::readU16(payload, 0) > 4)
        m_lastCalibrationReport = payload;
    emit frameReceived(frame);
}

// False means the transport is closed or the frame is for another channel or node. True means the
// frame was taken, not that an answer followed: a motion request under 16 bytes, for example, gets
// none.
bool SimulatedTransport::send(const CanFrame& frame)
{
    if (!isOpen())
        return false;
    if (frame.channel != m_channel || frame.node != m_motorId)
        return false;

    const QByteArray& in = frame.payload;
    switch (frame.command) {
    case CAN_CMD_MOTOR_DISABLE:
    case CAN_CMD_MOTOR_RESET:
        m_enabled = false;
        // Clearing the targets here and on enable keeps a setpoint from an earlier run from
        // carrying over.
        m_targetPosition = m_targetVelocity = m_targetTorque = m_targetKp = m_targetKd = 0;
        reply(frame.command, byte(0));
        break;
    case CAN_CMD_MOTOR_ENABLE:
        m_enabled = true;
        m_targetPosition = m_targetVelocity = m_targetTorque = m_targetKp = m_targetKd = 0;
        reply(frame.command, Codec::u16(0));
        break;
    case CAN_CMD_MOTOR_CALIBRATION:
        // Forgets the previous result, so a request during the new run cannot fetch an outdated
        // one. The first report follows on the next tick.
        m_lastCalibrationReport.clear();
        m_inputCalibration = 0;
        reply(frame.command, Codec::u16(0));
        break;
    case CAN_CMD_MOTOR_CONTROL:
        // motionReply reads up to offset 15 without a check of its own.
        if (in.size() >= 16)
            reply(frame.command, motionReply(in));
        break;
    case CAN_CMD_SET_HOME:
        m_position = 0;
        m_targetPosition = 0;
        reply(frame.command, byte(0));
        break;
    case CAN_CMD_SET_GEAR:
    case CAN_CMD_SET_CAN_TIMEOUT:
    case CAN_CMD_SET_BANDWIDTH:
    case CAN_CMD_SET_LIMIT_CURRENT:
    case CAN_CMD_SET_UNDER_VOLTAGE:
    case CAN_CMD_SET_OVER_VOLTAGE:
    case CAN_CMD_SET_MOTOR_TEMPERATURE:
    case CAN_CMD_SET_DRIVE_TEMPERATURE: reply(frame.command, legacyParameter(frame.command, in)); break;
    case CAN_CMD_SET_ID: {
        // The acknowledgement is emitted while m_motorId still holds the old id, so it leaves
        // under the address the sender used. The receiver may delete the transport meanwhile,
        // hence the guard before the member is written.
        QPointer<SimulatedTransport> alive(this);
        reply(frame.command, legacyParameter(frame.command, in));
        // The new id takes effect once the acknowledgement has gone out.
        if (alive && !in.isEmpty())
            m_motorId = std::uint8_t(in[0]);
        break;
    }
    case CAN_CMD_WRITE_APP_BACK_START:
        // The update runs through m_firmwareStage: start gives 1, the first block 2, a passed
        // check 3, and CAN_CMD_DFU_START ends it at 0. Requests out of this order get no reply.
        if (in.isEmpty()) {
            m_firmwareImage.clear();
            m_firmwareStage = 1;
            reply(frame.command, byte(0));
        }
        break;
    case CAN_CMD_WRITE_APP_BACK:
        if (in.size() == 8 && (m_firmwareStage == 1 || m_firmwareStage == 2)) {
            // Tested before appending: at 262136 bytes one more 8-byte block still fits and makes
            // 262144, and the block after that is refused and ends the transfer.
            if (m_firmwareImage.size() > firmwareImageLimit) {
                m_firmwareStage = 0;
                reply(frame.command, byte(1));
            } else {
                m_firmwareImage += in;
                m_firmwareStage = 2;
                reply(frame.command, byte(0));
            }
        }
        break;
    case CAN_CMD_CHECK_APP_BACK:
        if (in.size() == 8 && m_firmwareStage == 2) {
            // The stage drops before the checks, so a failed check requires a new start command
            // and a new transfer.
            m_firmwareStage = 0;
            std::uint8_t result = 0;
            // The request holds the expected length and then the CRC-32. A length mismatch answers
            // 1, a checksum mismatch 2, and only a match of both reaches stage 3.
            if (qsizetype(Codec::readI32(in, 0)) != m_firmwareImage.size())
                result = 1;
            else if (std::uint32_t(Codec::readI32(in, 4)) != Codec::crc32(m_firmwareImage))
                result = 2;
            else
                m_firmwareStage = 3;
            reply(frame.command, byte(result));
        }
        break;
    case CAN_CMD_DFU_START:
        // Starting the new image: the drive goes quiet, there is never a reply.
        if (in.isEmpty() && m_firmwareStage == 3) {
            m_firmwareImage.clear();
            m_firmwareStage = 0;
        }
        break;
    case CAN_CMD_GET_FW_VERSION: reply(frame.command, Codec::u16(3) + Codec::u16(118)); break;
    case CAN_CMD_GET_STATUSWORD: reply(frame.command, Codec::u16(0)); break;
    case CAN_CMD_GET_CONFIG: reply(frame.command, m_configurationBlock); break;
    case CAN_CMD_OUT_ENCODER_CALIBRATION:
        m_lastCalibrationReport.clear();
        m_outputCalibration = 0;
        reply(frame.command, Codec::u16(0));
        break;
    case CAN_CMD_GET_OUT_ENCODER:
        // Swings between about 0.34 and 5.94 with a period of roughly 12.6 seconds, so a reader
        // sees a moving value.
        reply(frame.command, Codec::floats({float(3.14159265 + 2.8 * std::sin(double(m_clock.elapsed()) / 2000.0))}));
        break;
    case CAN_CMD_STOP_GET_OUT_ENCODER_ANGLE: reply(frame.command, byte(0)); break;
    case CAN_CMD_GET_FAULT_LOG: {
        QByteArray record(64, '\0');
        // Repeats the first request byte, or 0 for an empty request.
        record[0] = in.isEmpty() ? '\0' : in[0];
        record[1] = 1;  // no record committed
        reply(frame.command, record);
        break;
    }
    case CAN_CMD_CALIB_REPORT:
        // Without a finished run since the last start there is nothing to repeat, and the request
        // stays unanswered.
        if (!m_lastCalibrationReport.isEmpty())
            reply(frame.command, m_lastCalibrationReport);
        break;
    case CAN_CMD_SET_TEST_SCOPE: reply(frame.command, byte(1)); break;
    case CAN_CMD_SET_START_TEST:
        m_testCounter = 0;
        reply(frame.command, byte(1));
        break;
    // One step per 25 ticks, half a second: counts 0 to 24 give 1, and 150 gives 7, where it
    // stays. An idle counter of -1 also gives 1, because -1 / 25 truncates to 0.
    case CAN_CMD_GET_TEST_STEP: reply(frame.command, byte(std::uint8_t(std::min(m_testCounter / 25 + 1, 7)))); break;
    case CAN_CMD_GET_TEST_DATA:
        reply(frame.command, Codec::floats({0.0012f, -0.03f, 0.04f, 0.07f, 0.002f, -0.02f, 0.025f, 0.045f}));
        break;
    case CAN_CMD_SET_CONTROL_MODE:
        // The mode changes only while the drive is disabled; the reply carries the mode in force,
        // whether or not it was changed.
        if (!m_enabled && in.size() == 2)
            m_controlMode = Codec::readU16(in, 0);
        reply(frame.command, Codec::u16(std::uint16_t(m_controlMode)) + byte(m_enabled ? 2 : 0));
        break;
    case CAN_CMD_SET_CANFD_DATA_RATE: {
        // Only an echo: the simulated link has no data rate to switch.
        const std::uint8_t requested = in.isEmpty() ? 0xFF : std::uint8_t(in[0]);
        reply(frame.command, byte(requested <= 1 ? requested : 0xFF));
        break;
    }
    case CAN_CMD_GET_PHASE_ANGLE: reply(frame.command, Codec::u32(0) + Codec::floats({0.125f})); break;
    case CAN_CMD_GET_ANGLE_ERROR:
        if (in.size() == 6)
            reply(frame.command, Codec::floats({m_position, m_position - 0.001f, 0.001f, 0.0572958f}));
        break;
    case CAN_CMD_SET_CONTROL_PARAM:
        if (in.size() == 5) {
            // The value follows a leading byte, so it starts at offset 1. The reply puts a zero
            // byte between the two, and CAN_CMD_GET_CONTROL_CONFIG returns the value as its second
            // float.
            m_controlParameter = Codec::readFloat(in, 1);
            reply(frame.command, in.left(1) + byte(0) + in.mid(1, 4));
        }
        break;
    case CAN_CMD_GET_CONTROL_CONFIG:
        reply(frame.command,
              byte(std::uint8_t(m_controlMode)) + QByteArray(3, '\0')
                  + Codec::floats({1.0f, m_controlParameter, 1.0f, 1.0f, 1.0f, 1.0f}));
        break;
    case CAN_CMD_GET_CONTROL_MODE: reply(frame.command, Codec::u16(std::uint16_t(m_controlMode))); break;
    case CAN_CMD_SYSTEM_READ:
    case CAN_CMD_SYSTEM_WRITE:
    case CAN_CMD_SYSTEM_ACTION:
        // Sent as it comes, empty for a request of the wrong length.
        reply(frame.command, m_systemConfig.process(frame.command, in, m_enabled));
        break;
    case CAN_CMD_GET_JOINTSTATUS:
        reply(frame.command, Codec::u16(m_enabled ? 2 : 0) + Codec::u16(0) + Codec::floats({48.0f}));
        break;
    case CAN_CMD_GET_CANFD_TX_RX_COUNT: reply(frame.command, Codec::u32(1234) + Codec::u32(5678)); break;
    case CAN_CMD_GET_EOL_HISTORY: reply(frame.command, endOfLineRecord()); break;
    default:
        // No model of its own: a one-byte 0, even where the catalogue asks for more.
        reply(frame.command, byte(0));
        break;
    }
    return true;
}

// Stores the targets of a request of at least 16 bytes and returns the measured state. The two
// gains arrive as tenths, so 125 means 12.5.
QByteArray SimulatedTransport::motionReply(const QByteArray& request)
{
    m_targetPosition = Codec::readFloat(request, 0);
    m_targetVelocity = Codec::readFloat(request, 4);
    m_targetTorque = Codec::readFloat(request, 8);
    m_targetKp = float(Codec::readU16(request, 12)) / 10.0f;
    m_targetKd = float(Codec::readU16(request, 14)) / 10.0f;
    if (m_enabled) {
        // Each request covers 2.5 percent of the remaining distance, so motion depends on how
        // often requests come and not on the timer. From 0 towards 1.0 the position goes to 0.025,
        // then to about 0.0494.
        const float next = m_position + (m_targetPosition - m_position) * 0.025f;
        // A non-finite target must not poison the position for the rest of the session.
        if (std::isfinite(next))
            m_position = next;
    }

    const double t = seconds();
    QByteArray payload(16, Qt::Uninitialized);
    auto* out = payload.data();
    qToLittleEndian<float>(m_position, out);
    qToLittleEndian<float>(m_enabled ? 0.97f * m_targetVelocity : 0.0f, out + 4);
    qToLittleEndian<float>(m_enabled ? float(double(m_targetTorque) + 0.015 * std::sin(3.0 * t)) : 0.0f, out + 8);
    // Both values are sent in hundredths: 30 to 34 becomes 3000 to 3400 and 28 to 30 becomes 2800
    // to 3000, well inside a qint16.
    qToLittleEndian<qint16>(qint16((2.0 * std::sin(0.1 * t) + 32.0) * 100.0), out + 12);
    qToLittleEndian<qint16>(qint16((std::sin(0.13 * t) + 29.0) * 100.0), out + 14);
    return payload;
}

// Writes the value into the configuration block, where the next CAN_CMD_GET_CONFIG shows it, and
// returns the bytes as the acknowledgement. A payload that is too short is echoed without being
// stored, and extra bytes are cut off.
QByteArray SimulatedTransport::legacyParameter(Command command, const QByteArray& payload)
{
    const Field field = legacyField(command);
    if (payload.size() < field.width)
        return payload;
    const QByteArray value = payload.left(field.width);
    // Replaces as many bytes as it removes, so the later fields keep their offsets.
    m_configurationBlock.replace(field.offset, field.width, value);
    return value;
}

// Builds a 64-byte record with no results until the test has run for 150 ticks, about three
// seconds, which is when the reported test step reaches 7.
QByteArray SimulatedTransport::endOfLineRecord() const
{
    QByteArray record(64, '\0');
    record[36] = char(0xE1);
    record[37] = 4;
    if (m_testCounter > 149) {
        // Nine floats fill bytes 0 to 35, and the four further down fill 48 to 63. Both
        // replacements keep the length, so the record stays at 64 bytes.
        record.replace(0, 36, Codec::floats({0.0012f, -0.03f, 0.04f, 0.07f, 0.002f, -0.02f, 0.025f, 0.045f, 0.005f}));
        record[37] = 1;
        record[38] = 7;
        record[39] = char(m_motorId);
        record[42] = char(0xFF);
        record[43] = 1;
        record[44] = 1;
        record.replace(48, 16, Codec::floats({10.0f, 10.0f, 20.0f, 30.0f}));
    }
    return record;
}

void SimulatedTransport::tick()
{
    // A receiver may close the transport from inside a report; the counters
    // are read again after every emission, so a close stops the rest.
    QPointer<SimulatedTransport> alive(this);

    if (m_outputCalibration >= 0) {
        if (m_outputCalibration + 1 > outputCalibrationTicks) {
            // Set to idle before the report goes out, so that a receiver starting a new run from
            // inside it does not have its counter overwritten.
            m_outputCalibration = -1;
            reply(CAN_CMD_CALIB_REPORT, calibrationReport(6));
            if (!alive)
                return;
        } else {
            ++m_outputCalibration;
        }
    }

    if (m_inputCalibration >= 0) {
        const int d = m_inputCalibration;
        QByteArray report;
        if (d == 0) {
            report = calibrationReport(0);
        } else if (d <= 128) {
            // Counts 1 to 128 carry a float that stays within 0.17 of zero.
            const double value = std::sin(0.08 * d) * 0.15 + std::sin(0.5 * d) * 0.02;
            report = calibrationReport(2, Codec::u16(0) + Codec::floats({float(value)}));
        } else if (d <= inputCalibrationLastReport) {
            // Counts 129 to 256 carry a whole number between -30 and 30; the unsigned cast below
            // keeps the bit pattern of negative values.
            const auto value = std::int32_t(std::sin(0.12 * d) * 30.0);
            report = calibrationReport(3, Codec::u16(0) + Codec::u32(std::uint32_t(value)));
        } else {
            report = calibrationReport(5);
        }
        // Advanced before the emission for the same reason as above: a close or restart by the
        // receiver must have the last word.
        m_inputCalibration = d > inputCalibrationLastReport ? -1 : d + 1;
        reply(CAN_CMD_CALIB_REPORT, report);
        if (!alive)
            return;
    }

    // Goes on counting after the last step, until a close or a new test; the step reply caps the
    // result.
    if (m_testCounter >= 0)
        ++m_testCounter;
}

}  // namespace fenmoor
