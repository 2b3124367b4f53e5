/*
 * Computes the target of a motion program at a given time and checks beforehand that the program
 * can be sent. motionWaveformTarget() does no checking of its own, so motionProgramError() has to
 * accept a program first.
 */
#include "core/device/MotionWaveform.h"

#include "core/protocol/LegacyCanFdCodec.h"

#include <cmath>
#include <limits>

namespace fenmoor {

namespace {

bool fitsFloat(double value)
{
    // The magnitude is tested in double, before any narrowing: 1e39 is finite as a double but has
    // no float value.
    return std::isfinite(value) && std::abs(value) <= double(std::numeric_limits<float>::max());
}

}  // namespace

float roundToTenths(float value) { return float(std::round(double(value) * 10.0) / 10.0); }

Motion motionWaveformTarget(const MotionProgram& program, double seconds)
{
    Motion target;
    if (program.waveform == 0) {
        target = program.target;
        target.kp = roundToTenths(program.target.kp);
        target.kd = roundToTenths(program.target.kd);
        return target;
    }
    // Computed in double from the single-precision frequency, amplitude and
    // offset, stored as floats. The time stays in double: in single precision
    // it would step in whole milliseconds after a few hours of timeline.
    const double frequency = float(program.frequency);
    const double t = seconds;
    const double amplitude = float(program.amplitude);
    const double offset = float(program.offset);
    const double w = motionWaveformTwoPi * frequency;
    const double s = std::sin(w * t);
    const double c = std::cos(w * t);
    switch (program.waveform) {
    case 1:
        // Velocity is the derivative of position: amplitude 2 at 0.5 Hz gives w of about 3.14 and
        // a peak velocity of about 6.28.
        target.position = float(offset + amplitude * s);
        target.velocity = float(w * amplitude * c);
        target.kp = roundToTenths(program.target.kp);
        target.kd = roundToTenths(program.target.kd);
        break;
    case 3:
        target.velocity = float(amplitude * s);
        target.kd = roundToTenths(program.target.kd);
        break;
    default: target.torque = float(amplitude * s); break;
    }
    return target;
}

QString motionProgramError(const MotionProgram& program)
{
    const QString invalid = QStringLiteral("运动参数无效");
    // The target is checked for sines too, since their gains come from it.
    if (!std::isfinite(program.frequency) || program.frequency < 0 || program.frequency > 20
        || !std::isfinite(program.amplitude) || !std::isfinite(program.offset)
        || LegacyCanFdCodec::motion(program.target).isEmpty())
        return invalid;
    if (program.waveform == 0)
        return {};
    // The tick works in single precision: refuse what it cannot represent.
    bool fits = fitsFloat(program.amplitude);
    if (fits && program.waveform == 1) {
        // Narrowed as in the tick, which is defined only because fitsFloat() accepted the
        // amplitude first. The extremes are |offset| + amplitude and w * amplitude; the velocity
        // and torque sines ignore the offset, so theirs goes unchecked.
        const double amplitude = std::abs(double(float(program.amplitude)));
        fits = fitsFloat(program.offset) && fitsFloat(std::abs(double(float(program.offset))) + amplitude)
            && fitsFloat(motionWaveformTwoPi * double(float(program.frequency)) * amplitude);
    }
    if (!fits)
        return invalid + QStringLiteral(" · 正弦幅值、偏置或峰值速度超出单精度浮点范围");
    return {};
}

}  // namespace fenmoor
