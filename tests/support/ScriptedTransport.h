#pragma once

// A transport for device-service tests that answers from a script.
//
//   auto owned = std::make_unique<fenmoor::test::ScriptedTransport>();
//   auto* wire = owned.get();
//   fenmoor::DeviceService service(std::move(owned));
//   wire->answer(22, LegacyCanFdCodec::u16(614) + LegacyCanFdCodec::u16(1214));
//   service.connectSession(session);          // Connected before it returns
//
// What it does:
// - records every frame handed to send or sendBatch (`sent`, in order; batches
//   also as whole lists in `batches`), every open (`opened`) and close count;
// - answers a request by the first rule for its command that has uses left:
//     answer(c, payload)              inside send, before send returns (like the
//                                     simulated drive)
//     answerAfter(c, payload, ms)     from a single-shot timer, ms later
//     answerHeld(c, payload)          kept in `held` until releaseHeld() (a
//                                     reply that arrives late, after a timeout
//                                     the test fired)
//   a command without a rule is never answered (silence() removes the rules);
//   `times` limits a rule to that many uses, so answer(22, a, 1) followed by
//   answer(22, b) answers a first and b afterwards;
// - `responder`, when set, is asked first; the frames it returns are emitted at
//   once and the rules are skipped for that request (return {} to fall back);
// - a reply goes back addressed like its request (board, channel, node), so it
//   passes the service's acceptance; replyFrom() builds others;
// - inject(frame) emits any frame at once (foreign boards, other nodes...);
// - failOpen makes open() fail; failSends(c, n) makes the next n sends of
//   command c (-1: any command; n -1: always) fail; a failed send is recorded
//   in `failed`, not in `sent`, and gets no reply;
// - initialDelayMs is what initialRequestDelayMs() reports (0 like the
//   simulated drive, 300 like the UDP transport).
// Replies are only emitted while the transport is open.

#include "core/transport/Transport.h"

#include <QList>

#include <functional>
#include <memory>

namespace fenmoor::test {

class ScriptedTransport : public Transport {
public:
    explicit ScriptedTransport(QObject* parent = nullptr);

    bool open(const DeviceSession& session) override;
    void close() override;
    bool send(const CanFrame& frame) override;
    bool sendBatch(const QList<CanFrame>& frames) override;
    bool isOpen() const override { return m_open; }
    int initialRequestDelayMs() const override { return initialDelayMs; }

    // Script.
    void answer(int command, QByteArray payload, int times = -1);
    void answerAfter(int command, QByteArray payload, int delayMs, int times = -1);
    void answerHeld(int command, QByteArray payload, int times = -1);
    void silence(int command);
    void clearRules();
    void failSends(int command = -1, int times = -1);
    void clearFailures();
    void releaseHeld();
    void inject(const CanFrame& frame);

    // A reply to `request` with the given payload, optionally from elsewhere.
    static CanFrame replyTo(const CanFrame& request, QByteArray payload);

    // Inspection.
    QList<int> sentCommands() const;
    int count(int command) const;
    void clearSent();

    bool failOpen = false;
    int initialDelayMs = 0;
    std::function<QList<CanFrame>(const CanFrame& request)> responder;

    QList<CanFrame> sent;
    // Every sent frame again, kept alive beyond the transport (which its
    // service deletes): for checking what a teardown sent.
    std::shared_ptr<QList<CanFrame>> journal = std::make_shared<QList<CanFrame>>();
    QList<QList<CanFrame>> batches;
    QList<CanFrame> failed;
    QList<CanFrame> held;
    QList<DeviceSession> opened;
    int closes = 0;

private:
    enum class Timing {
        Immediate,
        Delayed,
        Held
    };
    struct Rule {
        int command = 0;
        QByteArray payload;
        Timing timing = Timing::Immediate;
        int delayMs = 0;
        int remaining = -1;
    };
    struct Failure {
        int command = -1;
        int remaining = -1;
    };

    bool sendOne(const CanFrame& frame);
    bool takeFailure(int command);
    void addRule(Rule rule);

    bool m_open = false;
    QList<Rule> m_rules;
    QList<Failure> m_failures;
};

}  // namespace fenmoor::test
