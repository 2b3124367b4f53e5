/*
 * Checks the system parameter table and the messages that read and write its entries. Rows are
 * looked up by id, and systemParameter returns a pointer into the one shared list, or null for an
 * unused id. A request is four bytes to read or eight to write, and a reply has a fixed 24-byte
 * layout that parseSystemParameter accepts or rejects as a whole. The replies are written byte by
 * byte here, so the parser is tested against the layout and not against an encoder of its own.
 */
#include "core/protocol/SystemConfigProtocol.h"
#include "tests/support/TestEnvironment.h"

#include <QSet>
#include <QtEndian>

#include <cmath>
#include <limits>

using namespace fenmoor;

namespace {

// The defaults form a valid reply for parameter 9, so a test row needs to change only the field it
// is about.
struct ReplyFields {
    quint16 id = 9;
    quint16 token = 0x1234;
    quint8 status = 0;
    quint8 access = 3;
    quint16 schema = 1;
    float value = 56.274f;
    float minimum = 1;
    float maximum = 500;
    float defaultValue = 56.274f;
};

// Writes the fields at their little-endian offsets: id 0, token 2, status 4, access 5, schema 6,
// then four floats at 8, 12, 16 and 20.
QByteArray replyBytes(const ReplyFields& f, int size = 24)
{
    // The buffer has at least 24 bytes even for a shorter size, so the writes below stay in
    // bounds; the cut to size comes last. For 25 the extra byte is zero.
    QByteArray bytes(qMax(size, 24), '\0');
    auto* out = reinterpret_cast<uchar*>(bytes.data());
    qToLittleEndian<quint16>(f.id, out);
    qToLittleEndian<quint16>(f.token, out + 2);
    out[4] = f.status;
    out[5] = f.access;
    qToLittleEndian<quint16>(f.schema, out + 6);
    qToLittleEndian<float>(f.value, out + 8);
    qToLittleEndian<float>(f.minimum, out + 12);
    qToLittleEndian<float>(f.maximum, out + 16);
    qToLittleEndian<float>(f.defaultValue, out + 20);
    bytes.resize(size);
    return bytes;
}

}  // namespace

// Needed before addColumn and QFETCH can use the type, and it must stand outside the namespace
// above.
Q_DECLARE_METATYPE(ReplyFields)

class SystemConfigProtocolTest : public QObject {
    Q_OBJECT
private slots:
    void catalogueHoldsTheSeventyOneRowsInOrder()
    {
        const auto& rows = systemParameters();
        QCOMPARE(rows.size(), 71);
        QList<quint16> expected;
        // Ids 0 to 32 are 33 rows and 40 to 77 are 38 rows, 71 together. Ids 33 to 39 are unused.
        for (quint16 id = 0; id <= 32; ++id)
            expected << id;
        for (quint16 id = 40; id <= 77; ++id)
            expected << id;
        QList<quint16> ids;
        for (const auto& row : rows)
            ids << row.id;
        QCOMPARE(ids, expected);
        // The same list on every call (built once).
        QCOMPARE(&systemParameters(), &rows);
    }

    void rowsAreConsistent()
    {
        const QSet<QString> types = {"int", "float", "bool", "mode", "unsupported"};
        // There is no group 1. Group -1 collects rows outside the numbered groups.
        const QSet<int> groups = {-1, 0, 2, 3, 4};
        for (const auto& row : systemParameters()) {
            QVERIFY2(types.contains(row.type), qPrintable(QString::number(row.id)));
            QVERIFY2(groups.contains(row.group), qPrintable(QString::number(row.id)));
            QVERIFY2(row.minimum <= row.defaultValue && row.defaultValue <= row.maximum,
                     qPrintable(QString::number(row.id)));
            QVERIFY(!row.name.isEmpty());
            // The rule goes one way: unsupported rows are read-only and in group -1, but group -1
            // also holds ordinary types, such as row 57 with a float.
            if (row.type == "unsupported") {
                QVERIFY(!row.writable);
                QCOMPARE(row.group, -1);
            }
        }
    }

    void rows_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("group");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<double>("defaultValue");
        QTest::addColumn<bool>("writable");
        QTest::addColumn<QString>("type");
        // Records just whether a note exists, so rewording a note does not break the table.
        QTest::addColumn<bool>("noteEmpty");

        // clang-format off
        QTest::newRow("0 version") << 0 << 4 << "配置协议版本" << "/" << 1.0 << 1.0 << 1.0 << false << "int" << false;
        QTest::newRow("1 inertia") << 1 << 0 << "转动惯量" << "kg·m²" << 1e-09 << 1.0 << 1.96e-05 << true << "float" << false;
        QTest::newRow("3 pole pairs") << 3 << 0 << "电机磁极对数" << "Npp" << 1.0 << 64.0 << 7.0 << false << "int" << true;
        QTest::newRow("9 gear") << 9 << 0 << "减速比" << "/" << 1.0 << 500.0 << 56.274 << true << "float" << false;
        QTest::newRow("11 mode") << 11 << 2 << "控制模式" << "/" << 0.0 << 7.0 << 0.0 << true << "mode" << false;
        QTest::newRow("16 dead time") << 16 << 2 << "死区补偿" << "/" << 0.0 << 1.0 << 0.0 << true << "bool" << false;
        QTest::newRow("18 cogging") << 18 << -1 << "齿槽转矩补偿" << "" << 0.0 << 1.0 << 0.0 << false << "unsupported" << false;
        QTest::newRow("32 fw limit") << 32 << 2 << "弱磁负 d 轴电流上限" << "A" << 0.0 << 20.0 << 15.0 << true << "float" << false;
        QTest::newRow("40 under-voltage") << 40 << 3 << "欠压阈值" << "V" << 0.0 << 150.0 << 20.0 << false << "float" << false;
        QTest::newRow("44 motor derate") << 44 << 3 << "电机降额起点" << "°C" << 0.0 << 119.0 << 105.0 << true << "float" << false;
        QTest::newRow("57 energy ratio") << 57 << -1 << "缺相检测能量比阈值" << "" << 0.0 << 1.0 << 0.04 << false << "float" << false;
        QTest::newRow("59 can timeout") << 59 << 4 << "CAN 超时配置" << "ms" << 0.0 << 255.0 << 200.0 << true << "int" << false;
        QTest::newRow("71 node id") << 71 << 4 << "当前节点 ID" << "/" << 1.0 << 15.0 << 1.0 << false << "int" << false;
        QTest::newRow("72 data rate") << 72 << 4 << "当前 CAN FD 数据段速率" << "Mbps" << 5.0 << 8.0 << 5.0 << false << "int" << false;
        QTest::newRow("74 fault word") << 74 << -1 << "当前故障字" << "位掩码" << 0.0 << 65535.0 << 0.0 << false << "int" << false;
        QTest::newRow("77 boot fault") << 77 << -1 << "Boot 自检故障" << "" << 0.0 << 1.0 << 0.0 << false << "bool" << false;
        // clang-format on
    }

    void rows()
    {
        QFETCH(int, id);
        const SystemParameter* row = systemParameter(quint16(id));
        // A failed QVERIFY leaves the slot, so the lines below do not dereference a null row.
        QVERIFY(row);
        QCOMPARE(row->id, quint16(id));
        QTEST(row->group, "group");
        QTEST(row->name, "name");
        QTEST(row->unit, "unit");
        QTEST(row->minimum, "minimum");
        QTEST(row->maximum, "maximum");
        QTEST(row->defaultValue, "defaultValue");
        QTEST(row->writable, "writable");
        QTEST(row->type, "type");
        QTEST(row->note.isEmpty(), "noteEmpty");
    }

    void groupAndTypeCounts()
    {
        QMap<int, int> groups;
        QMap<QString, int> types;
        int writable = 0;
        for (const auto& row : systemParameters()) {
            ++groups[row.group];
            ++types[row.type];
            writable += row.writable;
        }
        // The group counts add up to 9 + 16 + 11 + 4 + 31 = 71, and so do the type counts, so no
        // row falls outside them. Changing a row's group, type or writable flag means updating
        // these numbers.
        QCOMPARE(groups.value(0), 9);
        QCOMPARE(groups.value(2), 16);
        QCOMPARE(groups.value(3), 11);
        QCOMPARE(groups.value(4), 4);
        QCOMPARE(groups.value(-1), 31);
        QCOMPARE(types.value("unsupported"), 4);
        QCOMPARE(types.value("mode"), 1);
        QCOMPARE(types.value("bool"), 12);
        QCOMPARE(types.value("int"), 10);
        QCOMPARE(types.value("float"), 44);
        QCOMPARE(writable, 29);
    }

    void lookups()
    {
        // 33 and 39 are the two ends of the gap, and 78 is one past the last id.
        QVERIFY(!systemParameter(33));
        QVERIFY(!systemParameter(39));
        QVERIFY(!systemParameter(78));
        QCOMPARE(systemParameter(77), &systemParameters().last());
        QCOMPARE(systemParameter(0), &systemParameters().first());
        // The id is not the list index: id 40 sits at index 33, so a lookup by position would go
        // wrong after the gap.
        QCOMPARE(systemParameter(40)->name, QStringLiteral("欠压阈值"));
    }

    void requests_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("token");
        // Tells a read from a write; a value of 0 alone could not, since writing 0 is a valid
        // request.
        QTest::addColumn<bool>("hasValue");
        QTest::addColumn<float>("value");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("read 59") << 59 << 0x1234 << false << 0.0f << QByteArray::fromHex("3B003412");
        // 59 is 3B 00 and the token 0x1234 is 34 12. 100.0f is 0x42C80000, sent as 00 00 C8 42.
        // fromHex skips the space.
        QTest::newRow("write 59 = 100") << 59 << 0x1234 << true << 100.0f << QByteArray::fromHex("3B003412 0000C842");
        QTest::newRow("read 77 token ffff") << 77 << 0xFFFF << false << 0.0f << QByteArray::fromHex("4D00FFFF");
        // Row 9 has a minimum of 1, yet -1.5 is encoded: building the request does not check the
        // range, so a caller has to do that first.
        QTest::newRow("write 9 = -1.5") << 9 << 1 << true << -1.5f << QByteArray::fromHex("09000100 0000C0BF");
    }

    void requests()
    {
        QFETCH(int, id);
        QFETCH(int, token);
        QFETCH(bool, hasValue);
        QFETCH(float, value);
        const auto v = hasValue ? std::optional<float>(value) : std::nullopt;
        QTEST(systemParameterRequest(quint16(id), quint16(token), v), "bytes");
    }

    void parse_data()
    {
        QTest::addColumn<ReplyFields>("fields");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("parses");
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        ReplyFields f;
        QTest::newRow("valid") << f << 24 << true;
        // The length must be exactly 24; longer replies are refused too, unlike in telemetry
        // decoding.
        QTest::newRow("23 bytes") << f << 23 << false;
        QTest::newRow("25 bytes") << f << 25 << false;
        // Works on a copy of the valid reply, so a change in one row does not carry over to the
        // next.
        auto with = [&](auto change) {
            ReplyFields g = f;
            change(g);
            return g;
        };
        QTest::newRow("schema 2") << with([](auto& g) { g.schema = 2; }) << 24 << false;
        QTest::newRow("schema 0") << with([](auto& g) { g.schema = 0; }) << 24 << false;
        QTest::newRow("access 0") << with([](auto& g) { g.access = 0; }) << 24 << true;
        QTest::newRow("access 1") << with([](auto& g) { g.access = 1; }) << 24 << true;
        // Access values 0, 1 and 3 pass; 2 is refused although it lies between accepted values, so
        // a plain upper limit would not do.
        QTest::newRow("access 2") << with([](auto& g) { g.access = 2; }) << 24 << false;
        QTest::newRow("access 4") << with([](auto& g) { g.access = 4; }) << 24 << false;
        QTest::newRow("min > max") << with([](auto& g) {
            g.minimum = 5;
            g.maximum = 1;
        }) << 24 << false;
        // Equal limits are allowed. The value and default stay at 56.274 here, outside 1 to 1, and
        // the reply still parses: the parser does not hold them against the limits.
        QTest::newRow("min = max") << with([](auto& g) {
            g.minimum = 1;
            g.maximum = 1;
        }) << 24 << true;
        QTest::newRow("NaN value") << with([&](auto& g) { g.value = nan; }) << 24 << false;
        QTest::newRow("inf maximum") << with([&](auto& g) { g.maximum = inf; }) << 24 << false;
        QTest::newRow("NaN default") << with([&](auto& g) { g.defaultValue = nan; }) << 24 << false;
        // A nonzero status is the device's answer, not a malformed reply. It parses, and the
        // caller has to look at the status, for which systemConfigError gives the text.
        QTest::newRow("status 3") << with([](auto& g) { g.status = 3; }) << 24 << true;
    }

    void parse()
    {
        QFETCH(ReplyFields, fields);
        QFETCH(int, size);
        QFETCH(bool, parses);
        const auto reply = parseSystemParameter(replyBytes(fields, size));
        QCOMPARE(reply.has_value(), parses);
        // Rejected replies have no fields to compare; without this return the lines below would
        // read an empty optional.
        if (!reply)
            return;
        QCOMPARE(reply->id, fields.id);
        QCOMPARE(reply->token, fields.token);
        QCOMPARE(reply->status, fields.status);
        QCOMPARE(reply->access, fields.access);
        QCOMPARE(reply->value, fields.value);
        QCOMPARE(reply->minimum, fields.minimum);
        QCOMPARE(reply->maximum, fields.maximum);
        QCOMPARE(reply->defaultValue, fields.defaultValue);
    }

    void errorTexts_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "成功";
        QTest::newRow("1") << 1 << "未知参数";
        QTest::newRow("2") << 2 << "参数只读";
        QTest::newRow("3") << 3 << "数值超出范围或无效";
        QTest::newRow("4") << 4 << "关节未停稳或任务忙碌";
        QTest::newRow("5") << 5 << "Flash保存失败";
        QTest::newRow("6") << 6 << "固件未实现该功能";
        QTest::newRow("7") << 7 << "参数间约束不满足";
        // 8 is the first code without its own text. Such codes fall back to a general message with
        // the number in decimal, so a new device error can still be told apart.
        QTest::newRow("8") << 8 << "未知设备错误 8";
        QTest::newRow("200") << 200 << "未知设备错误 200";
    }

    void errorTexts()
    {
        QFETCH(int, code);
        QTEST(systemConfigError(quint8(code)), "text");
    }
};

BRACKWELL_TEST_MAIN(SystemConfigProtocolTest)
#include "tst_systemconfigprotocol.moc"
