/*
 * Checks the fault log code from raw bytes to text: parsing the summary reply and the full record,
 * building the read request, and producing the CSV and the fault description. The helpers build
 * well-formed messages from one Info, so summary and record agree until a test patches them.
 * buildRecord() also stores the sample CRC in the Info it is given, so it has to run before that
 * Info serves as the summary to compare with. The refusal tests break chosen bytes, then check the
 * message and that the output objects keep their old contents.
 */
#include "tests/support/TestEnvironment.h"

#include "core/protocol/FaultLogProtocol.h"
#include "core/protocol/LegacyCanFdCodec.h"
#include "core/protocol/StatusWordCatalog.h"

#include <QtEndian>

using namespace FaultLog;

namespace {

using RawSample = std::array<std::uint32_t, ChannelCount>;

// Bit positions and widths of the channels in a 16-byte sample.
constexpr std::array<int, ChannelCount> firstBits = {0, 12, 24, 34, 44, 54, 64, 74, 84, 94, 104, 114};
// Each channel starts where the one before it ends. The last covers bits 114 to 123, which leaves
// the top four bits of the 16 bytes unused. A change to one array needs the matching change in the
// other.
constexpr std::array<int, ChannelCount> widths = {12, 12, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10};

// Writes little-endian on any host. The caller has to keep offset + 2 within the array, since
// nothing here checks or grows it.
void put16(QByteArray& bytes, int offset, std::uint16_t value)
{
    qToLittleEndian<quint16>(value, bytes.data() + offset);
}

void put32(QByteArray& bytes, int offset, std::uint32_t value)
{
    qToLittleEndian<quint32>(value, bytes.data() + offset);
}

// Channels are packed lowest bit first and may straddle bytes: channel 1 starts at bit 12, so its
// bit 0 lands in byte 1 as mask 0x10. Raw bits above a channel's width are dropped instead of
// spilling into the next channel. The sample has to start zeroed because bits are only OR-ed in.
QByteArray packSample(const RawSample& raw, bool unusedBits = false)
{
    QByteArray sample(16, '\0');
    for (int channel = 0; channel < ChannelCount; ++channel)
        for (int bit = 0; bit < widths[channel]; ++bit)
            if ((raw[channel] >> bit) & 1u) {
                const int n = firstBits[channel] + bit;
                sample[n / 8] = char(sample[n / 8] | (1 << (n % 8)));
            }
    // 0xF0 in byte 15 covers bits 124 to 127, the ones past the last channel.
    if (unusedBits)
        sample[15] = char(sample[15] | 0xF0);
    return sample;
}

// Gives a consistent summary except for sampleCrc, which buildRecord() or the test itself has to
// fill in.
Info sampleInfo(std::uint32_t preSamples)
{
    Info info;
    info.sequence = 0x01020304;
    // 505 is the 500 samples after the trigger plus five 16-byte units for the 80-byte header.
    // With 1000 pre-samples that is 1505 * 16 = 24080 bytes, with none 8080.
    info.recordSize = (preSamples + 505) * 16;
    info.preSamples = preSamples;
    info.postSamples = 500;
    info.triggerTick = 987654;
    info.phaseCode = 0x504C0002;
    info.statusWord = 0x0021;
    info.state = 2;
    return info;
}

// A synthetic record: header from info, samples raw (the rest zero), CRC over
// the sample area written into the header and into info.sampleCrc.
QByteArray buildRecord(Info& info, const std::vector<RawSample>& raw = {},
                       const std::array<std::uint16_t, ChannelCount>& snapshot = {})
{
    // Uses a fixed 500 and not info.postSamples, so an Info with another value there would give a
    // header that contradicts itself.
    const int count = int(info.preSamples + 500);
    QByteArray bytes(80, '\0');
    put32(bytes, 0x00, 0x464C4F47);
    put16(bytes, 0x04, 2);
    put16(bytes, 0x06, 80);
    put32(bytes, 0x08, info.sequence);
    put32(bytes, 0x0C, 1000);
    put32(bytes, 0x10, info.preSamples);
    put32(bytes, 0x14, info.postSamples);
    put32(bytes, 0x18, info.preSamples + 500);
    put32(bytes, 0x1C, 16);
    put32(bytes, 0x20, std::uint32_t(count * 16));
    put16(bytes, 0x24, info.statusWord);
    put16(bytes, 0x26, info.state);
    // The 16-bit snapshot values start at 0x28 and end at 0x3F, right before the trigger tick.
    for (int channel = 0; channel < ChannelCount; ++channel)
        put16(bytes, 0x28 + 2 * channel, snapshot[channel]);
    put32(bytes, 0x40, info.triggerTick);
    put32(bytes, 0x48, 0x4C4F474F);
    put32(bytes, 0x4C, info.phaseCode);
    // Positions past the end of raw become all-zero samples, so a test lists just the rows it
    // needs; rows beyond count are ignored.
    for (int i = 0; i < count; ++i)
        bytes.append(packSample(std::size_t(i) < raw.size() ? raw[i] : RawSample{}));
    // Has to follow the sample loop, as it covers everything from byte 80 on. The header lies
    // outside that area, so storing the result at 0x44 does not invalidate it, and tests can patch
    // header fields without a new CRC.
    info.sampleCrc = fenmoor::LegacyCanFdCodec::crc32(bytes.mid(80));
    put32(bytes, 0x44, info.sampleCrc);
    return bytes;
}

// Carries the facts of the record header at other offsets, for instance the sequence at 40 instead
// of 8. Bytes 0 and 1 stay zero, which ParseInfo accepts; the refusal table changes them.
// recordSize is sent here, while the record header has no field for it.
QByteArray summaryReply(const Info& info)
{
    QByteArray reply(64, '\0');
    put16(reply, 2, 2);
    put32(reply, 4, info.recordSize);
    put16(reply, 8, 80);
    put32(reply, 10, info.preSamples + 500);
    put16(reply, 14, 16);
    put32(reply, 16, 1000);
    put32(reply, 20, info.preSamples);
    put32(reply, 24, info.postSamples);
    put16(reply, 28, info.statusWord);
    put16(reply, 30, info.state);
    put32(reply, 32, info.sampleCrc);
    put32(reply, 36, info.triggerTick);
    put32(reply, 40, info.sequence);
    reply[44] = 3;
    reply[45] = 1;
    put32(reply, 46, info.phaseCode);
    reply[51] = 1;
    return reply;
}

// One change to a well-formed message: write value (size 1, 2 or 4 bytes) at offset.
struct Patch {
    int offset = 0;
    int size = 0;
    std::uint32_t value = 0;
};

// Patches run in list order and need offsets inside the array. A size other than 1 or 2 writes
// four bytes, little-endian like the fields it replaces.
void apply(QByteArray& bytes, const QList<Patch>& patches)
{
    for (const Patch& patch : patches) {
        if (patch.size == 1)
            bytes[patch.offset] = char(patch.value);
        else if (patch.size == 2)
            put16(bytes, patch.offset, std::uint16_t(patch.value));
        else
            put32(bytes, patch.offset, patch.value);
    }
}

// Messages are compared as whole strings, so rewording one in the parser needs the same change
// here. ParseInfo gives the first two; ParseRecord gives the other four, checking in the order
// length, header, summary, CRC.
const QString badSummary = QStringLiteral("概要应答格式无效");
const QString badSummaryFields = QStringLiteral("录波概要格式、有效标记或采样长度不符");
const QString badLength = QStringLiteral("录波文件长度超出范围");
const QString badHeader = QStringLiteral("录波头部、提交标记或采样尺寸不符");
const QString mismatch = QStringLiteral("录波头部与概要不一致，请重新读取");
const QString badCrc = QStringLiteral("采样区 CRC 校验失败");

}  // namespace

// Test-data columns store their values through the meta-type system, which this makes QList<Patch>
// known to. The macro specialises a global template, so it has to stand outside the namespace.
Q_DECLARE_METATYPE(QList<Patch>)

class FaultLogProtocolTest : public QObject {
    Q_OBJECT
private slots:
    void parseInfoReadsEveryField()
    {
        Info expected = sampleInfo(1000);
        expected.sampleCrc = 0xCAFEBABE;
        Info info;
        QString error;
        QVERIFY(ParseInfo(summaryReply(expected), info, error));
        QCOMPARE(info, expected);
        QVERIFY(error.isEmpty());
    }

    // Patches go onto a valid reply with 1000 pre-samples. A wrong length or leading byte gives
    // badSummary, an inconsistent or out-of-range field badSummaryFields. In the last row
    // 0xFFFFFE0C is 2^32 - 500: adding 500 wraps the total to 0, and the size wraps to 5 * 16 =
    // 80, so the three fields agree in 32-bit arithmetic and still have to be refused.
    void parseInfoRefuses_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QList<Patch>>("patches");
        QTest::addColumn<QString>("error");

        QTest::newRow("63 bytes") << 63 << QList<Patch>{} << badSummary;
        QTest::newRow("65 bytes") << 65 << QList<Patch>{} << badSummary;
        QTest::newRow("chunk kind") << 64 << QList<Patch>{{0, 1, 2}} << badSummary;
        QTest::newRow("not yet committed") << 64 << QList<Patch>{{1, 1, 4}} << badSummary;
        QTest::newRow("no recording") << 64 << QList<Patch>{{1, 1, 1}} << badSummary;
        QTest::newRow("valid mark 0") << 64 << QList<Patch>{{45, 1, 0}} << badSummaryFields;
        QTest::newRow("version 3") << 64 << QList<Patch>{{2, 2, 3}} << badSummaryFields;
        QTest::newRow("header size 81") << 64 << QList<Patch>{{8, 2, 81}} << badSummaryFields;
        QTest::newRow("sample size 8") << 64 << QList<Patch>{{14, 2, 8}} << badSummaryFields;
        QTest::newRow("rate 500") << 64 << QList<Patch>{{16, 4, 500}} << badSummaryFields;
        // Consistent sizes, but more than 1000 samples before the trigger.
        QTest::newRow("1001 pre-samples")
            << 64 << QList<Patch>{{20, 4, 1001}, {10, 4, 1501}, {4, 4, 1506 * 16}} << badSummaryFields;
        QTest::newRow("post 499") << 64 << QList<Patch>{{24, 4, 499}} << badSummaryFields;
        QTest::newRow("total samples") << 64 << QList<Patch>{{10, 4, 1499}} << badSummaryFields;
        // 24096 is one 16-byte sample more than the 24080 that 1000 pre-samples call for.
        QTest::newRow("record size") << 64 << QList<Patch>{{4, 4, 24096}} << badSummaryFields;
        QTest::newRow("status word 0") << 64 << QList<Patch>{{28, 2, 0}} << badSummaryFields;
        QTest::newRow("state 4") << 64 << QList<Patch>{{30, 2, 4}} << badSummaryFields;
        // Wrapping arithmetic must not make a huge count look consistent.
        QTest::newRow("wrapped pre-samples")
            << 64 << QList<Patch>{{20, 4, 0xFFFFFE0Cu}, {10, 4, 0}, {4, 4, std::uint32_t((0xFFFFFE0Cull + 505) * 16)}}
            << badSummaryFields;
    }
    void parseInfoRefuses()
    {
        QFETCH(int, size);
        QFETCH(QList<Patch>, patches);
        QFETCH(QString, error);
        QByteArray reply = summaryReply(sampleInfo(1000));
        apply(reply, patches);
        // Resizing comes after patching, so the offsets in the table fall within the 64 bytes that
        // were built.
        reply.resize(size);
        // Filled with other values first: a refused reply must leave the caller's Info untouched,
        // and an empty one could hide a reset.
        Info info = sampleInfo(7);
        const Info before = info;
        QString message;
        QVERIFY(!ParseInfo(reply, info, message));
        QCOMPARE(message, error);
        QCOMPARE(info, before);
    }

    void parseRecordAcceptsBothSizeLimits_data()
    {
        QTest::addColumn<int>("preSamples");
        QTest::addColumn<int>("length");
        // 80 header bytes plus 500 samples of 16 bytes make 8080; 1500 samples make 24080, the
        // longest record accepted.
        QTest::newRow("no pre-samples") << 0 << 8080;
        QTest::newRow("1000 pre-samples") << 1000 << 24080;
    }
    void parseRecordAcceptsBothSizeLimits()
    {
        QFETCH(int, preSamples);
        QFETCH(int, length);
        Info info = sampleInfo(std::uint32_t(preSamples));
        const QByteArray bytes = buildRecord(info);
        QCOMPARE(bytes.size(), length);
        Record record;
        QString error;
        // info already holds the CRC from buildRecord(), so it works as the matching summary.
        // Comparing it with record.info also covers recordSize, which the parser has to derive.
        QVERIFY2(ParseRecord(bytes, record, error, &info), qPrintable(error));
        QCOMPARE(record.info, info);
        QCOMPARE(int(record.samples.size()), preSamples + 500);
        QVERIFY(ParseRecord(bytes, record, error, nullptr));
    }

    void parseRecordDecodesSnapshotAndSamples()
    {
        Info info = sampleInfo(2);
        // Snapshot values are 16 bits wide and share the scales of the samples: -150 / 100 = -1.5
        // in channel 0, -3 / 2 = -1.5 in channel 7. Channel 10 is unsigned, so 65535 gives 65.535
        // and not -0.001.
        const std::array<std::uint16_t, ChannelCount> snapshot = {std::uint16_t(-150),
                                                                  250,
                                                                  std::uint16_t(-5),
                                                                  7,
                                                                  12,
                                                                  std::uint16_t(-12),
                                                                  483,
                                                                  std::uint16_t(-3),
                                                                  81,
                                                                  1500,
                                                                  65535,
                                                                  0};
        std::vector<RawSample> raw(3);
        // Values sit at the sign limits. Twelve set bits in channel 0 are -1, so -0.01; 0x200 in
        // channel 4 is the lowest 10-bit value, -512, so -51.2. Channels 6, 9 and 11 are unsigned:
        // 0x3FF in channel 6 is 1023, so 102.3, and 0x200 in channel 11 is 512, so 0.512.
        raw[0] = {0xFFF, 0x7FF, 0x3FF, 0x1FF, 0x200, 1, 0x3FF, 0x3FF, 0x200, 0x3FF, 1, 0x200};
        // 0x800 is the lowest 12-bit value, -2048, so -20.48. Row 1 stays unset between two filled
        // rows and has to decode as zeros.
        raw[2] = {100, 0x800, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0x3FF};
        const QByteArray bytes = buildRecord(info, raw, snapshot);
        Record record;
        QString error;
        QVERIFY2(ParseRecord(bytes, record, error, &info), qPrintable(error));

        const Row expectedSnapshot = {-1.5, 2.5, -0.5, 0.7, 1.2, -1.2, 48.3, -1.5, 40.5, 1.5, 65.535, 0};
        QCOMPARE(record.snapshot, expectedSnapshot);
        const Row first = {-0.01, 20.47, -0.1, 51.1, -51.2, 0.1, 102.3, -0.5, -256, 1.023, 0.001, 0.512};
        QCOMPARE(record.samples[0], first);
        QCOMPARE(record.samples[1], Row{});
        const Row third = {1, -20.48, 0.5, 0, 0, 0, 0, 0, 0, 0, 0, 1.023};
        QCOMPARE(record.samples[2], third);
    }

    void unusedBitsAreIgnored()
    {
        Info info = sampleInfo(0);
        QByteArray bytes = buildRecord(info);
        bytes.replace(80, 16, packSample(RawSample{}, true));
        // The changed bits lie inside the CRC area, so the header needs a new value. info still
        // holds the old one, hence the nullptr below.
        put32(bytes, 0x44, fenmoor::LegacyCanFdCodec::crc32(bytes.mid(80)));
        Record record;
        QString error;
        QVERIFY2(ParseRecord(bytes, record, error, nullptr), qPrintable(error));
        QCOMPARE(record.samples[0], Row{});
    }

    void parseRecordRefuses_data()
    {
        QTest::addColumn<int>("resize");  // bytes added (or removed) at the end
        QTest::addColumn<QList<Patch>>("patches");
        QTest::addColumn<QString>("error");

        QTest::newRow("79 bytes") << -(8080 - 79) << QList<Patch>{} << badLength;
        // 80 bytes pass the length check, but the 8000 sample bytes the header announces are gone,
        // so the header check refuses them.
        QTest::newRow("header only") << -8000 << QList<Patch>{} << badHeader;
        QTest::newRow("24081 bytes") << 24081 - 8080 << QList<Patch>{} << badLength;
        QTest::newRow("one byte short") << -1 << QList<Patch>{} << badHeader;
        QTest::newRow("one byte long") << 1 << QList<Patch>{} << badHeader;
        QTest::newRow("magic") << 0 << QList<Patch>{{0, 1, 'g'}} << badHeader;
        QTest::newRow("end magic") << 0 << QList<Patch>{{0x48, 4, 0}} << badHeader;
        QTest::newRow("version") << 0 << QList<Patch>{{0x04, 2, 1}} << badHeader;
        QTest::newRow("header size") << 0 << QList<Patch>{{0x06, 2, 64}} << badHeader;
        QTest::newRow("rate") << 0 << QList<Patch>{{0x0C, 4, 2000}} << badHeader;
        // One pre-sample would need a total of 501, while the header still says 500.
        QTest::newRow("pre-samples") << 0 << QList<Patch>{{0x10, 4, 1}} << badHeader;
        QTest::newRow("post-samples") << 0 << QList<Patch>{{0x14, 4, 499}} << badHeader;
        QTest::newRow("total samples") << 0 << QList<Patch>{{0x18, 4, 501}} << badHeader;
        QTest::newRow("sample size") << 0 << QList<Patch>{{0x1C, 4, 8}} << badHeader;
        QTest::newRow("sample area length") << 0 << QList<Patch>{{0x20, 4, 8080}} << badHeader;
        QTest::newRow("status word 0") << 0 << QList<Patch>{{0x24, 2, 0}} << badHeader;
        QTest::newRow("state 4") << 0 << QList<Patch>{{0x26, 2, 4}} << badHeader;
        // Two broken places at once fix the order of the checks: the bad state is reported, not
        // the damaged sample byte.
        QTest::newRow("header before CRC") << 0 << QList<Patch>{{0x26, 2, 4}, {100, 1, 0x55}} << badHeader;
        QTest::newRow("other sequence") << 0 << QList<Patch>{{0x08, 4, 9}} << mismatch;
        QTest::newRow("other trigger tick") << 0 << QList<Patch>{{0x40, 4, 1}} << mismatch;
        QTest::newRow("other phase code") << 0 << QList<Patch>{{0x4C, 4, 0}} << mismatch;
        // Status word 1 and state 3 are acceptable in themselves, so just the comparison with the
        // summary reveals these changes.
        QTest::newRow("other status word") << 0 << QList<Patch>{{0x24, 2, 1}} << mismatch;
        QTest::newRow("other state") << 0 << QList<Patch>{{0x26, 2, 3}} << mismatch;
        // The stored CRC is compared with the summary's before it is checked against the samples,
        // so this is a mismatch and not a CRC error.
        QTest::newRow("other CRC") << 0 << QList<Patch>{{0x44, 4, 1}} << mismatch;
        QTest::newRow("summary before CRC") << 0 << QList<Patch>{{0x08, 4, 9}, {100, 1, 0x55}} << mismatch;
        QTest::newRow("damaged sample") << 0 << QList<Patch>{{100, 1, 0x55}} << badCrc;
        QTest::newRow("damaged last byte") << 0 << QList<Patch>{{8079, 1, 0x01}} << badCrc;
    }
    void parseRecordRefuses()
    {
        QFETCH(int, resize);
        QFETCH(QList<Patch>, patches);
        QFETCH(QString, error);
        Info info = sampleInfo(0);
        QByteArray bytes = buildRecord(info);
        apply(bytes, patches);
        bytes.resize(bytes.size() + resize);

        Info otherInfo = sampleInfo(0);
        Record record;
        record.info = otherInfo;
        // Recognisable contents, so that a parser which clears or partly fills the record before
        // refusing it is noticed.
        record.snapshot[3] = 42;
        record.samples.assign(2, Row{});
        const Record before = record;
        QString message;
        QVERIFY(!ParseRecord(bytes, record, message, &info));
        QCOMPARE(message, error);
        QCOMPARE(record.info, before.info);
        QCOMPARE(record.snapshot, before.snapshot);
        QCOMPARE(record.samples, before.samples);
    }

    void withoutSummaryOnlyTheRecordIsChecked()
    {
        Info info = sampleInfo(0);
        QByteArray bytes = buildRecord(info);
        // With &info this sequence would be a mismatch; with nullptr the record's own value is
        // taken over.
        put32(bytes, 0x08, 77);
        Record record;
        QString error;
        QVERIFY2(ParseRecord(bytes, record, error, nullptr), qPrintable(error));
        QCOMPARE(record.info.sequence, 77u);
        QCOMPARE(record.info.recordSize, 8080u);
    }

    void readRequest_data()
    {
        QTest::addColumn<std::uint32_t>("offset");
        QTest::addColumn<std::uint32_t>("sequence");
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("bytes");
        // The request is a byte 2, the offset in four bytes, the count in one, the sequence in
        // four and two zero bytes. 0x38 is 56, the largest count accepted.
        QTest::newRow("first chunk") << 0u << 7u << 56 << QByteArray::fromHex("020000000038070000000000");
        QTest::newRow("byte order") << 0x04030201u << 0xD0C0B0A0u << 1
                                    << QByteArray::fromHex("0201020304 01 A0B0C0D0 0000");
        QTest::newRow("count 0") << 0u << 7u << 0 << QByteArray();
        QTest::newRow("count 57") << 0u << 7u << 57 << QByteArray();
        // Cut down to the single count byte, -1 would become 255 and 256 would become 0, so the
        // range has to be checked on the int. A refusal is an empty array.
        QTest::newRow("count -1") << 0u << 7u << -1 << QByteArray();
        QTest::newRow("count 256") << 0u << 7u << 256 << QByteArray();
    }
    void readRequest()
    {
        QFETCH(std::uint32_t, offset);
        QFETCH(std::uint32_t, sequence);
        QFETCH(int, count);
        QFETCH(QByteArray, bytes);
        QCOMPARE(ReadRequest(offset, sequence, count), bytes);
    }

    void csvOfAParsedRecord()
    {
        Info info = sampleInfo(1000);
        std::vector<RawSample> raw(1500);
        raw[0] = {0xFFF, 0, 0, 0, 0, 0, 0x3FF, 0, 0, 0, 0, 1};
        raw[1499] = {1, 0, 0, 0, 0, 0, 0, 0x3FF, 0, 0, 0, 0};
        Record record;
        QString error;
        // &info can be passed in the same call because ParseRecord reads through the pointer after
        // buildRecord() has stored the CRC.
        QVERIFY2(ParseRecord(buildRecord(info, raw), record, error, &info), qPrintable(error));
        const QByteArray csv = ToCsv(record);
        QVERIFY(csv.endsWith('\n'));
        const QList<QByteArray> lines = csv.split('\n');
        QCOMPARE(lines.size(), 1502);  // header, 1500 samples, nothing after the last "\n"
        QVERIFY(lines.last().isEmpty());
        QCOMPARE(
            lines[0],
            QByteArray("index,time_s,phase,p_des,p_act,v_des,v_act,t_des,t_act,vbus,temp_motor,temp_drive,ia,ib,ic"));
        // Sample n is on line n + 1 at time (n - 1000) / 1000 seconds, so sample 1000 is the
        // trigger at 0.000 and the first marked post. Times keep three decimals, while values drop
        // trailing zeros.
        QCOMPARE(lines[1], QByteArray("0,-1.000,pre,-0.01,0,0,0,0,0,102.3,0,0,0,0,0.001"));
        QCOMPARE(lines[1000], QByteArray("999,-0.001,pre,0,0,0,0,0,0,0,0,0,0,0,0"));
        QCOMPARE(lines[1001], QByteArray("1000,0.000,post,0,0,0,0,0,0,0,0,0,0,0,0"));
        QCOMPARE(lines[1500], QByteArray("1499,0.499,post,0.01,0,0,0,0,0,0,-0.5,0,0,0,0"));
    }

    void csvNumbersAndTimes_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("third") << 1.0 / 3 << QByteArray("0.333333333333");
        QTest::newRow("small") << 1e-7 << QByteArray("1e-07");
        QTest::newRow("large") << 123456789012345.0 << QByteArray("1.23456789012e+14");
        QTest::newRow("negative") << -2.5 << QByteArray("-2.5");
        // Values are rounded to twelve significant digits: these fifteen become 102.300000000, and
        // the trailing zeros go.
        QTest::newRow("twelve digits") << 102.299999999999 << QByteArray("102.3");
    }
    void csvNumbersAndTimes()
    {
        QFETCH(double, value);
        QFETCH(QByteArray, text);
        Record record;
        record.info.preSamples = 5;  // more than there are samples: times stay negative
        Row row{};
        // Channel 4 is the fifth value column, t_des, hence the four zeros before the text in the
        // expected line.
        row[4] = value;
        record.samples = {row, Row{}};
        const QList<QByteArray> lines = ToCsv(record).split('\n');
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[1], "0,-0.005,pre,0,0,0,0," + text + ",0,0,0,0,0,0,0");
        QCOMPARE(lines[2], QByteArray("1,-0.004,pre,0,0,0,0,0,0,0,0,0,0,0,0"));
    }

    void describeFault_data()
    {
        QTest::addColumn<int>("statusWord");
        QTest::addColumn<std::uint32_t>("phaseCode");
        QTest::addColumn<int>("node");
        QTest::addColumn<QString>("phaseLine");

        // The upper half of the phase code has to be 0x504C. The lowest three bits then stand for
        // A, B and C: 5 is binary 101, so A and C.
        QTest::newRow("phases A and C") << 0x0001 << 0x504C0005u << 1 << QStringLiteral("逻辑相 AC 缺相");
        QTest::newRow("all phases") << 0x0001 << 0x504C0007u << 1 << QStringLiteral("逻辑相 ABC 缺相");
        // The lowest three bits of 0xFFFA are 010, so B alone; the set bits above them must not
        // matter.
        QTest::newRow("phase B, node 10") << 0xFC80 << 0x504CFFFAu << 10 << QStringLiteral("逻辑相 B 缺相");
        QTest::newRow("marker without phase bits") << 0x0021 << 0x504CFFF8u << 1 << QString();
        QTest::newRow("no marker") << 0x0021 << 0x504D0007u << 1 << QString();
        QTest::newRow("zero phase code") << 0x8000 << 0u << 0 << QString();
    }
    void describeFault()
    {
        QFETCH(int, statusWord);
        QFETCH(std::uint32_t, phaseCode);
        QFETCH(int, node);
        QFETCH(QString, phaseLine);
        Info info;
        info.statusWord = std::uint16_t(statusWord);
        info.phaseCode = phaseCode;
        // The status lines come from the same catalogue helpers, so this checks how the parts are
        // put together: hex word, status lines, then the phase line if there is one. The example
        // test below pins the literal text.
        QStringList expected{fenmoor::statusWordHex(info.statusWord)};
        expected += fenmoor::statusWordLines(info.statusWord, node, true);
        if (!phaseLine.isEmpty())
            expected.append(phaseLine);
        QCOMPARE(DescribeFault(info, node), expected.join('\n'));
    }

    void describeFaultExample()
    {
        Info info;
        info.statusWord = 0x0001;
        info.phaseCode = 0x504C0005;
        QCOMPARE(DescribeFault(info, 1), QStringLiteral("0x0001\n母线过压保护 (0x0001)\n逻辑相 AC 缺相"));
    }
};

BRACKWELL_TEST_MAIN(FaultLogProtocolTest)
#include "tst_faultlogprotocol.moc"
