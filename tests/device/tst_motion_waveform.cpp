/*
 * Checks how a motion program turns into the target of a single tick, and which programs are
 * refused beforehand. One table hands a program and a time to motionWaveformTarget and compares
 * the five fields that come back. Another hands programs to motionProgramError and compares the
 * message, empty meaning accepted. The rows of that second table are used again to show that an
 * accepted program also encodes through LegacyCanFdCodec::motion. The remaining tests look at
 * precision late in a long timeline and at Kp on the wire.
 */
#include "core/device/MotionWaveform.h"
#include "core/protocol/LegacyCanFdCodec.h"
#include "tests/support/TestEnvironment.h"

#include <cmath>
#include <limits>

using fenmoor::Motion;
using fenmoor::MotionProgram;

namespace {

// Mode and the target's position, velocity and torque keep their defaults, so a sine row can only
// get those values from the waveform itself.
MotionProgram program(int waveform, double amplitude, double frequency, double offset, float kp = 0, float kd = 0)
{
    MotionProgram p;
    p.waveform = waveform;
    p.amplitude = amplitude;
    p.frequency = frequency;
    p.offset = offset;
    p.target.kp = kp;
    p.target.kd = kd;
    return p;
}

}  // namespace

class MotionWaveformTest : public QObject {
    Q_OBJECT
private slots:
    void defaultProgram()
    {
        MotionProgram p;
        QCOMPARE(p.mode, -1);
        QCOMPARE(p.waveform, 0);
        QCOMPARE(p.amplitude, 1.0);
        QCOMPARE(p.frequency, 0.2);
        QCOMPARE(p.offset, 0.0);
    }

    void target_data()
    {
        QTest::addColumn<MotionProgram>("program");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<float>("position");
        QTest::addColumn<float>("velocity");
        QTest::addColumn<float>("torque");
        QTest::addColumn<float>("kp");
        QTest::addColumn<float>("kd");

        MotionProgram constant;
        constant.target = {1.5f, -2.0f, 0.25f, 12.34f, 0.56f};
        // The time of 3 s has no effect here. Gains are rounded to one decimal: 12.34 becomes 12.3
        // and 0.56 becomes 0.6.
        QTest::newRow("constant, gains in tenths") << constant << 3.0 << 1.5f << -2.0f << 0.25f << 12.3f << 0.6f;
        // At time 0 the sine is 0, so the position is the bare offset of 0.2 and the velocity is
        // at its peak, 2π · 1 · 0.5, about 3.14.
        QTest::newRow("position sine at 0")
            << program(1, 0.5, 1, 0.2, 10, 1) << 0.0 << 0.2f << float(6.2831852 * 0.5) << 0.0f << 10.0f << 1.0f;
        // At the quarter period the position peaks at 0.7. The velocity is a residue of about 8e-8
        // rather than 0, and QCOMPARE on floats is relative, so the expected value has to use the
        // same 6.2831852 as the calculation; a more exact π would not match.
        QTest::newRow("position sine at a quarter period")
            << program(1, 0.5, 1, 0.2, 12.34f, 0.06f) << 0.25 << float(0.2 + 0.5 * std::sin(6.2831852 * 0.25))
            << float(6.2831852 * 0.5 * std::cos(6.2831852 * 0.25)) << 0.0f << 12.3f << 0.1f;
        // The angle is a quarter turn, so the velocity is the amplitude of 2. The offset of 7 and
        // the Kp of 30 are set to show that they are dropped, while Kd survives as 0.4.
        QTest::newRow("velocity sine: no position, no Kp")
            << program(3, 2.0, 0.5, 7, 30, 0.44f) << 0.5 << 0.0f << float(2.0 * std::sin(6.2831852 * 0.5 * 0.5)) << 0.0f
            << 0.0f << 0.4f;
        QTest::newRow("torque sine: no gains") << program(2, 1.5, 2, 7, 30, 3) << 0.125 << 0.0f << 0.0f
                                               << float(1.5 * std::sin(6.2831852 * 2 * 0.125)) << 0.0f << 0.0f;
        QTest::newRow("unknown waveform is a torque sine")
            << program(9, 1.5, 2, 7, 30, 3) << 0.125 << 0.0f << 0.0f << float(1.5 * std::sin(6.2831852 * 2 * 0.125))
            << 0.0f << 0.0f;
        // Frequency, amplitude and offset are rounded to single precision
        // before the double arithmetic; the time is not.
        QTest::newRow("inputs in single precision")
            << program(2, 0.1, 0.3, 0) << 1.1 << 0.0f << 0.0f
            << float(double(0.1f) * std::sin(6.2831852 * double(0.3f) * 1.1)) << 0.0f << 0.0f;
    }

    void target()
    {
        QFETCH(MotionProgram, program);
        QFETCH(double, seconds);
        QFETCH(float, position);
        QFETCH(float, velocity);
        QFETCH(float, torque);
        QFETCH(float, kp);
        QFETCH(float, kd);
        const Motion m = fenmoor::motionWaveformTarget(program, seconds);
        // A fuzzy float comparison against 0 succeeds for nothing but 0, so the rows expecting 0
        // demand an exact zero.
        QCOMPARE(m.position, position);
        QCOMPARE(m.velocity, velocity);
        QCOMPARE(m.torque, torque);
        QCOMPARE(m.kp, kp);
        QCOMPARE(m.kd, kd);
    }

    // Hours into the timeline every tick still gets its own target: 100 ticks
    // at 500 Hz of a 20 Hz sine, each as computed with the time in double.
    void longTimelineKeepsEveryTick_data()
    {
        QTest::addColumn<double>("start");
        // 19800 s in single precision has steps of about 1.95 ms, nearly a whole tick. At 68400 s
        // the step is 7.8 ms, so about four ticks of 2 ms would share one time and repeat their
        // target.
        QTest::newRow("5.5 h") << 5.5 * 3600;
        QTest::newRow("19 h") << 19.0 * 3600;
    }
    void longTimelineKeepsEveryTick()
    {
        QFETCH(double, start);
        const MotionProgram sine = program(1, 0.5, 20, 0.1, 5, 0.5);
        int repeated = 0;
        // NaN equals nothing, so the first tick cannot count as a repetition.
        float previous = std::numeric_limits<float>::quiet_NaN();
        for (int tick = 0; tick < 100; ++tick) {
            const double t = start + tick * 0.002;
            const Motion m = fenmoor::motionWaveformTarget(sine, t);
            const double w = 6.2831852 * double(20.0f);
            QVERIFY2(std::abs(double(m.position) - (double(0.1f) + 0.5 * std::sin(w * t))) < 1e-6,
                     qPrintable(QString::number(tick)));
            repeated += m.position == previous ? 1 : 0;
            previous = m.position;
        }
        QCOMPARE(repeated, 0);
    }

    void kpTravelsAsTenths()
    {
        MotionProgram p;
        p.target.kp = 12.34f;
        const QByteArray payload = fenmoor::LegacyCanFdCodec::motion(fenmoor::motionWaveformTarget(p, 0));
        // Bytes 12 and 13 carry Kp as a count of tenths: 12.34 is rounded to 12.3 and travels as
        // 123.
        QCOMPARE(fenmoor::LegacyCanFdCodec::readU16(payload, 12), quint16(123));
    }

    void programCheck_data()
    {
        const double big = 1e39;  // finite double, beyond float
        const double inf = std::numeric_limits<double>::infinity();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const QString invalid = "运动参数无效";
        const QString single = "运动参数无效 · 正弦幅值、偏置或峰值速度超出单精度浮点范围";

        QTest::addColumn<MotionProgram>("program");
        QTest::addColumn<QString>("error");
        QTest::newRow("default") << MotionProgram{} << QString();
        // 20 Hz is still accepted and 20.001 Hz is not, so the upper limit is inclusive, as is the
        // lower one at 0 Hz.
        QTest::newRow("20 Hz") << program(1, 1, 20, 0) << QString();
        QTest::newRow("20.001 Hz") << program(1, 1, 20.001, 0) << invalid;
        QTest::newRow("negative frequency") << program(1, 1, -0.1, 0) << invalid;
        QTest::newRow("0 Hz") << program(1, 1, 0, 0) << QString();
        QTest::newRow("NaN frequency") << program(1, 1, nan, 0) << invalid;
        QTest::newRow("infinite amplitude") << program(2, inf, 1, 0) << invalid;
        QTest::newRow("NaN offset") << program(0, 1, 1, nan) << invalid;
        // In tenths this is 32768, one more than a signed 16-bit number holds.
        QTest::newRow("Kp above range") << program(1, 1, 1, 0, 3276.8f) << invalid;
        QTest::newRow("negative Kd") << program(1, 1, 1, 0, 1, -0.1f) << invalid;
        MotionProgram infiniteTarget;
        infiniteTarget.target.torque = std::numeric_limits<float>::infinity();
        QTest::newRow("infinite target") << infiniteTarget << invalid;
        // The mend: finite doubles the single-precision tick cannot carry.
        QTest::newRow("torque sine amplitude beyond float") << program(2, big, 1, 0) << single;
        QTest::newRow("velocity sine amplitude beyond float") << program(3, -big, 1, 0) << single;
        QTest::newRow("position sine offset beyond float") << program(1, 1, 1, big) << single;
        // Offset and amplitude fit a float separately, but their sum of 6e38 exceeds its largest
        // value of about 3.4e38.
        QTest::newRow("position sine peak position overflows") << program(1, 3e38, 1, 3e38) << single;
        // The peak velocity is 2π · 2 · 3e37, about 3.8e38, which is too large although the
        // amplitude is not.
        QTest::newRow("position sine peak velocity overflows") << program(1, 3e37, 2, 0) << single;
        QTest::newRow("position sine largest peak velocity")
            << program(1, 3e37, 1, 0) << QString();  // 2π · 3e37 still fits
        // A velocity sine is not multiplied by its frequency, so 3e38 stays the peak even at 20
        // Hz.
        QTest::newRow("velocity sine large amplitude, high frequency") << program(3, 3e38, 20, 0) << QString();
        // Unused by a constant target: only checked as finite doubles.
        QTest::newRow("constant with huge amplitude") << program(0, big, 1, big) << QString();
        QTest::newRow("torque sine ignores offset") << program(2, 1, 1, big) << QString();
    }

    void programCheck()
    {
        QFETCH(MotionProgram, program);
        QFETCH(QString, error);
        QCOMPARE(fenmoor::motionProgramError(program), error);
    }

    // Whatever passes the check encodes at every tick.
    void acceptedProgramsEncode_data() { programCheck_data(); }
    void acceptedProgramsEncode()
    {
        QFETCH(MotionProgram, program);
        // The error column is not consulted; the check itself decides which rows go on to be
        // encoded.
        if (!fenmoor::motionProgramError(program).isEmpty())
            QSKIP("refused");
        // For the 20 Hz rows 0.0125 s is the quarter period, where the sine peaks; the later times
        // reach other phases and slower sines. An empty payload means that the codec refused the
        // target.
        for (double t : {0.0, 0.0125, 0.025, 0.05, 0.1, 1.0 / 3, 12.5})
            QVERIFY2(!fenmoor::LegacyCanFdCodec::motion(fenmoor::motionWaveformTarget(program, t)).isEmpty(),
                     qPrintable(QString::number(t)));
    }
};

// The class with Q_OBJECT is defined in a .cpp, so the moc output has to be included below it.
BRACKWELL_TEST_MAIN(MotionWaveformTest)
#include "tst_motion_waveform.moc"
