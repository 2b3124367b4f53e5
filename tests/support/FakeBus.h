#pragma once

// Several scripted joints on one CAN channel, for multi-joint tests. The bus
// answers request frames addressed to its joints' node ids and stays silent
// for every other node, so a channel scan finds exactly the joints added.
//
//   fenmoor::test::FakeBus bus;
//   bus.add(1);
//   bus.add(2).bigEndian = true;     // answers in big-endian field order
//   bus.add(5).capabilities = 0x03;  // zero-demand stop and latched capture
//   wire->responder = bus.responder();          // behind a ScriptedTransport
//   adapter.setResponder(bus.responder());      // or behind the FakeAdapter
//
// Each joint keeps its own enable state, joint state (0 disabled, 2 enabled),
// status word and control mode, and answers:
//   22 version (setVersion), 24 legacy configuration read (18 bytes in
//   the joint's byte order, with its CAN time-out), 55 drive features ("FTR"
//   and the capability bits), 43 control mode, 23 status word, 51 joint
//   status (state, status word, 48 V bus), 2 enable (error word
//   `enableError`; 0 enables), 1 disable (byte 0), 4 motion (the target's
//   position, velocity and torque back, with temperatures; byte-swapped for a
//   big-endian joint), 56 zero demand (status, hold time-out, token), 57
//   latched capture (`captureCode`; 0 and 3 disable the joint), 6 set home
//   (`setHomeCode`). Command 58 is recorded and not answered.
// The `answer...` switches and `ignoreDisables` make a joint silent for one
// kind of request; `silent` for all of them.
//
// Configure joints before the bus is used from another thread (the fake
// adapter runs its responder in its own thread); answering and the counters
// are guarded by a mutex.

#include "core/protocol/CanFrame.h"
#include "core/protocol/DeviceTypes.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>

#include <functional>
#include <memory>

namespace fenmoor::test {

class FakeBus {
public:
    struct Joint {
        int node = 1;
        bool bigEndian = false;
        int canTimeoutMs = 50;
        int controlMode = 0;
        std::uint8_t capabilities = 0;  // bit 0 zero-demand stop, bit 1 latched capture
        std::uint16_t statusWord = 0;
        int jointState = 0;
        bool enabled = false;

        std::uint16_t enableError = 0;
        int zeroDemandStatus = 0;
        int zeroDemandHold = 100;  // byte 1 of the zero-demand reply
        std::uint16_t zeroDemandToken = 0x1234;
        int captureCode = 0;
        int setHomeCode = 0;

        bool silent = false;
        bool answerEnable = true;
        bool answerMotion = true;
        bool answerZeroDemand = true;
        bool answerSetZero = true;
        bool answerStatus = true;  // 23 and 51
        int ignoreDisables = 0;    // disables left unanswered first; -1 all

        // What the joint saw.
        QList<int> commands;
        Motion lastTarget;
        int motionFrames = 0;
    };

    FakeBus();

    Joint& add(int node, bool bigEndian = false);
    Joint* joint(int node);
    QList<int> nodes() const;

    // The replies to one request frame (empty for other nodes).
    QList<CanFrame> answer(const CanFrame& request);
    // answer() as a function for ScriptedTransport::responder and
    // FakeAdapter::setResponder; it keeps the bus alive.
    std::function<QList<CanFrame>(const CanFrame&)> responder();

    // Requests of one command a joint saw (-1: every command).
    int count(int node, int command) const;
    void clearCounts();

    // The command-22 reply of every joint (default: version 3-118).
    void setVersion(QByteArray payload);

    // Payload helpers in a joint's byte order.
    static QByteArray legacyRead(int node, int canTimeoutMs, bool bigEndian);
    static QByteArray feedback(const Motion& target, bool bigEndian);
    static Motion target(const QByteArray& payload, bool bigEndian);

private:
    struct State {
        mutable QMutex mutex;
        QMap<int, Joint> joints;
        QByteArray version;
    };
    std::shared_ptr<State> m_state;
};

}  // namespace fenmoor::test
