#pragma once

// A joint that keeps a fault recording, for the fault-record page's tests.
// It answers command 29 (summary and chunk reads) from a record the test
// builds, and the diagnostic queries 51, 53, 50 and 38; any other request
// goes to a fallback (the fake adapter's echo by default, which is enough
// for the connection handshake).
//
//   auto joint = std::make_shared<fenmoor::test::FaultRecordJoint>();
//   FaultLog::Info info = FaultRecordJoint::info(0);        // 8080 bytes
//   joint->setRecord(FaultRecordJoint::buildRecord(info), info);
//   joint->summaryStatuses = {4, 4, 4};   // not yet committed, three times
//   joint->chunkStatuses[560] = {5};      // "record changed" once at 560
//   adapter.setResponder(joint->responder());
//
// Chunk replies echo the request's offset and count (byte 6); a request whose
// sequence is not the record's gets status 5, one outside the record status 2.
// Scripted oddities, each keyed by the offset of the chunk request:
//   chunkStatuses  statuses answered first, one per request;
//   countEchoes    a wrong count echo;
//   duplicateAt    the reply is sent twice;
//   lateAt         the previous chunk's reply comes again first;
//   ignoreAt       that many requests go unanswered (-1: all);
//   holdAt         the reply is kept in `held` (once) for the test to send.
//
// It answers in the thread of the adapter that calls it; configure it from
// that thread (the UI tests keep the adapter in the GUI thread).

#include "core/protocol/CanFrame.h"
#include "core/protocol/FaultLogProtocol.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

namespace fenmoor::test {

class FaultRecordJoint {
public:
    using Responder = std::function<QList<CanFrame>(const CanFrame& request)>;
    // Raw (unscaled) channel values of one sample, in FaultLog::FieldNames order.
    using RawSample = std::array<std::int32_t, FaultLog::ChannelCount>;

    // A summary for a record with that many samples before the trigger.
    static FaultLog::Info info(std::uint32_t preSamples, std::uint32_t sequence = 7);
    // The record's bytes: header from `info`, samples from `sample` (zero
    // without one), snapshot `snapshot`; the CRC goes into the header and
    // into info.sampleCrc.
    static QByteArray buildRecord(FaultLog::Info& info, const std::function<RawSample(int index)>& sample = {},
                                  const RawSample& snapshot = {});
    // The 64-byte status-0 summary reply for `info`.
    static QByteArray summaryReply(const FaultLog::Info& info, int recordingState = 3, bool sequenceReads = true);

    // The committed record and the summary the joint reports for it (they may
    // disagree on purpose).
    void setRecord(const QByteArray& record, const FaultLog::Info& summary);
    void clearRecord();

    QList<CanFrame> answer(const CanFrame& request);
    // answer() as a function for FakeAdapter::setResponder or
    // ScriptedTransport::responder; it keeps the joint alive.
    static Responder responder(std::shared_ptr<FaultRecordJoint> joint, Responder fallback = {});

    // Script.
    QList<int> summaryStatuses;
    QMap<std::uint32_t, QList<int>> chunkStatuses;
    QMap<std::uint32_t, int> countEchoes;
    QSet<std::uint32_t> duplicateAt;
    QSet<std::uint32_t> lateAt;
    QMap<std::uint32_t, int> ignoreAt;
    std::uint32_t holdAt = std::numeric_limits<std::uint32_t>::max();
    int recordingState = 3;     // summary byte 44
    bool sequenceReads = true;  // summary byte 51

    // Diagnostic answers.
    int jointState = 0;
    std::uint16_t faultWord = 0;
    float busVoltage = 48.0f;
    std::uint32_t framesReceived = 1200;
    std::uint32_t framesSent = 1100;
    bool answerCalibration = true;  // 50
    bool answerPhaseAngle = true;   // 38
    std::int32_t phaseOrder = 1;
    float electricalAngle = 0.5f;

    // What it saw.
    QList<int> commands;
    int summaryRequests = 0;
    QList<std::uint32_t> chunkOffsets;
    QList<int> chunkCounts;
    QList<std::uint32_t> chunkSequences;
    int ignored = 0;  // requests left unanswered by ignoreAt
    QList<CanFrame> held;
    int count(int command) const { return int(commands.count(command)); }

private:
    QList<CanFrame> answerRecord(const CanFrame& request);

    QByteArray m_record;
    FaultLog::Info m_summary;
    bool m_hasRecord = false;
    QByteArray m_lastChunkReply;
};

}  // namespace fenmoor::test
