#pragma once

#include "core/protocol/DeviceTypes.h"

#include <QString>

namespace fenmoor {

// 2π as the drive tools have always used it for the single-joint sines.
inline constexpr double motionWaveformTwoPi = 6.2831852;

// Kp and Kd travel as tenths; the stream sends them already rounded.
float roundToTenths(float value);

// The target of one tick of `program` at `seconds` on the motion timeline:
// waveform 0 the constant target, 1 position sine, 3 velocity sine, anything
// else the torque sine.
Motion motionWaveformTarget(const MotionProgram& program, double seconds);

// Why `program` cannot be streamed, or an empty text when it can: frequency
// outside 0..20 Hz, non-finite values, a target the motion payload cannot
// carry, or a sine whose values (peak position and peak velocity included)
// do not fit in single precision, in which every frame would fail to encode.
QString motionProgramError(const MotionProgram& program);

}  // namespace fenmoor
