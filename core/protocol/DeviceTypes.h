#pragma once

#include <QMetaType>

#include <cstdint>

namespace fenmoor {

// Feedback of one command-4 reply. `time` is seconds on the device service's
// motion timeline (0 straight from the decoder).
struct Telemetry {
    double time = 0;
    float position = 0;           // rad
    float velocity = 0;           // rad/s
    float torque = 0;             // N·m, or A in the current modes
    float motorTemperature = 0;   // °C
    float driverTemperature = 0;  // °C
};

// One motion target. Kp and Kd travel as unsigned tenths: 0..3276.7.
struct Motion {
    float position = 0;  // rad
    float velocity = 0;  // rad/s
    float torque = 0;    // feed-forward N·m, A in the current modes
    float kp = 0;
    float kd = 0;
};

// A single-joint streaming program.
struct MotionProgram {
    Motion target;
    int mode = -1;     // control mode it was made for; -1 accepts any
    int waveform = 0;  // 0 constant, 1 position sine, 2 torque sine, 3 velocity sine
    double amplitude = 1.0;
    double frequency = 0.2;  // Hz, 0..20
    double offset = 0;       // rad, position sine only
};

// Per-joint sine following of a multi-joint send request.
struct PositionFollow {
    bool enabled = false;
    double amplitude = 0;  // rad
    double frequency = 0;  // Hz
    double offset = 0;     // rad
};

// Single-joint motion frame counters.
struct SingleMotionStatistics {
    std::int64_t sent = 0;
    std::int64_t received = 0;
    std::int64_t lost = 0;

    friend bool operator==(const SingleMotionStatistics&, const SingleMotionStatistics&) = default;
};

// Command-38 reply.
struct PhaseAngleData {
    std::int32_t phaseOrder = 0;  // 0 UVW forward, 1 UWV reverse, else unknown
    float electricalOffset = 0;
};

// Command-39 reply.
struct AngleErrorData {
    float referenceAngle = 0;  // rad
    float jointAngle = 0;      // rad
    float errorRadians = 0;
    float errorDegrees = 0;
};

// Command-53 reply.
struct CanFdCounters {
    std::uint32_t rxCount = 0;  // frames the joint received
    std::uint32_t txCount = 0;  // frames it transmitted
};

// Registers the records above with Qt's meta-type system (idempotent).
void registerDeviceMetaTypes();

}  // namespace fenmoor

Q_DECLARE_METATYPE(fenmoor::Telemetry)
Q_DECLARE_METATYPE(fenmoor::Motion)
Q_DECLARE_METATYPE(fenmoor::MotionProgram)
Q_DECLARE_METATYPE(fenmoor::PositionFollow)
Q_DECLARE_METATYPE(fenmoor::SingleMotionStatistics)
Q_DECLARE_METATYPE(fenmoor::PhaseAngleData)
Q_DECLARE_METATYPE(fenmoor::AngleErrorData)
Q_DECLARE_METATYPE(fenmoor::CanFdCounters)
