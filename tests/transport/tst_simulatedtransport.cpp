/*
 * Drives a simulated joint from the outside: frames go in through send, replies come back through
 * the frameReceived signal, and their payloads are compared with expected bytes. Most tests go
 * through Rig, which opens a drive, records its frames and turns a command into the reply that
 * arrived during the call. Timed behaviour is advanced by calling tick by hand, so calibration and
 * inspection runs are checked tick by tick without waiting. A frame that send refuses and a frame
 * it accepts without answering are different outcomes, told apart by the return value. Each test
 * makes its own drive, so no state passes from one to the next.
 */
#include "core/protocol/LegacyCanFdCodec.h"
#include "core/protocol/SystemConfigProtocol.h"
#include "core/transport/SimulatedTransport.h"
#include "core/transport/TransportFactory.h"
#include "tests/support/Builders.h"
#include "tests/support/TestEnvironment.h"

#include <QPointer>
#include <QSignalSpy>

#include <cmath>
#include <optional>

using namespace fenmoor;
using Codec = LegacyCanFdCodec;

namespace {

// The defaults matter beyond brevity: some tests send a CanFrame whose channel and node are left
// unset, and those frames are accepted by a drive opened with id 1 on channel 0.
DeviceSession session(std::uint8_t id = 1, std::uint8_t channel = 0, int bitrate = 5000000,
                      const QString& ip = QStringLiteral("127.0.0.7"))
{
    return test::sessionFor(ip, channel, id, bitrate);
}

// The last two fields stay at 10 and 1 because no test varies them. The position is the first
// float of the payload, which the non-finite test relies on when it overwrites bytes 0 to 3.
QByteArray motion(float position, float velocity = 0, float torque = 0)
{
    return Codec::motion(Motion{position, velocity, torque, 10.0f, 1.0f});
}

// A simulated drive with a recorder on its replies.
class Rig {
public:
    // The recorder is connected before open, so a frame emitted while opening would be recorded
    // too. The lambda holds this, which ties it to the Rig's own address.
    explicit Rig(const DeviceSession& s = session())
    {
        // Sender and receiver live in the same thread, so the slot runs directly inside the emit.
        // That is what lets the sending flag tell a synchronous reply from a later one.
        QObject::connect(&drive, &Transport::frameReceived, &drive, [this](const CanFrame& frame) {
            received << frame;
            insideSend << sending;
        });
        opened = drive.open(s);
        // Copied from the session so that ask reaches the joint by default. Both are plain members
        // that a test changes when it moves the joint or aims elsewhere.
        node = s.address.id;
        channel = s.address.channel;
    }

    // Sends one frame to the joint and returns the payload of the one reply that
    // arrived inside send, or nothing when there was none.
    std::optional<QByteArray> ask(Command command, const QByteArray& payload = {})
    {
        // A refused frame and an accepted frame without a reply both become nullopt here; tests
        // that need the difference call exchange and read accepted. An empty QByteArray is a real
        // reply with no payload, not a missing one.
        const auto replies = exchange(command, payload, node);
        if (replies.isEmpty())
            return std::nullopt;
        // The Qt Test macros leave through a plain return, which does not fit a function that
        // returns a value, so the process is aborted instead.
        if (replies.size() != 1)
            qFatal("more than one reply to one frame");
        return replies.first().payload;
    }

    // Takes the target node as an argument but the channel from the member, so a test that aims at
    // another channel sets rig.channel first. Every frame that arrives during the send is
    // returned, in order of arrival.
    QList<CanFrame> exchange(Command command, const QByteArray& payload, std::uint8_t toNode, bool* accepted = nullptr)
    {
        CanFrame frame;
        frame.channel = channel;
        frame.node = toNode;
        frame.command = command;
        frame.payload = payload;
        // Remembering the old size instead of clearing the list keeps the whole history, with
        // insideSend still matching it entry by entry.
        const qsizetype before = received.size();
        sending = true;
        const bool ok = drive.send(frame);
        sending = false;
        if (accepted)
            *accepted = ok;
        return received.mid(before);
    }

    // Runs n ticks and returns the payloads of the reports they emitted.
    QList<QByteArray> ticks(int n)
    {
        // Replies recorded by earlier exchanges lie before this mark and stay out of the result.
        const qsizetype before = received.size();
        for (int i = 0; i < n; ++i)
            drive.tick();
        QList<QByteArray> reports;
        for (const auto& frame : received.mid(before)) {
            // A reply to a command has no place here, since nothing is sent during the loop.
            // Checking the command lets callers compare bare payloads.
            if (frame.command != CAN_CMD_CALIB_REPORT)
                qFatal("tick emitted something other than a calibration report");
            reports << frame.payload;
        }
        return reports;
    }

    // Aborts when the reply is missing or does not parse, so callers can read the value directly.
    // It goes through ask, so rig.node has to be current after a change of id.
    SystemParameterReply parameter(quint16 id)
    {
        const auto reply = ask(CAN_CMD_SYSTEM_READ, systemParameterRequest(id, 7));
        if (!reply || !parseSystemParameter(*reply))
            qFatal("no parameter reply");
        return *parseSystemParameter(*reply);
    }

    SimulatedTransport drive;
    QList<CanFrame> received;
    // Runs parallel to received: entry i says whether frame i arrived while exchange was inside
    // send. Frames from tick are recorded as false.
    QList<bool> insideSend;
    // True just for the duration of the send call in exchange.
    bool sending = false;
    // Keeps the result of open, which a constructor cannot return; tests with unusual sessions
    // check it before going on.
    bool opened = false;
    std::uint8_t node = 1;
    std::uint8_t channel = 0;
};

// QByteArray::fromHex skips characters that are not hex digits, so the expected bytes can be
// grouped with spaces, as in "010a e803".
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// The bytes count on from block to block: block(0) is 00 to 07 and block(1) is 08 to 0f.
// Neighbouring blocks therefore differ, and a lost or swapped block would change the checksum of
// the image.
QByteArray block(int index)
{
    QByteArray bytes(8, '\0');
    for (int i = 0; i < 8; ++i)
        bytes[i] = char(index * 8 + i);
    return bytes;
}

// Eight bytes: the image length, then its CRC. The length is a parameter of its own so that a test
// can send one that disagrees with the blocks.
QByteArray check(qint32 length, quint32 crc) { return Codec::u32(quint32(length)) + Codec::u32(crc); }

}  // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the table for the slot of
// the same name, which then runs once per row and reads its values with QFETCH.
class SimulatedTransportTest : public QObject {
    Q_OBJECT
private slots:
    // Each refused row changes one field of a session that would open. The protocol id has to
    // match exactly, so another case or a leading space is enough for a refusal, and of the three
    // rates 5 and 8 Mbit/s open.
    void opensOnlyValidSessions_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<int>("bitrate");
        QTest::addColumn<bool>("opens");
        QTest::newRow("5 Mbit/s") << "corvane.wirelay.canfd.v1" << 5000000 << true;
        QTest::newRow("8 Mbit/s") << "corvane.wirelay.canfd.v1" << 8000000 << true;
        QTest::newRow("1 Mbit/s") << "corvane.wirelay.canfd.v1" << 1000000 << false;
        QTest::newRow("other case") << "Corvane.wirelay.canfd.v1" << 5000000 << false;
        QTest::newRow("padded id") << " corvane.wirelay.canfd.v1" << 5000000 << false;
        QTest::newRow("unknown id") << "corvane.other" << 5000000 << false;
    }

    void opensOnlyValidSessions()
    {
        QFETCH(QString, protocol);
        QFETCH(int, bitrate);
        QFETCH(bool, opens);
        SimulatedTransport drive;
        // The spy shows that a refusal is reported by the return value alone: the error count
        // stays at 0 for the rows that do not open as well.
        QSignalSpy errors(&drive, &Transport::errorOccurred);
        QVERIFY(!drive.isOpen());
        DeviceSession s = session();
        s.protocol = protocol;
        s.bitrate = bitrate;
        QCOMPARE(drive.open(s), opens);
        QCOMPARE(drive.isOpen(), opens);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(drive.initialRequestDelayMs(), 0);
    }

    // A refused open does not fall back to the session that was running. The old session is gone,
    // and the drive takes no more frames until an open succeeds.
    void failedOpenClosesAnOpenDrive()
    {
        Rig rig;
        QVERIFY(rig.opened);
        QVERIFY(rig.ask(CAN_CMD_MOTOR_ENABLE));
        DeviceSession bad = session();
        bad.bitrate = 1000000;
        QVERIFY(!rig.drive.open(bad));
        QVERIFY(!rig.drive.isOpen());
        // Starts as true so that the later check proves that exchange really stored a refusal.
        bool accepted = true;
        QVERIFY(rig.exchange(CAN_CMD_GET_STATUSWORD, {}, 1, &accepted).isEmpty());
        QVERIFY(!accepted);
    }

    // Closing refuses frames but keeps the signal connections, so after reopening the same
    // recorder receives the reply again.
    void sendNeedsAnOpenDrive()
    {
        Rig rig;
        rig.drive.close();
        QVERIFY(!rig.drive.isOpen());
        bool accepted = true;
        QVERIFY(rig.exchange(CAN_CMD_GET_FW_VERSION, {}, 1, &accepted).isEmpty());
        QVERIFY(!accepted);
        QVERIFY(rig.drive.open(session()));
        QVERIFY(rig.ask(CAN_CMD_GET_FW_VERSION));
    }

    void replyFrameAndSynchrony()
    {
        // Every address part differs from the defaults, so a reply built from fixed values would
        // not pass. The last part of the address, 300, is larger than a byte on purpose.
        Rig rig(session(3, 2, 8000000, QStringLiteral("10.1.2.300")));
        QVERIFY(rig.opened);
        bool accepted = false;
        const auto replies = rig.exchange(CAN_CMD_GET_FW_VERSION, {}, 3, &accepted);
        QVERIFY(accepted);
        QCOMPARE(replies.size(), 1);
        const CanFrame& frame = replies.first();
        // The board number is the last part of the address cut down to one byte: 300 - 256 = 44.
        // The default session ends in 7 and gives board 7.
        QCOMPARE(frame.board, std::uint8_t(44));
        QCOMPARE(frame.channel, std::uint8_t(2));
        QCOMPARE(frame.node, std::uint8_t(3));
        QCOMPARE(frame.command, CAN_CMD_GET_FW_VERSION);
        QCOMPARE(frame.payload, hex("03007600"));
        // The simulated drive leaves timestamp and sequence unset, so code that reads replies has
        // to cope with frames that lack them.
        QVERIFY(frame.timestamp.isNull());
        QVERIFY(!frame.sequence);
        // One entry, and it is true: the reply was delivered before send returned, and nothing
        // else was emitted.
        QCOMPARE(rig.insideSend, QList<bool>{true});
    }

    // Channel and node must both match. A wrong node, a wrong channel and node 31 are each refused
    // without a reply, even when node 31 is asked for its id.
    void addressing()
    {
        Rig rig(session(1, 1));
        bool accepted = true;
        QVERIFY(rig.exchange(CAN_CMD_GET_STATUSWORD, {}, 2, &accepted).isEmpty());
        QVERIFY(!accepted);
        rig.channel = 0;
        QVERIFY(rig.exchange(CAN_CMD_GET_STATUSWORD, {}, 1, &accepted).isEmpty());
        QVERIFY(!accepted);
        rig.channel = 1;
        QVERIFY(rig.exchange(CAN_CMD_GET_CANID, {}, 31, &accepted).isEmpty());
        QVERIFY(!accepted);
        // The same channel with the right node works, so the refusals before it came from the
        // address and left the drive usable.
        QCOMPARE(rig.exchange(CAN_CMD_GET_STATUSWORD, {}, 1, &accepted).size(), 1);
        QVERIFY(accepted);
    }

    // The id in use changes with the command itself, without reopening. The old id is refused from
    // the next frame on, so a sender has to switch as soon as it has the acknowledgement.
    void commandEightMovesTheJoint()
    {
        Rig rig;
        // The acknowledgement still comes from the old id; later frames need the new one.
        const auto ack = rig.exchange(CAN_CMD_SET_ID, hex("02"), 1);
        QCOMPARE(ack.size(), 1);
        QCOMPARE(ack.first().node, std::uint8_t(1));
        QCOMPARE(ack.first().payload, hex("02"));

        bool accepted = true;
        QVERIFY(rig.exchange(CAN_CMD_GET_STATUSWORD, {}, 1, &accepted).isEmpty());
        QVERIFY(!accepted);
        const auto answer = rig.exchange(CAN_CMD_GET_CONFIG, {}, 2, &accepted);
        QVERIFY(accepted);
        QCOMPARE(answer.size(), 1);
        QCOMPARE(answer.first().node, std::uint8_t(2));
        // Byte 4 of the configuration block carries the id, and it follows the move.
        QCOMPARE(quint8(answer.first().payload[4]), quint8(2));

        // Without a payload nothing moves.
        rig.node = 2;
        // The reply exists but is empty, because the command echoes what it was given. The status
        // word request after it shows that the joint still answers at node 2.
        QCOMPARE(rig.ask(CAN_CMD_SET_ID), QByteArray());
        QVERIFY(rig.ask(CAN_CMD_GET_STATUSWORD));
    }

    // A disabled drive still answers a motion frame with full feedback, but the targets have no
    // effect: position, velocity and torque all stay at exactly 0.
    void motionWhileDisabled()
    {
        Rig rig;
        const auto reply = rig.ask(CAN_CMD_MOTOR_CONTROL, motion(1.0f, 2.0f, 0.5f));
        QVERIFY(reply);
        QCOMPARE(reply->size(), 16);
        const auto feedback = Codec::telemetry(*reply);
        QVERIFY(feedback);
        QCOMPARE(feedback->position, 0.0f);
        QCOMPARE(feedback->velocity, 0.0f);
        QCOMPARE(feedback->torque, 0.0f);
        // The temperatures are not fixed values, so they are checked against their range.
        QVERIFY(feedback->motorTemperature >= 30.0f && feedback->motorTemperature <= 34.0f);
        QVERIFY(feedback->driverTemperature >= 28.0f && feedback->driverTemperature <= 30.0f);
        // This request needs a payload of exactly six bytes; five or seven get no reply. The first
        // float of the answer is the position.
        QCOMPARE(Codec::readFloat(*rig.ask(CAN_CMD_GET_ANGLE_ERROR, QByteArray(6, '\0')), 0), 0.0f);
    }

    void motionFollowsTheTargetWhenEnabled()
    {
        Rig rig;
        QCOMPARE(rig.ask(CAN_CMD_MOTOR_ENABLE), hex("0000"));
        std::optional<Telemetry> feedback;
        for (int i = 0; i < 40; ++i)
            feedback =
                Codec::telemetry(rig.ask(CAN_CMD_MOTOR_CONTROL, motion(1.0f, 2.0f, 0.5f)).value_or(QByteArray()));
        QVERIFY(feedback);
        // Each motion frame closes 2.5 % of the gap, so 0.975 of it remains. After 40 frames the
        // gap is 0.975^40 = 0.363 and the position 0.637, which also lies within 0.005 of the
        // rounded 0.64 below.
        const double expected = 1.0 - std::pow(0.975, 40);
        QVERIFY2(std::abs(feedback->position - expected) < 1e-4, qPrintable(QString::number(feedback->position)));
        QVERIFY(std::abs(feedback->position - 0.64) < 0.005);
        // The reported velocity is 97 % of the commanded one, here 1.94, and does not depend on
        // the position reached.
        QCOMPARE(feedback->velocity, 0.97f * 2.0f);
        // Torque follows the command with a deviation of up to 0.015; the extra 0.0001 leaves room
        // for float rounding.
        QVERIFY(std::abs(feedback->torque - 0.5f) <= 0.0151f);
        // Angle-error and set-home see the same simulated position.
        const auto angle = rig.ask(CAN_CMD_GET_ANGLE_ERROR, QByteArray(6, '\0'));
        QVERIFY(angle);
        QCOMPARE(Codec::readFloat(*angle, 0), feedback->position);
        // The second angle is kept 0.001 below the first, whatever the position.
        QCOMPARE(Codec::readFloat(*angle, 4), feedback->position - 0.001f);
        QCOMPARE(rig.ask(CAN_CMD_SET_HOME), hex("00"));
        // Setting home makes the current position the new zero, so the 0.637 reached above now
        // reads as 0.
        QCOMPARE(Codec::readFloat(*rig.ask(CAN_CMD_GET_ANGLE_ERROR, QByteArray(6, '\0')), 0), 0.0f);
    }

    // Disabling stops the motion but does not move the joint back. The eleven frames bring it to 1
    // - 0.975^11 = 0.243, and it has to stay there.
    void disableKeepsPositionAndClearsTargets()
    {
        Rig rig;
        rig.ask(CAN_CMD_MOTOR_ENABLE);
        for (int i = 0; i < 10; ++i)
            rig.ask(CAN_CMD_MOTOR_CONTROL, motion(1.0f));
        const float reached = Codec::telemetry(*rig.ask(CAN_CMD_MOTOR_CONTROL, motion(1.0f)))->position;
        QCOMPARE(rig.ask(CAN_CMD_MOTOR_DISABLE), hex("00"));
        // New targets sent while disabled are answered but not followed, so the feedback repeats
        // the old position with zero velocity and torque.
        const auto after = Codec::telemetry(*rig.ask(CAN_CMD_MOTOR_CONTROL, motion(5.0f, 3.0f, 1.0f)));
        QCOMPARE(after->position, reached);
        QCOMPARE(after->velocity, 0.0f);
        QCOMPARE(after->torque, 0.0f);
        QCOMPARE(rig.ask(CAN_CMD_MOTOR_RESET), hex("00"));
        // The first two status bytes are 0, so a reset leaves the drive disabled.
        QCOMPARE(rig.ask(CAN_CMD_GET_JOINTSTATUS)->left(2), hex("0000"));
    }

    // With fewer than 16 bytes the frame is accepted but not answered: send reports that the frame
    // was taken, not that a reply followed. Bytes beyond those needed are ignored, and the
    // feedback stays 16 bytes long.
    void motionNeedsSixteenBytes()
    {
        Rig rig;
        bool accepted = false;
        QVERIFY(rig.exchange(CAN_CMD_MOTOR_CONTROL, QByteArray(15, '\0'), 1, &accepted).isEmpty());
        QVERIFY(accepted);
        const auto longer = rig.ask(CAN_CMD_MOTOR_CONTROL, motion(0.5f) + QByteArray(4, '\x7f'));
        QVERIFY(longer);
        QCOMPARE(longer->size(), 16);
    }

    // The position is computed from its previous value, so a single NaN taken into it would stay
    // in every later result.
    void nonFiniteTargetDoesNotPoisonThePosition()
    {
        Rig rig;
        rig.ask(CAN_CMD_MOTOR_ENABLE);
        rig.ask(CAN_CMD_MOTOR_CONTROL, motion(1.0f));
        QByteArray bad = motion(0.0f);
        // Replaces just the position, which fills the first four bytes; the rest of the frame
        // stays valid.
        bad.replace(0, 4, Codec::floats({std::numeric_limits<float>::quiet_NaN()}));
        QVERIFY(rig.ask(CAN_CMD_MOTOR_CONTROL, bad));
        const auto feedback = Codec::telemetry(*rig.ask(CAN_CMD_MOTOR_CONTROL, motion(1.0f)));
        QVERIFY(feedback);
        // The first frame gives 0.025 and the last one 0.025 + 0.975 * 0.025 = 0.0494. A further
        // full step towards 1 would give 0.073 and fail, and a NaN fails both comparisons.
        QVERIFY(feedback->position > 0.04f && feedback->position < 0.06f);
    }

    // Ten blocks of 8 bytes make 80, and the two wrong lengths are one block short or long. Their
    // CRC is right, so result 1 can come from the length alone; result 2 needs a right length with
    // a wrong CRC.
    void firmwareTransfer_data()
    {
        QTest::addColumn<int>("blocks");
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("rightCrc");
        QTest::addColumn<int>("result");
        QTest::newRow("right length and crc") << 10 << 80 << true << 0;
        QTest::newRow("short length") << 10 << 72 << true << 1;
        QTest::newRow("long length") << 10 << 88 << true << 1;
        QTest::newRow("wrong crc") << 10 << 80 << false << 2;
        QTest::newRow("one block") << 1 << 8 << true << 0;
    }

    void firmwareTransfer()
    {
        QFETCH(int, blocks);
        QFETCH(int, length);
        QFETCH(bool, rightCrc);
        QFETCH(int, result);
        Rig rig;
        // The erase has to come first; it opens the transfer that the blocks and the check belong
        // to.
        QCOMPARE(rig.ask(CAN_CMD_WRITE_APP_BACK_START), hex("00"));
        QByteArray image;
        for (int i = 0; i < blocks; ++i) {
            QCOMPARE(rig.ask(CAN_CMD_WRITE_APP_BACK, block(i)), hex("00"));
            image += block(i);
        }
        // The CRC covers all blocks joined in the order sent. Flipping its lowest bit gives a
        // value that is certain to differ.
        const quint32 crc = Codec::crc32(image) ^ (rightCrc ? 0u : 1u);
        QCOMPARE(rig.ask(CAN_CMD_CHECK_APP_BACK, check(length, crc)), byteOf(result));
        // Whatever the outcome, the transfer is over: further blocks and checks get no reply.
        QVERIFY(!rig.ask(CAN_CMD_WRITE_APP_BACK, block(0)));
        QVERIFY(!rig.ask(CAN_CMD_CHECK_APP_BACK, check(length, crc)));
        // Starting never answers.
        bool accepted = false;
        QVERIFY(rig.exchange(CAN_CMD_DFU_START, {}, 1, &accepted).isEmpty());
        QVERIFY(accepted);
        // A fresh erase starts over.
        QCOMPARE(rig.ask(CAN_CMD_WRITE_APP_BACK_START), hex("00"));
        QCOMPARE(rig.ask(CAN_CMD_WRITE_APP_BACK, block(0)), hex("00"));
        // The length and CRC cover the new block alone, so the erase has dropped the bytes of the
        // first transfer.
        QCOMPARE(rig.ask(CAN_CMD_CHECK_APP_BACK, check(8, Codec::crc32(block(0)))), hex("00"));
    }

    // A step that is out of order or has the wrong size gets no reply and leaves the transfer
    // where it was, so the right step still works afterwards.
    void firmwareStageGates()
    {
        Rig rig;
        QVERIFY(!rig.ask(CAN_CMD_WRITE_APP_BACK, block(0)));         // not erased
        QVERIFY(!rig.ask(CAN_CMD_WRITE_APP_BACK_START, hex("00")));  // erase takes no payload
        QCOMPARE(rig.ask(CAN_CMD_WRITE_APP_BACK_START), hex("00"));
        QVERIFY(!rig.ask(CAN_CMD_CHECK_APP_BACK, check(0, 0)));       // nothing received yet
        QVERIFY(!rig.ask(CAN_CMD_WRITE_APP_BACK, block(0).left(7)));  // blocks are 8 bytes
        QCOMPARE(rig.ask(CAN_CMD_WRITE_APP_BACK, block(0)), hex("00"));
        QVERIFY(!rig.ask(CAN_CMD_CHECK_APP_BACK, check(8, 0).left(7)));
        // Start before verification changes nothing: the check still succeeds.
        QVERIFY(!rig.ask(CAN_CMD_DFU_START));
        QCOMPARE(rig.ask(CAN_CMD_CHECK_APP_BACK, check(8, Codec::crc32(block(0)))), hex("00"));
        // Start with a payload is ignored: stage stays verified, a new erase is still possible.
        QVERIFY(!rig.ask(CAN_CMD_DFU_START, hex("00")));
        // Once verified, the image takes no more blocks until the next erase.
        QVERIFY(!rig.ask(CAN_CMD_WRITE_APP_BACK, block(1)));
        // Closing drops the transfer.
        QCOMPARE(rig.ask(CAN_CMD_WRITE_APP_BACK_START), hex("00"));
        QCOMPARE(rig.ask(CAN_CMD_WRITE_APP_BACK, block(0)), hex("00"));
        rig.drive.close();
        QVERIFY(rig.drive.open(session()));
        QVERIFY(!rig.ask(CAN_CMD_WRITE_APP_BACK, block(1)));
    }

    void firmwareImageLimit()
    {
        Rig rig;
        QCOMPARE(rig.ask(CAN_CMD_WRITE_APP_BACK_START), hex("00"));
        // The content does not matter for the limit, so the same block is sent each time.
        const QByteArray zero(8, '\0');
        for (int i = 0; i < 32768; ++i) {
            // 32768 blocks of 8 bytes are 262144 bytes, exactly the limit, so all of them must be
            // taken. A missing reply differs from 00 as well, and the message names the block that
            // failed.
            if (rig.ask(CAN_CMD_WRITE_APP_BACK, zero) != hex("00"))
                QFAIL(qPrintable(QStringLiteral("block %1 refused").arg(i)));
        }
        // 256 KiB held: the next block is refused and the transfer ends.
        QCOMPARE(rig.ask(CAN_CMD_WRITE_APP_BACK, zero), hex("01"));
        QVERIFY(!rig.ask(CAN_CMD_WRITE_APP_BACK, zero));
        // Length and CRC describe the full image correctly, yet there is no reply: the block over
        // the limit ended the transfer, and the bytes held before it cannot be verified any more.
        QVERIFY(!rig.ask(CAN_CMD_CHECK_APP_BACK, check(262144, Codec::crc32(QByteArray(262144, '\0')))));
    }

    void inputCalibrationReports()
    {
        Rig rig;
        // Before any run has finished there is nothing to report, so the command is accepted
        // without a reply.
        QVERIFY(!rig.ask(CAN_CMD_CALIB_REPORT));
        QCOMPARE(rig.ask(CAN_CMD_MOTOR_CALIBRATION), hex("0000"));
        const auto reports = rig.ticks(300);
        // One start report, two series of 128 and one end report make 258. Running 300 ticks also
        // shows that the run stops by itself.
        QCOMPARE(reports.size(), 258);
        QCOMPARE(reports.first(), hex("0000000000000000"));
        // Report 0 is the start, so the index d is also the sample number: 1 to 128 belong to the
        // first series and 129 to 256 to the second.
        for (int d = 1; d <= 128; ++d) {
            const QByteArray& r = reports[d];
            QCOMPARE(r.size(), 8);
            QCOMPARE(r.left(4), hex("02000000"));
            // The first series carries floats: the sum is formed in double and narrowed once at
            // the end.
            const float expected = float(std::sin(0.08 * d) * 0.15 + std::sin(0.5 * d) * 0.02);
            QCOMPARE(Codec::readFloat(r, 4), expected);
        }
        for (int d = 129; d <= 256; ++d) {
            const QByteArray& r = reports[d];
            QCOMPARE(r.left(4), hex("03000000"));
            // The second series carries integers, and the conversion cuts towards zero. For d =
            // 140, sin(16.8) * 30 is about -26.6 and gives -26.
            QCOMPARE(Codec::readI32(r, 4), std::int32_t(std::sin(0.12 * d) * 30.0));
        }
        QCOMPARE(Codec::readI32(reports[140], 4), std::int32_t(std::sin(0.12 * 140) * 30.0));
        QCOMPARE(reports.last(), hex("0500000000000000"));
        // The finished run is answered to command 31 from now on.
        QCOMPARE(rig.ask(CAN_CMD_CALIB_REPORT), hex("0500000000000000"));
        QCOMPARE(rig.ask(CAN_CMD_CALIB_REPORT), hex("0500000000000000"));
        // A new run forgets it.
        rig.ask(CAN_CMD_MOTOR_CALIBRATION);
        QVERIFY(!rig.ask(CAN_CMD_CALIB_REPORT));
        QCOMPARE(rig.ticks(1).size(), 1);
        // A report sent during a run is not kept for this command; it answers again only when a
        // run has finished.
        QVERIFY(!rig.ask(CAN_CMD_CALIB_REPORT));
    }

    // This calibration sends nothing while it runs and one report on its twelfth tick. The report
    // is emitted once and then kept for later requests.
    void outputCalibrationReport()
    {
        Rig rig;
        QCOMPARE(rig.ask(CAN_CMD_OUT_ENCODER_CALIBRATION), hex("0000"));
        QVERIFY(rig.ticks(11).isEmpty());
        QVERIFY(!rig.ask(CAN_CMD_CALIB_REPORT));
        QCOMPARE(rig.ticks(1), QList<QByteArray>{hex("0600000000000000")});
        QVERIFY(rig.ticks(50).isEmpty());
        QCOMPARE(rig.ask(CAN_CMD_CALIB_REPORT), hex("0600000000000000"));
        // Starting the output calibration again forgets the report.
        rig.ask(CAN_CMD_OUT_ENCODER_CALIBRATION);
        QVERIFY(!rig.ask(CAN_CMD_CALIB_REPORT));
    }

    void bothCalibrationsInOneTick()
    {
        Rig rig;
        rig.ask(CAN_CMD_OUT_ENCODER_CALIBRATION);
        // Eleven ticks leave the output calibration one short of its report, so the next tick is
        // its twelfth and the first of the input run.
        rig.ticks(11);
        rig.ask(CAN_CMD_MOTOR_CALIBRATION);
        // Output report first, then the input run's first report.
        QCOMPARE(rig.ticks(1), (QList<QByteArray>{hex("0600000000000000"), hex("0000000000000000")}));
        // Just the end report is kept, although the input run's start report was emitted after it.
        QCOMPARE(rig.ask(CAN_CMD_CALIB_REPORT), hex("0600000000000000"));
    }

    // The result of a finished calibration belongs to the drive, not to the session, so it is
    // still there after closing and opening.
    void calibrationReportSurvivesReopen()
    {
        Rig rig;
        rig.ask(CAN_CMD_OUT_ENCODER_CALIBRATION);
        rig.ticks(12);
        rig.drive.close();
        QVERIFY(rig.drive.open(session()));
        QCOMPARE(rig.ask(CAN_CMD_CALIB_REPORT), hex("0600000000000000"));
        // A calibration in progress does not survive.
        rig.ask(CAN_CMD_MOTOR_CALIBRATION);
        rig.ticks(5);
        // Opening again without closing first ends the running calibration too: none of the 300
        // ticks emits a report.
        QVERIFY(rig.drive.open(session()));
        QVERIFY(rig.ticks(300).isEmpty());
    }

    // The step is 1 plus the number of whole groups of 25 ticks, held at 7: tick 24 gives 1, tick
    // 25 gives 2 and tick 149 gives 1 + 5 = 6. The record is filled at tick 150, together with
    // step 7.
    void inspectionSteps_data()
    {
        QTest::addColumn<int>("ticks");
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("recordFilled");
        QTest::newRow("0") << 0 << 1 << false;
        QTest::newRow("24") << 24 << 1 << false;
        QTest::newRow("25") << 25 << 2 << false;
        QTest::newRow("50") << 50 << 3 << false;
        QTest::newRow("149") << 149 << 6 << false;
        QTest::newRow("150") << 150 << 7 << true;
        QTest::newRow("400") << 400 << 7 << true;
    }

    void inspectionSteps()
    {
        QFETCH(int, ticks);
        Rig rig;
        // Step 1 is also the answer before any inspection was started, so this value alone does
        // not show that one is running.
        QCOMPARE(rig.ask(CAN_CMD_GET_TEST_STEP), hex("01"));
        QCOMPARE(rig.ask(CAN_CMD_SET_TEST_SCOPE, Codec::floats({1, 2, 3, 4})), hex("01"));
        QCOMPARE(rig.ask(CAN_CMD_SET_START_TEST), hex("01"));
        rig.ticks(ticks);
        QFETCH(int, step);
        QCOMPARE(rig.ask(CAN_CMD_GET_TEST_STEP), QByteArray(1, char(step)));

        QFETCH(bool, recordFilled);
        QByteArray expected(64, '\0');
        // Bytes 36 and 37 are set even in a record that has not been filled. Byte 36 keeps its
        // value afterwards, while byte 37 changes from 4 to 1.
        expected[36] = char(0xE1);
        expected[37] = 4;
        if (recordFilled) {
            expected.replace(0, 36,
                             Codec::floats({0.0012f, -0.03f, 0.04f, 0.07f, 0.002f, -0.02f, 0.025f, 0.045f, 0.005f}));
            expected[37] = 1;
            expected[38] = 7;
            expected[39] = 1;
            expected[42] = char(0xFF);
            expected[43] = 1;
            expected[44] = 1;
            // The last four floats are fixed: the record does not repeat the 1, 2, 3, 4 sent as
            // the test scope above.
            expected.replace(48, 16, Codec::floats({10, 10, 20, 30}));
        }
        QCOMPARE(rig.ask(CAN_CMD_GET_EOL_HISTORY), expected);
    }

    // Byte 39 is 0 until an inspection has finished and then holds the id of the session, 9 here.
    // An id other than the default shows that the 1 in the test above is not a constant.
    void inspectionRestartsAndRecordCarriesTheMotorId()
    {
        Rig rig(session(9));
        QCOMPARE(quint8(rig.ask(CAN_CMD_GET_EOL_HISTORY)->at(39)), quint8(0));
        rig.ask(CAN_CMD_SET_START_TEST);
        rig.ticks(150);
        QCOMPARE(quint8(rig.ask(CAN_CMD_GET_EOL_HISTORY)->at(39)), quint8(9));
        rig.ask(CAN_CMD_SET_START_TEST);
        QCOMPARE(rig.ask(CAN_CMD_GET_TEST_STEP), hex("01"));
        // Starting again empties the record at once, so the result of the last run has to be read
        // before the next start.
        QCOMPARE(quint8(rig.ask(CAN_CMD_GET_EOL_HISTORY)->at(37)), quint8(4));
        QVERIFY(rig.drive.open(session(9)));
        // 200 ticks would have been enough to reach step 7, so staying at 1 shows that opening
        // dropped the inspection.
        rig.ticks(200);
        QCOMPARE(rig.ask(CAN_CMD_GET_TEST_STEP), hex("01"));
    }

    // Each row sends one request to a newly opened and still disabled drive, so these are the
    // answers in the initial state. The number that starts a row name is the command.
    void fixedAnswers_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("2 enable") << 2 << QByteArray() << hex("0000");
        QTest::newRow("1 disable") << 1 << QByteArray() << hex("00");
        QTest::newRow("5 reset") << 5 << QByteArray() << hex("00");
        QTest::newRow("6 set home") << 6 << QByteArray() << hex("00");
        QTest::newRow("22 version") << 22 << QByteArray() << hex("03007600");
        QTest::newRow("23 status word") << 23 << QByteArray() << hex("0000");
        // One float and 14 more bytes make 18. The id is byte 4, one more byte follows, and the
        // rest are 16-bit values with the low byte first, such as e803 for 1000.
        QTest::newRow("24 configuration")
            << 24 << QByteArray() << (Codec::floats({9.0f}) + hex("010a e803 c800 b400 5802 5203 2003"));
        QTest::newRow("27 stop encoder") << 27 << QByteArray() << hex("00");
        // The answer is 64 bytes: the first byte of the request, a 01 and 62 zeros. An empty
        // request is treated as index 0.
        QTest::newRow("29 summary") << 29 << hex("00") << (hex("0001") + QByteArray(62, '\0'));
        QTest::newRow("29 chunk") << 29 << hex("05 000000 00000000 00000000") << (hex("0501") + QByteArray(62, '\0'));
        QTest::newRow("29 empty") << 29 << QByteArray() << (hex("0001") + QByteArray(62, '\0'));
        QTest::newRow("32 thresholds") << 32 << Codec::floats({1, 2, 3, 4}) << hex("01");
        QTest::newRow("35 test data") << 35 << QByteArray()
                                      << Codec::floats({0.0012f, -0.03f, 0.04f, 0.07f, 0.002f, -0.02f, 0.025f, 0.045f});
        // The answer is the mode in two bytes and a status. A payload of three bytes is not taken
        // as a mode, so the old mode 0000 comes back with status 00.
        QTest::newRow("36 mode 3") << 36 << hex("0300") << hex("030000");
        QTest::newRow("36 mode too long") << 36 << hex("030000") << hex("000000");
        // The rate is chosen by the codes 00 and 01, not by its value in Mbit/s; 05, 08 and an
        // empty request get ff.
        QTest::newRow("37 to 5 Mbit/s") << 37 << hex("00") << hex("00");
        QTest::newRow("37 to 8 Mbit/s") << 37 << hex("01") << hex("01");
        QTest::newRow("37 value 5") << 37 << hex("05") << hex("ff");
        QTest::newRow("37 value 8") << 37 << hex("08") << hex("ff");
        QTest::newRow("37 empty") << 37 << QByteArray() << hex("ff");
        QTest::newRow("38 phase angle") << 38 << QByteArray() << (hex("00000000") + Codec::floats({0.125f}));
        // The four floats are the two angles, their difference of 0.001 and the same difference in
        // degrees: 0.001 * 180 / pi = 0.0573.
        QTest::newRow("39 angle error") << 39 << QByteArray(6, '\0') << Codec::floats({0, -0.001f, 0.001f, 0.0572958f});
        // The request is an index and a float. The answer puts a status byte between them, which
        // makes it one byte longer.
        QTest::newRow("40 parameter") << 40 << hex("02 0000803f") << hex("02 00 0000803f");
        QTest::newRow("42 control config")
            << 42 << QByteArray() << (hex("00000000") + Codec::floats({1, 1, 1, 1, 1, 1}));
        QTest::newRow("43 control mode") << 43 << QByteArray() << hex("0000");
        QTest::newRow("51 joint status") << 51 << QByteArray() << (hex("00000000") + Codec::floats({48.0f}));
        // Two 32-bit counters with the low byte first: d2040000 is 1234 and 2e160000 is 5678.
        QTest::newRow("53 counters") << 53 << QByteArray() << hex("d2040000 2e160000");
    }

    void fixedAnswers()
    {
        QFETCH(int, command);
        QFETCH(QByteArray, request);
        Rig rig;
        const auto reply = rig.ask(Command(command), request);
        QVERIFY(reply);
        QTEST(*reply, "answer");
    }

    // These commands are acknowledged but have no simulated effect here, so the reply is the same
    // single zero with a payload of 16 bytes and with none.
    void oneByteZeroWithoutAModel_data()
    {
        QTest::addColumn<int>("command");
        for (int command : {0, 16, 17, 28, 30, 41, 47, 48, 49, 50, 52, 55, 56, 57, 58, 59, 60, 61, 62, 63})
            QTest::addRow("%d", command) << command;
    }

    void oneByteZeroWithoutAModel()
    {
        QFETCH(int, command);
        Rig rig;
        QCOMPARE(rig.ask(Command(command), QByteArray(16, '\x11')), hex("00"));
        QCOMPARE(rig.ask(Command(command)), hex("00"));
    }

    // Each of these is accepted and then met with silence, because the drive is in the wrong
    // stage, holds nothing to report or got the wrong payload length. A sender that waits for a
    // reply needs a timeout for them.
    void commandsWithoutAnswer_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("21 start") << 21 << QByteArray();
        QTest::newRow("4 short") << 4 << QByteArray(12, '\0');
        QTest::newRow("18 with payload") << 18 << hex("00");
        QTest::newRow("19 idle") << 19 << QByteArray(8, '\0');
        QTest::newRow("20 idle") << 20 << QByteArray(8, '\0');
        QTest::newRow("31 nothing kept") << 31 << QByteArray();
        QTest::newRow("39 five bytes") << 39 << QByteArray(5, '\0');
        QTest::newRow("39 seven bytes") << 39 << QByteArray(7, '\0');
        QTest::newRow("40 four bytes") << 40 << QByteArray(4, '\0');
        QTest::newRow("40 six bytes") << 40 << QByteArray(6, '\0');
    }

    void commandsWithoutAnswer()
    {
        QFETCH(int, command);
        QFETCH(QByteArray, request);
        Rig rig;
        bool accepted = false;
        QVERIFY(rig.exchange(Command(command), request, 1, &accepted).isEmpty());
        QVERIFY(accepted);
    }

    void answersDependOnEnable()
    {
        Rig rig;
        rig.ask(CAN_CMD_MOTOR_ENABLE);
        // The first status byte is 02 while enabled and 00 while disabled; the voltage-like float
        // after it stays at 48.
        QCOMPARE(rig.ask(CAN_CMD_GET_JOINTSTATUS), hex("02000000") + Codec::floats({48.0f}));
        // The mode cannot change while enabled; the status says why.
        QCOMPARE(rig.ask(CAN_CMD_SET_CONTROL_MODE, hex("0500")), hex("000002"));
        QCOMPARE(rig.ask(CAN_CMD_GET_CONTROL_MODE), hex("0000"));
        rig.ask(CAN_CMD_MOTOR_DISABLE);
        QCOMPARE(rig.ask(CAN_CMD_GET_JOINTSTATUS), hex("00000000") + Codec::floats({48.0f}));
        QCOMPARE(rig.ask(CAN_CMD_SET_CONTROL_MODE, hex("0501")), hex("050100"));
        QCOMPARE(rig.ask(CAN_CMD_GET_CONTROL_MODE), hex("0501"));
        // The control configuration starts with the first mode byte alone: after setting 0501 it
        // shows 05 followed by zeros.
        QCOMPARE(rig.ask(CAN_CMD_GET_CONTROL_CONFIG)->left(4), hex("05000000"));
    }

    // Mode and control parameters stay with the drive across sessions, unlike the legacy
    // configuration block. Index 1 is the second of the six values, so 2.5 appears after the first
    // 1.0.
    void modeAndControlParameterSurviveReopen()
    {
        Rig rig;
        rig.ask(CAN_CMD_SET_CONTROL_MODE, hex("0600"));
        rig.ask(CAN_CMD_SET_CONTROL_PARAM, hex("01") + Codec::floats({2.5f}));
        rig.drive.close();
        QVERIFY(rig.drive.open(session()));
        QCOMPARE(rig.ask(CAN_CMD_GET_CONTROL_MODE), hex("0600"));
        QCOMPARE(rig.ask(CAN_CMD_GET_CONTROL_CONFIG),
                 hex("06000000") + Codec::floats({1.0f, 2.5f, 1.0f, 1.0f, 1.0f, 1.0f}));
    }

    void outputEncoderStaysInItsRange()
    {
        Rig rig;
        const auto reply = rig.ask(CAN_CMD_GET_OUT_ENCODER);
        QVERIFY(reply);
        QCOMPARE(reply->size(), 4);
        const float angle = Codec::readFloat(*reply, 0);
        // The angle is not constant, so it is checked against pi plus or minus 2.8, which is about
        // 0.34 to 5.94 and lies within one turn.
        QVERIFY(angle >= 3.14159265f - 2.8f && angle <= 3.14159265f + 2.8f);
    }

    // The offset is the place of the value in the 18-byte configuration block, and -1 means that
    // the block must not change. A payload too short for its field is still echoed but not stored,
    // and a longer one is cut to the field's width.
    void legacyParameters_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("offset");
        QTest::newRow("7 gear") << 7 << Codec::floats({12.5f}) << Codec::floats({12.5f}) << 0;
        QTest::newRow("9 timeout") << 9 << hex("32") << hex("32") << 5;
        QTest::newRow("10 bandwidth") << 10 << hex("d007") << hex("d007") << 6;
        QTest::newRow("11 current") << 11 << hex("2c01") << hex("2c01") << 8;
        QTest::newRow("12 under-voltage") << 12 << hex("c800") << hex("c800") << 10;
        QTest::newRow("13 over-voltage") << 13 << hex("bc02") << hex("bc02") << 12;
        QTest::newRow("14 motor temperature") << 14 << hex("e803") << hex("e803") << 14;
        QTest::newRow("15 drive temperature") << 15 << hex("b603") << hex("b603") << 16;
        QTest::newRow("15 longer payload") << 15 << hex("b603ff") << hex("b603") << 16;
        QTest::newRow("7 short payload") << 7 << hex("aabbcc") << hex("aabbcc") << -1;
        QTest::newRow("10 short payload") << 10 << hex("aa") << hex("aa") << -1;
        QTest::newRow("9 empty") << 9 << QByteArray() << QByteArray() << -1;
    }

    void legacyParameters()
    {
        QFETCH(int, command);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answer);
        QFETCH(int, offset);
        Rig rig;
        // Taken before the write as the baseline. Comparing the whole block afterwards shows that
        // the write changed its own field and none of its neighbours.
        QByteArray expected = *rig.ask(CAN_CMD_GET_CONFIG);
        QCOMPARE(expected.size(), 18);
        QCOMPARE(rig.ask(Command(command), request), answer);
        if (offset >= 0)
            expected.replace(offset, answer.size(), answer);
        QCOMPARE(rig.ask(CAN_CMD_GET_CONFIG), expected);
    }

    // Legacy parameters last for one session: the bandwidth set to 2000 (d007) is back at 1000
    // (e803) after opening again, even without a close in between.
    void configurationBlockIsRebuiltOnOpen()
    {
        Rig rig(session(4));
        QCOMPARE(quint8(rig.ask(CAN_CMD_GET_CONFIG)->at(4)), quint8(4));
        rig.ask(CAN_CMD_SET_BANDWIDTH, hex("d007"));
        QVERIFY(rig.drive.open(session(4)));
        QCOMPARE(rig.ask(CAN_CMD_GET_CONFIG)->mid(6, 2), hex("e803"));
    }

    void systemConfigurationThroughTheDrive()
    {
        Rig rig(session(6, 0, 8000000));
        // Parameters 71 and 72 mirror the session: the id, and the bit rate in Mbit/s, so 8000000
        // reads as 8.
        QCOMPARE(rig.parameter(71).value, 6.0f);
        QCOMPARE(rig.parameter(72).value, 8.0f);
        QCOMPARE(rig.parameter(9).value, 56.274f);

        auto write = [&](quint16 id, float value) {
            return parseSystemParameter(*rig.ask(CAN_CMD_SYSTEM_WRITE, systemParameterRequest(id, 9, value)))->status;
        };
        QCOMPARE(write(9, 30.0f), quint8(0));
        rig.ask(CAN_CMD_MOTOR_ENABLE);
        // Status 4 is the refusal while the motor is enabled. The value stays at 30, as the read
        // after reopening shows.
        QCOMPARE(write(9, 40.0f), quint8(4));
        // The same refusal appears as the second byte of the action's answer, and that byte is 00
        // once the motor is disabled.
        QCOMPARE(rig.ask(CAN_CMD_SYSTEM_ACTION, hex("01000900")), hex("01040900 01000000"));
        rig.ask(CAN_CMD_MOTOR_DISABLE);
        QCOMPARE(rig.ask(CAN_CMD_SYSTEM_ACTION, hex("01000900")), hex("01000900 01000000"));
        // Wrong lengths are answered with an empty payload.
        QCOMPARE(rig.ask(CAN_CMD_SYSTEM_WRITE, hex("09000900")), QByteArray());
        QCOMPARE(rig.ask(CAN_CMD_SYSTEM_READ, QByteArray()), QByteArray());
        QCOMPARE(rig.ask(CAN_CMD_SYSTEM_ACTION, hex("0100")), QByteArray());

        // The store survives reopening; the link parameters follow the new session.
        QVERIFY(rig.drive.open(session(2, 0, 5000000)));
        // The new session has id 2, so ask has to address node 2 before the parameters can be
        // read.
        rig.node = 2;
        QCOMPARE(rig.parameter(9).value, 30.0f);
        QCOMPARE(rig.parameter(71).value, 2.0f);
        QCOMPARE(rig.parameter(72).value, 5.0f);
        // Switching the data rate is only an echo.
        QCOMPARE(rig.ask(CAN_CMD_SET_CANFD_DATA_RATE, hex("01")), hex("01"));
        QCOMPARE(rig.parameter(72).value, 5.0f);
    }

    // Enable, position and inspection are all changed before closing, so each check below would
    // see the old value if close or open left it in place.
    void closeStartsAfresh()
    {
        Rig rig;
        rig.ask(CAN_CMD_MOTOR_ENABLE);
        rig.ask(CAN_CMD_MOTOR_CONTROL, motion(1.0f));
        rig.ask(CAN_CMD_SET_START_TEST);
        rig.ticks(30);
        rig.drive.close();
        QVERIFY(!rig.drive.isOpen());
        QVERIFY(rig.drive.open(session()));
        QCOMPARE(rig.ask(CAN_CMD_GET_JOINTSTATUS)->left(2), hex("0000"));
        // 30 ticks had brought the inspection to step 2, so a 1 shows that it was dropped.
        QCOMPARE(rig.ask(CAN_CMD_GET_TEST_STEP), hex("01"));
        const auto feedback = Codec::telemetry(*rig.ask(CAN_CMD_MOTOR_CONTROL, motion(1.0f, 1.0f)));
        // The joint stood at 0.025 before closing. The drive is disabled now and does not follow
        // the target, so a 0 can come only from the reset.
        QCOMPARE(feedback->position, 0.0f);
        QCOMPARE(feedback->velocity, 0.0f);
    }

    // The reply is emitted from inside send, so a receiver that sends from its slot enters send a
    // second time. The drive has to be in a consistent state before it emits.
    void receiverMaySendFromItsSlot()
    {
        SimulatedTransport drive;
        QVERIFY(drive.open(session()));
        QList<Command> seen;
        connect(&drive, &Transport::frameReceived, &drive, [&](const CanFrame& frame) {
            seen << frame.command;
            // Limiting the nested send to the enable reply ends the recursion, because the poll's
            // own reply does not match.
            if (frame.command == CAN_CMD_MOTOR_ENABLE) {
                CanFrame poll;
                poll.command = CAN_CMD_GET_JOINTSTATUS;
                QVERIFY(drive.send(poll));
            }
        });
        CanFrame enable;
        enable.command = CAN_CMD_MOTOR_ENABLE;
        QVERIFY(drive.send(enable));
        // The enable reply is noted before the nested send, so it comes first although the outer
        // send returns last.
        QCOMPARE(seen, (QList<Command>{CAN_CMD_MOTOR_ENABLE, CAN_CMD_GET_JOINTSTATUS}));
    }

    // A slot may end the drive's session or its life while send or tick is still on the stack.
    // After an emit, both must cope with a closed drive and must not touch the members of a
    // deleted one.
    void receiverMayCloseOrDeleteFromItsSlot()
    {
        {
            SimulatedTransport drive;
            QVERIFY(drive.open(session()));
            int reports = 0;
            connect(&drive, &Transport::frameReceived, &drive, [&](const CanFrame&) {
                ++reports;
                drive.close();
            });
            CanFrame frame;
            frame.command = CAN_CMD_OUT_ENCODER_CALIBRATION;
            drive.send(frame);  // its reply closes the drive
            QVERIFY(!drive.isOpen());
        }
        {
            auto* drive = new SimulatedTransport;
            QPointer<SimulatedTransport> guard(drive);
            QVERIFY(drive->open(session()));
            // Deletes the sender within its own signal. QPointer becomes null when the object is
            // destroyed, so the guard can be checked without using the dangling pointer.
            connect(drive, &Transport::frameReceived, drive, [drive](const CanFrame&) { delete drive; });
            CanFrame frame;
            frame.command = CAN_CMD_SET_ID;
            frame.payload = hex("03");
            // The result is still true, so it cannot depend on members read after the reply was
            // emitted.
            QVERIFY(drive->send(frame));
            QVERIFY(!guard);
        }
        {
            auto* drive = new SimulatedTransport;
            QPointer<SimulatedTransport> guard(drive);
            QVERIFY(drive->open(session()));
            CanFrame frame;
            frame.command = CAN_CMD_OUT_ENCODER_CALIBRATION;
            drive->send(frame);
            frame.command = CAN_CMD_MOTOR_CALIBRATION;
            drive->send(frame);
            for (int i = 0; i < 11; ++i)
                drive->tick();
            // Connected only after the two start replies and eleven ticks, since the first frame
            // to arrive deletes the drive. The next tick has two reports to send, and the object
            // is gone after the first.
            connect(drive, &Transport::frameReceived, drive, [drive](const CanFrame&) { delete drive; });
            drive->tick();  // the output report deletes it before the input report
            QVERIFY(!guard);
        }
    }

    // Here tick is not called by hand: the wait below runs the event loop, and an open drive
    // advances by itself.
    void tickRunsOnItsOwnWhileOpen()
    {
        SimulatedTransport drive;
        QVERIFY(drive.open(session()));
        QSignalSpy frames(&drive, &Transport::frameReceived);
        CanFrame frame;
        frame.command = CAN_CMD_OUT_ENCODER_CALIBRATION;
        QVERIFY(drive.send(frame));
        // This is the acknowledgement of the start command, which arrives during send. The second
        // frame the test waits for is the report.
        QCOMPARE(frames.count(), 1);
        // Twelve 20 ms ticks; a generous margin for a loaded machine.
        QTRY_COMPARE_WITH_TIMEOUT(frames.count(), 2, 10000);
        const auto report = frames.at(1).at(0).value<CanFrame>();
        QCOMPARE(report.command, CAN_CMD_CALIB_REPORT);
        QCOMPARE(report.payload, hex("0600000000000000"));
    }

    void factoryMakesTheSimulatedDrive()
    {
        auto transport = TransportFactory::create(TransportKind::Simulated, QStringLiteral("corvane.wirelay.canfd.v1"));
        QVERIFY(transport);
        QVERIFY(qobject_cast<SimulatedTransport*>(transport.get()));
        // The returned smart pointer is the owner; a QObject parent would delete the object as
        // well.
        QVERIFY(!transport->parent());

        // The factory does not check the protocol for this kind. An unknown one still gives a
        // drive, and the refusal comes from open.
        auto unknown = TransportFactory::create(TransportKind::Simulated, QStringLiteral("no.such.protocol"));
        QVERIFY(qobject_cast<SimulatedTransport*>(unknown.get()));
        DeviceSession s = session();
        s.protocol = QStringLiteral("no.such.protocol");
        QVERIFY(!unknown->open(s));
    }

    // Uses the base interface alone, as a caller of the factory would, on a channel and id that
    // differ from the defaults.
    void enableStreamAndDisableThroughTheFactory()
    {
        auto transport = TransportFactory::create(TransportKind::Simulated, QStringLiteral("corvane.wirelay.canfd.v1"));
        QVERIFY(transport);
        QList<CanFrame> replies;
        connect(transport.get(), &Transport::frameReceived, this, [&](const CanFrame& frame) { replies << frame; });
        QVERIFY(transport->open(session(5, 1)));

        auto frameFor = [](Command command, QByteArray payload = {}) {
            CanFrame frame;
            frame.channel = 1;
            frame.node = 5;
            frame.command = command;
            frame.payload = payload;
            return frame;
        };
        QVERIFY(transport->send(frameFor(CAN_CMD_MOTOR_ENABLE)));
        QCOMPARE(replies.size(), 1);
        QCOMPARE(replies.last().payload, hex("0000"));

        float previous = 0;
        for (int i = 0; i < 1000; ++i) {
            const float target = float(std::sin(i * 0.01));
            QVERIFY(transport->send(frameFor(CAN_CMD_MOTOR_CONTROL, motion(target, 0.5f, 0.1f))));
            // The enable reply is the first, and each motion frame adds exactly one, so after step
            // i there are 2 + i and after the loop 1001.
            QCOMPARE(replies.size(), 2 + i);
            const auto feedback = Codec::telemetry(replies.last().payload);
            QVERIFY(feedback);
            // Each step closes 2.5 % of the gap to the target.
            QVERIFY(std::abs(feedback->position - (previous + (target - previous) * 0.025f)) < 1e-6f);
            QCOMPARE(feedback->velocity, 0.97f * 0.5f);
            // The next expectation starts from the reported position, so rounding errors do not
            // add up over the 1000 steps.
            previous = feedback->position;
        }
        QVERIFY(transport->send(frameFor(CAN_CMD_MOTOR_DISABLE)));
        QCOMPARE(replies.size(), 1002);
        QCOMPARE(replies.last().command, CAN_CMD_MOTOR_DISABLE);
        QCOMPARE(replies.last().payload, hex("00"));
        QVERIFY(transport->send(frameFor(CAN_CMD_GET_JOINTSTATUS)));
        QCOMPARE(replies.last().payload.left(2), hex("0000"));
        for (const auto& reply : replies) {
            QCOMPARE(reply.channel, std::uint8_t(1));
            QCOMPARE(reply.node, std::uint8_t(5));
            QCOMPARE(reply.board, std::uint8_t(7));
        }
        // Batches go frame by frame.
        QVERIFY(transport->sendBatch({frameFor(CAN_CMD_GET_STATUSWORD), frameFor(CAN_CMD_GET_FW_VERSION)}));
        // The disable reply was number 1002 and the joint status 1003, so two frames in the batch
        // give 1005. An empty batch counts as a failure and returns false.
        QCOMPARE(replies.size(), 1005);
        QVERIFY(!transport->sendBatch({}));
        transport->close();
        QVERIFY(!transport->isOpen());
    }

private:
    // Builds the expected one-byte reply from the result column of the firmware table.
    static QByteArray byteOf(int value) { return QByteArray(1, char(value)); }
};

// The class is declared in a .cpp, so its moc output is included after it, where the declaration
// is already known.
BRACKWELL_TEST_MAIN(SimulatedTransportTest)
#include "tst_simulatedtransport.moc"
