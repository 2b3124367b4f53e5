/*
 * Drives the simulated parameter store with encoded requests and checks the replies, in part byte
 * by byte and in part after parsing. Requests go through process together with a flag telling
 * whether the device is enabled, while value and setValue reach the stored numbers directly, to
 * verify or prepare them. Each data row starts with a store of its own, so a write cannot affect
 * another row. The write table also fixes which refusal is reported when several apply.
 */
#include "core/protocol/SystemConfigProtocol.h"
#include "core/transport/SimulatedSystemConfig.h"
#include "tests/support/TestEnvironment.h"

#include <QtEndian>

#include <limits>

using namespace fenmoor;

using Writes = QList<QPair<int, float>>;

namespace {

SystemParameterReply read(SimulatedSystemConfig& store, quint16 id, bool enabled = false)
{
    const auto reply =
        parseSystemParameter(store.process(CAN_CMD_SYSTEM_READ, systemParameterRequest(id, 0x0A0B), enabled));
    // QVERIFY returns from its function without a value, so it cannot be used in a helper that
    // returns one; a reply that does not parse ends the program instead.
    if (!reply)
        qFatal("read reply did not parse");
    return *reply;
}

// A refused write also comes back as a parsed reply, so the caller has to check the status to know
// whether the value was stored.
SystemParameterReply write(SimulatedSystemConfig& store, quint16 id, float value, bool enabled = false)
{
    const auto reply =
        parseSystemParameter(store.process(CAN_CMD_SYSTEM_WRITE, systemParameterRequest(id, 0x0C0D, value), enabled));
    if (!reply)
        qFatal("write reply did not parse");
    return *reply;
}

// Builds the four bytes of an action request: the code, a zero, then the token with its low byte
// first.
QByteArray action(quint8 code, quint16 token)
{
    QByteArray request(4, '\0');
    request[0] = char(code);
    qToLittleEndian<quint16>(token, reinterpret_cast<uchar*>(request.data()) + 2);
    return request;
}

}  // namespace

class SimulatedSystemConfigTest : public QObject {
    Q_OBJECT
private slots:
    void readReply_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("access");
        QTest::addColumn<float>("value");
        QTest::addColumn<float>("minimum");
        QTest::addColumn<float>("maximum");
        QTest::addColumn<float>("defaultValue");
        QTest::newRow("9 writable") << 9 << 0 << 3 << 56.274f << 1.0f << 500.0f << 56.274f;
        QTest::newRow("3 read-only") << 3 << 0 << 1 << 7.0f << 1.0f << 64.0f << 7.0f;
        // An unsupported parameter is still a known one: status 0 with access 0, and its limits
        // are filled in.
        QTest::newRow("18 unsupported") << 18 << 0 << 0 << 0.0f << 0.0f << 1.0f << 0.0f;
        QTest::newRow("1 tiny minimum") << 1 << 0 << 3 << 1.96e-05f << 1e-09f << 1.0f << 1.96e-05f;
        // An unknown id gives status 1 and zeros in the other fields, but still a full reply that
        // repeats the id and the token.
        QTest::newRow("34 unknown") << 34 << 1 << 0 << 0.0f << 0.0f << 0.0f << 0.0f;
        QTest::newRow("78 unknown") << 78 << 1 << 0 << 0.0f << 0.0f << 0.0f << 0.0f;
        QTest::newRow("65535 unknown") << 65535 << 1 << 0 << 0.0f << 0.0f << 0.0f << 0.0f;
    }

    void readReply()
    {
        QFETCH(int, id);
        SimulatedSystemConfig store;
        // The two bytes of the token differ and both have their top bit set, so swapped bytes or a
        // sign extension would show up in the comparison.
        const QByteArray raw = store.process(CAN_CMD_SYSTEM_READ, systemParameterRequest(quint16(id), 0xBEEF), false);
        QCOMPARE(raw.size(), 24);
        QCOMPARE(quint8(raw[6]), quint8(1));  // schema
        QCOMPARE(quint8(raw[7]), quint8(0));
        const auto reply = parseSystemParameter(raw);
        QVERIFY(reply);
        QCOMPARE(reply->id, quint16(id));
        QCOMPARE(reply->token, quint16(0xBEEF));
        QTEST(int(reply->status), "status");
        QTEST(int(reply->access), "access");
        QTEST(reply->value, "value");
        QTEST(reply->minimum, "minimum");
        QTEST(reply->maximum, "maximum");
        QTEST(reply->defaultValue, "defaultValue");
    }

    void readsWhileEnabled()
    {
        SimulatedSystemConfig store;
        const auto reply = read(store, 9, true);
        QCOMPARE(reply.status, quint8(0));
        QCOMPARE(reply.value, 56.274f);
    }

    // Each row: a list of prior successful writes, then the write under test.
    void writeRules_data()
    {
        QTest::addColumn<Writes>("before");
        QTest::addColumn<int>("id");
        QTest::addColumn<float>("value");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("access");
        QTest::addColumn<float>("answered");

        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        // Refusals are ranked: unknown id (1), then enabled (4), then unsupported (6) or read-only
        // (2), then range or whole-number errors (3), and last a conflict with another parameter
        // (7). The rows with "beats" or "before" in their names break two rules at once to hold
        // this order in place.
        QTest::newRow("gear ok") << Writes{} << 9 << 30.0f << false << 0 << 3 << 30.0f;
        QTest::newRow("inertia at its minimum") << Writes{} << 1 << 1e-09f << false << 0 << 3 << 1e-09f;
        // A refused write answers with the value that stays stored, here the default 56.274, and
        // not with the rejected 30.
        QTest::newRow("enabled") << Writes{} << 9 << 30.0f << true << 4 << 3 << 56.274f;
        QTest::newRow("enabled beats unsupported") << Writes{} << 18 << 1.0f << true << 4 << 0 << 0.0f;
        QTest::newRow("enabled beats read-only") << Writes{} << 3 << 8.0f << true << 4 << 1 << 7.0f;
        QTest::newRow("unknown while enabled") << Writes{} << 33 << 1.0f << true << 1 << 0 << 0.0f;
        QTest::newRow("unsupported") << Writes{} << 19 << 1.0f << false << 6 << 0 << 0.0f;
        QTest::newRow("unsupported beats range") << Writes{} << 20 << -5.0f << false << 6 << 0 << 0.0f;
        QTest::newRow("read-only") << Writes{} << 3 << 8.0f << false << 2 << 1 << 7.0f;
        QTest::newRow("read-only beats range") << Writes{} << 71 << 99.0f << false << 2 << 1 << 1.0f;
        QTest::newRow("above maximum") << Writes{} << 7 << 300.0f << false << 3 << 3 << 65.0f;
        QTest::newRow("below minimum") << Writes{} << 7 << 0.0f << false << 3 << 3 << 65.0f;
        // NaN compares false with both limits, so a check that only asks whether a value lies
        // below or above them would let it through.
        QTest::newRow("NaN") << Writes{} << 7 << nan << false << 3 << 3 << 65.0f;
        QTest::newRow("infinite") << Writes{} << 8 << inf << false << 3 << 3 << 1200.0f;
        // 0.5 lies between 0 and 1 but is not a whole number; this is reported with the same
        // status as a range error.
        QTest::newRow("bool 0.5") << Writes{} << 16 << 0.5f << false << 3 << 3 << 0.0f;
        QTest::newRow("bool 1") << Writes{} << 16 << 1.0f << false << 0 << 3 << 1.0f;
        QTest::newRow("mode 2.5") << Writes{} << 11 << 2.5f << false << 3 << 3 << 0.0f;
        QTest::newRow("mode 7") << Writes{} << 11 << 7.0f << false << 0 << 3 << 7.0f;
        QTest::newRow("int 59 = 100.25") << Writes{} << 59 << 100.25f << false << 3 << 3 << 200.0f;
        QTest::newRow("int 59 = 0") << Writes{} << 59 << 0.0f << false << 0 << 3 << 0.0f;
        // 120 is out of range for 44 and would also collide with 42, which stands at 120; the
        // range error is the one reported.
        QTest::newRow("range before relation") << Writes{} << 44 << 120.0f << false << 3 << 3 << 105.0f;
        QTest::newRow("41 = 25 over 40 = 20") << Writes{} << 41 << 25.0f << false << 0 << 3 << 25.0f;
        QTest::newRow("41 = 21 exactly 40 + 1") << Writes{} << 41 << 21.0f << false << 0 << 3 << 21.0f;
        // 41 has to be at least 1 above 40, which stands at 20: 21 passes in the row before, and
        // 20.5 is refused although it is larger than 20.
        QTest::newRow("41 = 20.5") << Writes{} << 41 << 20.5f << false << 7 << 3 << 120.0f;
        QTest::newRow("42 = 100 under 44 = 105") << Writes{} << 42 << 100.0f << false << 7 << 3 << 120.0f;
        QTest::newRow("42 = 105 equal to 44") << Writes{} << 42 << 105.0f << false << 7 << 3 << 120.0f;
        // Lowering 42 to 100 is refused while 44 stands at 105, as the row for 42 = 100 shows.
        // Bringing 44 down to 90 first makes room for it.
        QTest::newRow("42 = 100 after 44 = 90") << Writes{{44, 90.0f}} << 42 << 100.0f << false << 0 << 3 << 100.0f;
        QTest::newRow("43 = 90 under 45 = 95") << Writes{} << 43 << 90.0f << false << 7 << 3 << 110.0f;
        QTest::newRow("43 = 100 over 45") << Writes{} << 43 << 100.0f << false << 0 << 3 << 100.0f;
        QTest::newRow("44 = 110 ok") << Writes{} << 44 << 110.0f << false << 0 << 3 << 110.0f;
        // The order of the earlier writes matters, since 42 = 100 is accepted only after 44 has
        // dropped to 90. The rule is then tested from the other side: 44 = 100 would equal 42, so
        // 90 stays.
        QTest::newRow("44 after 42 lowered")
            << Writes{{44, 90.0f}, {42, 100.0f}} << 44 << 100.0f << false << 7 << 3 << 90.0f;
        // The closest accepted value below 43, which stands at 110.
        QTest::newRow("45 = 109 ok") << Writes{} << 45 << 109.0f << false << 0 << 3 << 109.0f;
        // 43 = 100 is allowed over 45 = 95; raising 45 to 100 would then make the two equal, so 95
        // stays.
        QTest::newRow("45 after 43 lowered") << Writes{{43, 100.0f}} << 45 << 100.0f << false << 7 << 3 << 95.0f;
        QTest::newRow("unrelated 12") << Writes{} << 12 << 0.0f << false << 0 << 3 << 0.0f;
    }

    void writeRules()
    {
        QFETCH(Writes, before);
        QFETCH(int, id);
        QFETCH(float, value);
        QFETCH(bool, enabled);
        QFETCH(float, answered);
        SimulatedSystemConfig store;
        // Each earlier write has to succeed, or the row would test its rule against a state it
        // does not describe.
        for (const auto& [priorId, priorValue] : before)
            QCOMPARE(write(store, quint16(priorId), priorValue).status, quint8(0));
        const float beforeValue = store.value(quint16(id));

        const QByteArray raw =
            store.process(CAN_CMD_SYSTEM_WRITE, systemParameterRequest(quint16(id), 0x0C0D, value), enabled);
        QCOMPARE(raw.size(), 24);
        const auto reply = parseSystemParameter(raw);
        QVERIFY(reply);
        QCOMPARE(reply->id, quint16(id));
        QCOMPARE(reply->token, quint16(0x0C0D));
        QTEST(int(reply->status), "status");
        QTEST(int(reply->access), "access");
        QCOMPARE(reply->value, answered);
        // What the reply says is what a later read sees.
        QCOMPARE(read(store, quint16(id)).value, answered);
        // The value before the write under test is compared directly in the store, so a refused
        // write cannot hide behind a correct reply.
        if (reply->status != 0)
            QCOMPARE(store.value(quint16(id)), beforeValue);
    }

    void writeWhileEnabledChangesNothing()
    {
        SimulatedSystemConfig store;
        // Goes through the whole table, read-only and unsupported parameters included: while
        // enabled, each of them must answer 4 and not its own refusal.
        for (const auto& row : systemParameters()) {
            const float before = store.value(row.id);
            // The minimum is within the range, so status 4 cannot be confused with a range error.
            const auto reply = write(store, row.id, float(row.minimum), true);
            QCOMPARE(reply.status, quint8(4));
            QCOMPARE(store.value(row.id), before);
        }
    }

    void actions_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("status");
        QTest::newRow("save") << 1 << false << 0;
        QTest::newRow("restore") << 2 << false << 0;
        QTest::newRow("save enabled") << 1 << true << 4;
        QTest::newRow("restore enabled") << 2 << true << 4;
        QTest::newRow("action 0") << 0 << false << 6;
        QTest::newRow("action 3") << 3 << false << 6;
        // The enabled check comes before the action code is looked at, so an unknown action
        // answers 4 here and 6 when disabled.
        QTest::newRow("action 3 enabled") << 3 << true << 4;
    }

    void actions()
    {
        QFETCH(int, action);
        QFETCH(bool, enabled);
        QFETCH(int, status);
        SimulatedSystemConfig store;
        // Moves parameter 7 away from its default of 65, so that a restore can be told from an
        // action that changed nothing.
        QCOMPARE(write(store, 7, 50.0f).status, quint8(0));
        // The fetched variable has the same name as the helper and hides it, hence the leading
        // colons.
        const QByteArray reply = store.process(CAN_CMD_SYSTEM_ACTION, ::action(quint8(action), 0x7788), enabled);
        QCOMPARE(reply.size(), 8);
        QCOMPARE(int(quint8(reply[0])), action);
        QCOMPARE(int(quint8(reply[1])), status);
        // The token 0x7788 comes back with its low byte first, followed by four fixed bytes. They
        // are the same in each row, whatever the status. The space in the text is skipped by
        // fromHex.
        QCOMPARE(reply.mid(2), QByteArray::fromHex("8877 01000000"));
        // Only a successful restore drops the written value.
        QCOMPARE(store.value(7), (action == 2 && status == 0) ? 65.0f : 50.0f);
    }

    void restoreKeepsLinkGearAndTimeout()
    {
        SimulatedSystemConfig store;
        // A write to 71 is refused as read-only, so the value is put into the store directly, past
        // the rules.
        store.setValue(71, 4);
        store.setValue(72, 8);
        QCOMPARE(write(store, 7, 50.0f).status, quint8(0));
        QCOMPARE(write(store, 9, 30.0f).status, quint8(0));
        QCOMPARE(write(store, 59, 0.0f).status, quint8(0));
        QCOMPARE(write(store, 44, 90.0f).status, quint8(0));
        QCOMPARE(write(store, 11, 3.0f).status, quint8(0));

        QCOMPARE(quint8(store.process(CAN_CMD_SYSTEM_ACTION, action(2, 1), false)[1]), quint8(0));

        // 7, 44 and 11 return to their defaults, while 9, 59, 71 and 72 keep what was set. Each
        // value set above differs from the parameter's default where that is shown here, so a
        // restore that did too much or too little would be seen.
        QCOMPARE(read(store, 7).value, 65.0f);
        QCOMPARE(read(store, 44).value, 105.0f);
        QCOMPARE(read(store, 11).value, 0.0f);
        QCOMPARE(read(store, 9).value, 30.0f);
        QCOMPARE(read(store, 59).value, 0.0f);
        QCOMPARE(read(store, 71).value, 4.0f);
        QCOMPARE(read(store, 72).value, 8.0f);
    }

    void wrongLengthsGiveEmptyReplies_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("answered");
        QTest::newRow("44 with 4") << 44 << 4 << true;
        QTest::newRow("44 with 0") << 44 << 0 << false;
        QTest::newRow("44 with 8") << 44 << 8 << false;
        QTest::newRow("45 with 8") << 45 << 8 << true;
        QTest::newRow("45 with 4") << 45 << 4 << false;
        // The length has to match exactly: a request that is too long is dropped, not cut to size.
        QTest::newRow("45 with 9") << 45 << 9 << false;
        QTest::newRow("46 with 4") << 46 << 4 << true;
        QTest::newRow("46 with 3") << 46 << 3 << false;
        QTest::newRow("46 with 5") << 46 << 5 << false;
        // Four bytes are enough for 44 and 46, so here the command alone is the reason for the
        // empty reply.
        QTest::newRow("other command") << 43 << 4 << false;
    }

    void wrongLengthsGiveEmptyReplies()
    {
        QFETCH(int, command);
        QFETCH(int, length);
        QFETCH(bool, answered);
        SimulatedSystemConfig store;
        QByteArray payload(length, '\0');
        if (length >= 1)
            payload[0] = 1;  // id 1 or action 1
        // 0.5 is a valid value for parameter 1. A nine-byte write therefore holds a complete and
        // acceptable request, and only its length can be the reason to drop it.
        if (length >= 8)
            qToLittleEndian<float>(0.5f, reinterpret_cast<uchar*>(payload.data()) + 4);
        QCOMPARE(!store.process(Command(command), payload, false).isEmpty(), answered);
        // An empty reply is not enough for a write; the default must also be untouched, which
        // shows that the request was dropped before anything was stored.
        if (command == 45 && !answered)
            QCOMPARE(store.value(1), 1.96e-05f);
    }
};

BRACKWELL_TEST_MAIN(SimulatedSystemConfigTest)
#include "tst_simulatedsystemconfig.moc"
