/*
 * Exercises RecordingService against real files: motion and temperature recordings, the daily
 * inspection table, and what becomes of them when the disk fills or the file disappears. Tests
 * drive time themselves, through an injected clock and by firing the timers' timeout signals, and
 * a SignalRecorder turns the service's signals into short text lines. Files go to a folder per
 * test function below one temporary directory, or to a small mounted disk, and their contents are
 * compared as bytes. The process runs under UTC and a German locale, so a decimal comma slipping
 * into a number would break the comparison.
 */
#include "core/services/RecordingService.h"
#include "tests/support/SignalRecorder.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

using fenmoor::DeviceAddress;
using fenmoor::Identity;
using fenmoor::Motion;
using fenmoor::RecordingService;
using fenmoor::Telemetry;
using fenmoor::TestResult;
using fenmoor::test::SignalRecorder;
using fenmoor::test::SmallDisk;

namespace {

// The milliseconds matter: recording names carry them, so this moment yields
// motion_20261221_100538_123.csv, and two starts within one millisecond compete for the same name.
const QDateTime kStart(QDate(2026, 12, 21), QTime(10, 5, 38, 123));

const QByteArray kMotionHeader = "time_s,event,position_target_rad,velocity_target_rad_s,torque_or_iq_target,kp,kd,"
                                 "position_real_rad,velocity_real_rad_s,torque_or_iq_real,motor_C,driver_C\n";
const QByteArray kInspectionHeader =
    "Index,DeviceType,DeviceID,SN,Timestamp,Linear Error,Speed Torque Min,Speed Torque Max,"
    "Speed Torque Range,Angle Error Max,Position Torque Min,Position Torque Max,"
    "Position Torque Range,Speed Torque Midpoint,Result\n";

// A file that cannot be opened gives a marker text, which keeps it apart from a file that exists
// and is empty.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

Identity identity(const QString& type, const QString& id, const QString& serial)
{
    Identity i;
    i.deviceType = type;
    i.deviceId = id;
    i.serial = serial;
    return i;
}

// Values rise in steps of 0.25, so a swapped column shows: index 1 gives -0.25, index 4 gives 0.5,
// index 8 gives 1.5. Index 0 is replaced by 0.0012, which needs the later decimals. The default
// mask sets all nine bits.
TestResult result(const QString& text, std::uint16_t mask = 0x01FF)
{
    TestResult r;
    for (int i = 0; i < 9; ++i)
        r.values[i] = 0.25f * float(i) - 0.5f;
    r.values[0] = 0.0012f;
    r.text = text;
    r.validMask = mask;
    return r;
}

// Signals of a recorder in order, as text.
QString line(const SignalRecorder::Entry& event)
{
    // The file name without its folder is enough here. An empty path leaves "changed false " with
    // a trailing blank, which is how tests recognise a recording that was not saved.
    if (event.name == "changed") {
        return QStringLiteral("changed %1 %2")
            .arg(event.args.value(0).toBool() ? "true" : "false", QFileInfo(event.args.value(1).toString()).fileName());
    }
    if (event.name == "errorOccurred")
        return QStringLiteral("error ") + event.args.value(0).toString();
    if (event.name == "directoryChanged")
        return QStringLiteral("directory ") + event.args.value(0).toString();
    return {};
}

// Points the recorder's open file at /dev/full, so that the next write to the
// disk fails with "No space left on device".
void fillDisk(RecordingService& recorder)
{
    // dup2 swaps the target under the same descriptor number, so QFile notices nothing and keeps
    // its buffer, while the file on disk receives no further bytes.
    const int full = ::open("/dev/full", O_WRONLY);
    QVERIFY(full >= 0);
    QVERIFY(::dup2(full, recorder.file.handle()) >= 0);
    ::close(full);
}

}  // namespace

// Shares one temporary directory and one settable time among the tests. initTestCase prepares zone
// and locale once; init then resets time and folder before each test and each data row.
class RecordingServiceTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_locales;
    QTemporaryDir m_dir;
    QString m_records;
    QDateTime m_clock = kStart;

    // The lambda reads m_clock at each call, so assigning the member later moves the recorder's
    // time as well. It captures this, so the recorder must not use its clock after the test object
    // is gone. Tests that skip it and need the path ask the recorder's file for it.
    void useClock(RecordingService& recorder)
    {
        recorder.setClock([this] { return m_clock; });
    }

private slots:
    void initTestCase()
    {
        // kStart is local time while temperature rows end in Z; with UTC as the zone both show
        // 10:05, whatever the machine is set to.
        qputenv("TZ", "UTC");
        ::tzset();
        // The user's locale must not reach the files: a German one writes decimal
        // commas, in Qt and in the C library alike.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // The locale is compiled into a temporary folder, so the machine need not have a German
        // one installed. LOCPATH has to be set before setlocale, which searches that folder for
        // it.
        QProcess localedef;
        localedef.start("localedef", {"-i", "de_DE", "-f", "UTF-8", m_locales.filePath("de_DE.UTF-8")});
        if (localedef.waitForFinished(60000) && localedef.exitCode() == 0) {
            qputenv("LOCPATH", QFile::encodeName(m_locales.path()));
            std::setlocale(LC_ALL, "de_DE.UTF-8");
        }
        // Formatting 1.5 tells whether the C locale really took effect. If not, the tests go on
        // with a warning, since the Qt locale is German either way.
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 1.5);
        if (QByteArray(probe) != "1,5")
            qWarning("German C library locale unavailable; checking under the German Qt locale only");
    }

    void init()
    {
        m_clock = kStart;
        // One folder per test function, emptied for each data row but not created, so tests can
        // also see whether the service creates it.
        m_records = m_dir.filePath(QTest::currentTestFunction());
        QDir(m_records).removeRecursively();
    }

    void defaultDirectory()
    {
        RecordingService recorder;
        QCOMPARE(recorder.directory, QCoreApplication::applicationDirPath() + "/records");
        RecordingService relative("some/../here/");
        QCOMPARE(recorder.directory.isEmpty(), false);
        QCOMPARE(relative.directory, QDir::currentPath() + "/here");
        QVERIFY(!QFileInfo::exists(recorder.directory));  // not created by construction
    }

    void goldenMotionFile()
    {
        RecordingService recorder(m_records);
        useClock(recorder);
        SignalRecorder events(&recorder, line);
        QVERIFY(recorder.start(false));
        const QString path = m_records + "/motion_20261221_100538_123.csv";
        QCOMPARE(recorder.file.fileName(), path);
        QVERIFY(recorder.file.isOpen());
        QVERIFY(recorder.flushTimer.isActive());
        QCOMPARE(recorder.flushTimer.interval(), 1000);
        QVERIFY(!recorder.autoStopTimer.isActive());

        // Times get six decimals. Floats get up to nine significant digits, enough to restore the
        // exact float: 0.1f is written as 0.100000001, and 123456789.f as 123456792, the nearest
        // value a float can hold.
        recorder.appendSent(0.001, Motion{0.1f, -2.5f, 1e-7f, 3276.7f, 0.5f});
        recorder.appendFeedback(Telemetry{0.002, 1.25f, -0.5f, 123456789.f, 25.75f, -1.5f});
        // append takes both structures but in motion mode writes the feedback alone: the nines of
        // the Motion turn up nowhere in the file.
        recorder.append(Telemetry{1234.5, 0.f, 0.f, 0.f, 0.f, 0.f}, Motion{9.f, 9.f, 9.f, 9.f, 9.f});
        recorder.stop();

        QCOMPARE(events.lines(),
                 QStringList(
                     {"changed true motion_20261221_100538_123.csv", "changed false motion_20261221_100538_123.csv"}));
        QCOMPARE(contents(path),
                 kMotionHeader
                     + "0.001000,TX,0.100000001,-2.5,1.00000001e-07,3276.69995,0.5,,,,,\n"
                       "0.002000,RX,,,,,,1.25,-0.5,123456792,25.75,-1.5\n"
                       "1234.500000,RX,,,,,,0,0,0,0,0\n");
    }

    void goldenTemperatureFile()
    {
        RecordingService recorder(m_records);
        useClock(recorder);
        SignalRecorder events(&recorder, line);
        QVERIFY(recorder.start(true));
        QVERIFY(recorder.temperatureMode);
        QCOMPARE(recorder.autoStopTimer.interval(), 9000000);
        QVERIFY(recorder.autoStopTimer.isSingleShot());
        QVERIFY(recorder.autoStopTimer.isActive());

        // In temperature mode these two calls write nothing; the one row expected below comes from
        // append.
        recorder.appendSent(1.0, Motion{});
        recorder.appendFeedback(Telemetry{});
        // 38.123 s + 0.877 s gives 39.000, which shows that the milliseconds are written even when
        // they are zero.
        m_clock = kStart.addMSecs(877);
        // Motor 25.754 comes before driver -1.5 in Telemetry, but the file puts the driver first;
        // both are written with two decimals.
        recorder.append(Telemetry{12.3456789, 1.f, 2.f, 3.f, 25.754f, -1.5f}, Motion{});

        // The automatic stop, fired instead of waited for.
        QMetaObject::invokeMethod(&recorder.autoStopTimer, "timeout");
        QVERIFY(!recorder.file.isOpen());
        QVERIFY(!recorder.flushTimer.isActive());
        QCOMPARE(events.lines(),
                 QStringList({"changed true temperature_20261221_100538_123.csv",
                              "changed false temperature_20261221_100538_123.csv"}));
        QCOMPARE(contents(m_records + "/temperature_20261221_100538_123.csv"),
                 QByteArray("timestamp,elapsed_s,driver_C,motor_C\n"
                            "2026-12-21T10:05:39.000Z,12.345679,-1.50,25.75\n"));
    }

    void flushEverySecond()
    {
        RecordingService recorder(m_records);
        QVERIFY(recorder.start(false));
        recorder.appendSent(0.5, Motion{});
        const QString path = recorder.file.fileName();
        // Even the header is still in the buffer, so a file that was just started has size zero.
        QCOMPARE(contents(path), QByteArray());  // rows wait in the buffer
        QMetaObject::invokeMethod(&recorder.flushTimer, "timeout");
        QCOMPARE(contents(path), kMotionHeader + "0.500000,TX,0,0,0,0,0,,,,,\n");
        QVERIFY(recorder.file.isOpen());
        QVERIFY(recorder.flushTimer.isActive());
        recorder.stop();
    }

    // One failure is reported, and the incomplete file is not announced as saved.
    void failedFlush()
    {
        RecordingService recorder(m_records);
        useClock(recorder);
        SignalRecorder events(&recorder, line);
        QVERIFY(recorder.start(false));
        recorder.appendSent(0.5, Motion{});
        // Redirected after the row was buffered, so header and row first reach the descriptor at
        // the flush and fail there.
        fillDisk(recorder);
        QMetaObject::invokeMethod(&recorder.flushTimer, "timeout");
        QVERIFY(!recorder.file.isOpen());
        QVERIFY(!recorder.flushTimer.isActive());
        QCOMPARE(events.lines().size(), 3);
        QVERIFY(events.lines().at(0).startsWith("changed true motion_"));
        QCOMPARE(events.lines().at(1),
                 "error 磁盘空间不足，记录写入失败，已停止，文件保留到最后一整行：" + m_records
                     + "/motion_20261221_100538_123.csv");
        // The end is signalled with an empty path: listeners learn that recording stopped but get
        // no file to present as saved.
        QCOMPARE(events.lines().at(2), QStringLiteral("changed false "));

        // The next recording starts clean and is saved as usual.
        events.clear();
        // A later second is needed because the failed file still holds the old name.
        m_clock = kStart.addSecs(1);
        QVERIFY(recorder.start(false));
        recorder.stop();
        QCOMPARE(events.lines().last(), QStringLiteral("changed false motion_20261221_100539_123.csv"));
    }

    void failedWrite()
    {
        RecordingService recorder(m_records);
        SignalRecorder events(&recorder, line);
        QVERIFY(recorder.start(false));
        const QString path = recorder.file.fileName();
        // A row here is at least 27 bytes, so 2000 of them reach 54,000, well over the 16 KiB that
        // QFile buffers by default. The loop ends as soon as the recorder closes the file.
        fillDisk(recorder);
        // Enough rows to overflow the file's buffer: the write that flushes it fails.
        for (int i = 0; i < 2000 && recorder.file.isOpen(); ++i)
            recorder.appendFeedback(Telemetry{double(i), 1.f, 2.f, 3.f, 4.f, 5.f});
        QVERIFY(!recorder.file.isOpen());
        QCOMPARE(
            events.lines().mid(1),
            QStringList({"error 磁盘空间不足，记录写入失败，已停止，文件保留到最后一整行：" + path, "changed false "}));
        recorder.appendFeedback(Telemetry{});  // closed: nothing happens
        QCOMPARE(events.lines().size(), 3);
    }

    void startReplacesRecording()
    {
        RecordingService recorder(m_records);
        useClock(recorder);
        SignalRecorder events(&recorder, line);
        QVERIFY(recorder.start(true));
        m_clock = kStart.addMSecs(1);
        // start closes the running recording first and announces it as saved, so its "changed
        // false" comes before the new "changed true".
        QVERIFY(recorder.start(false));
        QVERIFY(!recorder.temperatureMode);
        QVERIFY(!recorder.autoStopTimer.isActive());
        QCOMPARE(events.lines(),
                 QStringList({"changed true temperature_20261221_100538_123.csv",
                              "changed false temperature_20261221_100538_123.csv",
                              "changed true motion_20261221_100538_124.csv"}));
        // Within the same millisecond the name is taken.
        QVERIFY(!recorder.start(false));
        // The refused start still ended the recording before it: three events so far, then its end
        // and the error.
        QCOMPARE(events.lines().size(), 5);
        QCOMPARE(events.lines().at(3), QStringLiteral("changed false motion_20261221_100538_124.csv"));
        QVERIFY(events.lines().at(4).startsWith("error "));
        QVERIFY(!recorder.file.isOpen());
        // The header is still there, so the second start neither emptied nor extended the existing
        // file.
        QCOMPARE(contents(m_records + "/motion_20261221_100538_124.csv"), kMotionHeader);
    }

    void stopWhileIdleSaysNothing()
    {
        RecordingService recorder(m_records);
        SignalRecorder events(&recorder, line);
        recorder.stop();
        recorder.append(Telemetry{}, Motion{});
        QVERIFY(events.lines().isEmpty());
        QVERIFY(!QFileInfo::exists(m_records));
    }

    void directories()
    {
        RecordingService recorder(m_records);
        SignalRecorder events(&recorder, line);
        QVERIFY(recorder.setDirectory(m_records + "/"));
        QVERIFY(events.lines().isEmpty());
        QVERIFY(!recorder.setDirectory("  "));
        const QString moved = m_records + "/a/../b";
        // Blanks are trimmed and the path cleaned before it is stored, and the folder is created
        // at once.
        QVERIFY(recorder.setDirectory(" " + moved + " "));
        QCOMPARE(recorder.directory, m_records + "/b");
        QVERIFY(QFileInfo(m_records + "/b").isDir());
        QVERIFY(recorder.start(false));
        QVERIFY(!recorder.setDirectory(m_records));
        recorder.stop();

        // A plain file in the path makes creating a folder below it fail, even for a user with
        // full rights.
        QFile blocker(m_records + "/file");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(!recorder.setDirectory(m_records + "/file/sub"));
        QCOMPARE(recorder.directory, m_records + "/b");
        QCOMPARE(events.lines().mid(0, 2), QStringList({"error 保存目录不能为空", "directory " + m_records + "/b"}));
        QCOMPARE(events.lines().at(3), QStringLiteral("error 请先停止记录，再修改保存目录"));
        QCOMPARE(events.lines().last(), "error 无法创建保存目录：" + m_records + "/file/sub");

        // The constructor accepts an unusable folder without a word; the error comes with each
        // later attempt to write.
        RecordingService blocked(m_records + "/file/sub");
        SignalRecorder blockedEvents(&blocked, line);
        QVERIFY(!blocked.start(false));
        QVERIFY(!blocked.saveTest(Identity{}, DeviceAddress{}, TestResult{}));
        QCOMPARE(blockedEvents.lines(), QStringList({"error 无法创建记录目录", "error 无法创建记录目录"}));
    }

    // Spreadsheets may read a cell that begins with =, +, -, @, tab or carriage return as a
    // formula, so such a cell gets a leading apostrophe. The position counts: "a=b" stays as it
    // is. Quotes are doubled and the result is quoted, even when empty.
    void csvCells_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("cell");
        QTest::newRow("empty") << "" << QByteArray("\"\"");
        QTest::newRow("plain") << "abc" << QByteArray("\"abc\"");
        QTest::newRow("quotes") << "a\"b\"" << QByteArray("\"a\"\"b\"\"\"");
        QTest::newRow("equals") << "=SUM(A1)" << QByteArray("\"'=SUM(A1)\"");
        QTest::newRow("plus") << "+1" << QByteArray("\"'+1\"");
        QTest::newRow("minus") << "-1" << QByteArray("\"'-1\"");
        QTest::newRow("at") << "@x" << QByteArray("\"'@x\"");
        QTest::newRow("tab") << "\tx" << QByteArray("\"'\tx\"");
        QTest::newRow("carriage return") << "\rx" << QByteArray("\"'\rx\"");
        QTest::newRow("formula later") << "a=b" << QByteArray("\"a=b\"");
        QTest::newRow("utf-8") << "电机" << QByteArray("\"电机\"");
    }
    void csvCells()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, cell);
        QCOMPARE(RecordingService::csvCell(value), cell);
    }

    void goldenInspectionFile()
    {
        RecordingService recorder(m_records);
        useClock(recorder);
        // Bits 3 and 7 clear: the two range columns stay empty.
        QVERIFY(recorder.saveTest(identity("03", "AB,12", "-SN1"), DeviceAddress{},
                                  result("测试失败\n母线过压保护 (0x0001)", 0x0177)));
        m_clock = kStart.addSecs(60);
        QVERIFY(recorder.saveTest(identity("=03", "id\"7", ""), DeviceAddress{}, result("测试成功")));
        // The second device adds no file: the day's table keeps the name of the first one, comma
        // included.
        QCOMPARE(QDir(m_records).entryList(QDir::Files), QStringList({"03AB,12_20261221.csv"}));
        // A cell such as 03 stands bare, while the empty serial is still quoted. The line break in
        // the first result becomes " / " so that one inspection stays on one line.
        QCOMPARE(contents(m_records + "/03AB,12_20261221.csv"),
                 kInspectionHeader
                     + "1,03,\"AB,12\",\"'-SN1\",2026-12-21 10:05:38.123,0.00120,-0.25000,0.00000,,0.50000,"
                       "0.75000,1.00000,,1.50000,测试失败 / 母线过压保护 (0x0001)\n"
                       "2,\"'=03\",\"id\"\"7\",\"\",2026-12-21 10:06:38.123,0.00120,-0.25000,0.00000,0.25000,"
                       "0.50000,0.75000,1.00000,1.25000,1.50000,测试成功\n");
    }

    void fileNames_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::newRow("empty identity") << ""
                                        << ""
                                        << "inspection_20261221.csv";
        QTest::newRow("reserved characters")
            << "0/3" << QString("a\\b:c*d?e\"f<g>h|i\x01j") << "0_3a_b_c_d_e_f_g_h_i_j_20261221.csv";
        // Type and id together are cut at 120 characters: 2 + 118 here.
        QTest::newRow("long id") << "03" << QString(200, 'x') << "03" + QString(118, 'x') + "_20261221.csv";
        // 2 + 117 characters reach 119, and the emoji takes two UTF-16 units. A cut at 120 would
        // split them, so the pair is dropped whole.
        QTest::newRow("pair at the cut") << "03" << QString(117, 'x') + QString::fromUtf8("\xF0\x9F\x98\x80") + "yy"
                                         << "03" + QString(117, 'x') + "_20261221.csv";
        // The slashes are replaced, so the result is one file name inside the folder; as it begins
        // with a dot, the listing below needs QDir::Hidden.
        QTest::newRow("path climbing") << ".."
                                       << "/../../etc"
                                       << ".._.._.._etc_20261221.csv";
    }
    void fileNames()
    {
        QFETCH(QString, type);
        QFETCH(QString, id);
        QFETCH(QString, name);
        RecordingService recorder(m_records);
        useClock(recorder);
        QVERIFY(recorder.saveTest(identity(type, id, "S"), DeviceAddress{}, result("ok")));
        QVERIFY(recorder.saveTest(identity("other", "device", "S"), DeviceAddress{}, result("ok")));
        QCOMPARE(QDir(m_records).entryList(QDir::Files | QDir::Hidden), QStringList({name}));
        QCOMPARE(contents(m_records + "/" + name).count('\n'), 3);
    }

    // Every inspection of a day lands in the file named after the first device,
    // whichever program run writes it.
    void dayFileAcrossSessions()
    {
        {
            RecordingService first(m_records);
            useClock(first);
            QVERIFY(first.saveTest(identity("03", "A1", "S1"), DeviceAddress{}, result("测试成功")));
        }
        // A new object has no memory of the first save, so the file and the next index must be
        // found on the disk.
        RecordingService second(m_records);
        useClock(second);
        m_clock = kStart.addSecs(3600);
        QVERIFY(second.start(false));  // a running recording is left alone
        QVERIFY(second.saveTest(identity("03", "B2", "S2"), DeviceAddress{}, result("测试成功")));
        QVERIFY(second.file.isOpen());
        second.stop();

        const QList<QByteArray> lines = contents(m_records + "/03A1_20261221.csv").split('\n');
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines.at(1).startsWith("1,03,A1,S1,"));
        QVERIFY(lines.at(2).startsWith("2,03,B2,S2,2026-12-21 11:05:38.123,"));
        QCOMPARE(lines.at(3), QByteArray());

        // The next day starts a file of its own.
        m_clock = kStart.addDays(1);
        QVERIFY(second.saveTest(identity("03", "C3", "S3"), DeviceAddress{}, result("测试成功")));
        QVERIFY(contents(m_records + "/03C3_20261222.csv").startsWith(kInspectionHeader + "1,03,C3,"));
    }

    // A day file edited by hand: without its last line feed the next row still
    // starts a line of its own; with another first line it is not ours any more.
    void editedDayFile()
    {
        RecordingService recorder(m_records);
        useClock(recorder);
        QVERIFY(recorder.saveTest(identity("03", "A1", "S1"), DeviceAddress{}, result("测试成功")));
        const QString path = m_records + "/03A1_20261221.csv";
        QByteArray text = contents(path);
        // The file becomes header, row 1, an empty line, a line of two blanks and a note without
        // line feed, at indexes 0 to 4. Blank lines do not count but the note does, so the new row
        // gets number 3 at index 5.
        text.chop(1);
        text += "\n\n  \nnote,without,line feed";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();

        QVERIFY(recorder.saveTest(identity("03", "B2", "S2"), DeviceAddress{}, result("测试成功")));
        const QList<QByteArray> lines = contents(path).split('\n');
        QCOMPARE(lines.at(4), QByteArray("note,without,line feed"));
        QVERIFY(lines.at(5).startsWith("3,03,B2,S2,"));
        QCOMPARE(lines.size(), 7);

        // With a foreign header the file is passed over: rows go to a second file with _2 in its
        // name, numbered from 1 again, and the next save finds that file.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("Index,DeviceType\n1,03\n");
        file.close();
        QVERIFY(recorder.saveTest(identity("03", "A1", "S3"), DeviceAddress{}, result("测试成功")));
        QVERIFY(recorder.saveTest(identity("03", "B2", "S4"), DeviceAddress{}, result("测试成功")));
        const QByteArray numbered = contents(m_records + "/03A1_2_20261221.csv");
        QVERIFY(numbered.startsWith(kInspectionHeader + "1,03,A1,S3,"));
        QVERIFY(numbered.contains("\n2,03,B2,S4,"));
    }

    void failingDayFile()
    {
        RecordingService recorder(m_records);
        useClock(recorder);
        QVERIFY(QDir().mkpath(m_records + "/03A1_20261221.csv"));  // a folder where the file belongs
        SignalRecorder events(&recorder, line);
        QVERIFY(recorder.saveTest(identity("03", "A1", "S1"), DeviceAddress{}, result("测试成功")));
        QVERIFY(events.lines().isEmpty());
        QVERIFY(contents(m_records + "/03A1_2_20261221.csv").startsWith(kInspectionHeader));
    }

    // On a disk that fills up page by page the day file's last write comes
    // back short: the row must go whole, and the next save after space was
    // freed carries on the numbering as if it had never been tried.
    void inspectionRowOnAFullDisk()
    {
        SmallDisk disk(64 * 1024);
        if (!disk.mounted())
            QSKIP(qPrintable("no small disk for the test: " + disk.why()));
        const QString records = disk.path() + "/records";
        RecordingService recorder(records);
        useClock(recorder);
        SignalRecorder events(&recorder, line);
        const QString path = records + "/03DEV-1_20261221.csv";
        // Full before the day's first row: no empty file is left to take the name.
        QVERIFY(QDir().mkpath(records));
        // With the folder already there, the save gets as far as the file before it fails; the
        // attempt must then leave no file behind.
        QVERIFY(disk.fill());
        QVERIFY(!recorder.saveTest(identity("03", "DEV-1", "SN-1"), DeviceAddress{}, result("测试成功")));
        QCOMPARE(events.lines(), QStringList{"error 磁盘空间不足，下线结果未保存：" + path});
        QCOMPARE(QDir(records).entryList(QDir::Files), QStringList{});
        disk.release();

        QVERIFY(recorder.saveTest(identity("03", "DEV-1", "SN-1"), DeviceAddress{}, result("测试成功")));
        // The first row occupies a page, so later rows still fit until that page is used up.
        QVERIFY(disk.fill());

        int saved = 1;
        qint64 before = 0;
        for (; saved < 200; ++saved) {
            // Taken before each attempt, so after the break it is the size the file must return
            // to.
            before = QFileInfo(path).size();
            if (!recorder.saveTest(identity("03", "DEV-1", QString("SN-%1").arg(saved + 1)), DeviceAddress{},
                                   result("测试成功")))
                break;
        }
        QVERIFY2(saved < 200, "the disk never filled");
        // A size that is a multiple of the 4096-byte page would mean that not even one byte of the
        // row fitted, and taking back a partial row would not have been tested.
        QVERIFY2(before % 4096 != 0, "the failed row met no room at all: nothing was torn");
        const QString message = "磁盘空间不足，下线结果未保存：" + path;
        QCOMPARE(events.lines().last(), "error " + message);
        QCOMPARE(recorder.lastError(), message);
        QCOMPARE(QFileInfo(path).size(), before);

        disk.release();
        QVERIFY(recorder.saveTest(identity("03", "DEV-1", "SN-AFTER"), DeviceAddress{}, result("测试成功")));
        const QByteArray text = contents(path);
        QVERIFY(text.endsWith('\n'));
        QList<QByteArray> rows = text.split('\n');
        rows.removeLast();
        QCOMPARE(rows.takeFirst() + '\n', kInspectionHeader);
        // With 20 rows saved, row 21 fails and SN-AFTER takes number 21: saved + 1 rows without a
        // gap.
        QCOMPARE(rows.size(), saved + 1);
        for (int i = 0; i < rows.size(); ++i) {
            QCOMPARE(rows.at(i).count(','), 14);
            QVERIFY(rows.at(i).startsWith(QByteArray::number(i + 1) + ",03,DEV-1,SN-"));
            QVERIFY(rows.at(i).endsWith(",测试成功"));
        }
        QVERIFY(rows.last().contains(",SN-AFTER,"));
    }

    void recordingOnAFullDisk_data()
    {
        QTest::addColumn<bool>("temperature");
        QTest::addColumn<int>("cells");
        QTest::newRow("motion") << false << 12;
        QTest::newRow("temperature") << true << 4;
    }
    // A failed flush ends the recording; the file keeps its whole rows, in order.
    void recordingOnAFullDisk()
    {
        QFETCH(bool, temperature);
        QFETCH(int, cells);
        SmallDisk disk(64 * 1024);
        if (!disk.mounted())
            QSKIP(qPrintable("no small disk for the test: " + disk.why()));
        RecordingService recorder(disk.path() + "/records");
        SignalRecorder events(&recorder, line);
        QVERIFY(recorder.start(temperature));
        const QString path = recorder.file.fileName();
        int rows = 0;
        // Appends up to count rows, then fires the flush timer as if a second had passed. rows
        // counts the rows handed over and doubles as their time value, so a gap in the file would
        // show.
        const auto feed = [&](int count) {
            for (int i = 0; i < count && recorder.file.isOpen(); ++i, ++rows)
                recorder.append(Telemetry{double(rows), 1.f, 2.f, 3.f, 40.f, 35.f}, Motion{});
            if (recorder.file.isOpen())
                QMetaObject::invokeMethod(&recorder.flushTimer, "timeout");
        };
        // These 20 rows are flushed while there is room and must survive; hence the lower bound
        // further down.
        feed(20);
        QVERIFY(disk.fill());
        for (int second = 0; second < 1000 && recorder.file.isOpen(); ++second)
            feed(7);
        QVERIFY(!recorder.file.isOpen());
        QVERIFY(!recorder.flushTimer.isActive());
        QCOMPARE(
            events.lines().mid(1),
            QStringList({"error 磁盘空间不足，记录写入失败，已停止，文件保留到最后一整行：" + path, "changed false "}));

        disk.release();
        const QByteArray text = contents(path);
        QVERIFY(text.endsWith('\n'));
        QList<QByteArray> lines = text.split('\n');
        lines.removeLast();
        lines.removeFirst();
        QVERIFY(lines.size() >= 20);
        // Rows of the failed flush are lost, at least in part, so fewer arrive than were fed.
        QVERIFY(lines.size() < rows);
        for (int i = 0; i < lines.size(); ++i) {
            const QList<QByteArray> row = lines.at(i).split(',');
            QCOMPARE(row.size(), cells);
            QCOMPARE(row.at(temperature ? 1 : 0), QByteArray::number(i) + ".000000");
            QCOMPARE(row.last(), temperature ? QByteArray("40.00") : QByteArray("35"));
        }
    }

    void removedWhileRecording_data()
    {
        QTest::addColumn<bool>("temperature");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("atFlush");  // else found at stop
        QTest::addColumn<QString>("savedAs");
        // Four cases for each mode. A removed or moved file leaves its name free for the copy; a
        // replaced one does not, so the copy takes _2.
        for (const bool temperature : {false, true}) {
            const QString name = temperature ? "temperature_20261221_100538_123" : "motion_20261221_100538_123";
            const char* mode = temperature ? "temperature, " : "motion, ";
            QTest::addRow("%sfolder removed, found at stop", mode) << temperature << "folder" << false << name + ".csv";
            QTest::addRow("%sfolder removed, found at a flush", mode)
                << temperature << "folder" << true << name + ".csv";
            QTest::addRow("%sfile moved", mode) << temperature << "moved" << false << name + ".csv";
            QTest::addRow("%sfile replaced", mode) << temperature << "replaced" << false << name + "_2.csv";
        }
    }
    // The open file takes every row after it lost its name, and all of them
    // would go at close. They are written again where the recording belongs,
    // and the recording ends as failed, never as saved.
    void removedWhileRecording()
    {
        QFETCH(bool, temperature);
        QFETCH(QString, change);
        QFETCH(bool, atFlush);
        QFETCH(QString, savedAs);
        RecordingService recorder(m_records);
        useClock(recorder);
        SignalRecorder events(&recorder, line);
        QVERIFY(recorder.start(temperature));
        const QString path = recorder.file.fileName();
        const auto feed = [&](int from, int count) {
            for (int i = from; i < from + count; ++i)
                recorder.append(Telemetry{double(i), 1.f, 2.f, 3.f, 40.f, 35.f}, Motion{});
        };
        feed(0, 10);
        QMetaObject::invokeMethod(&recorder.flushTimer, "timeout");
        // What reached the disk before the file is taken away: header and ten rows, which the copy
        // must begin with.
        QByteArray expected = contents(path);

        // On Unix an open file survives losing or changing its name, so writes go on succeeding in
        // all three cases and cannot reveal the loss by failing.
        if (change == "folder") {
            QVERIFY(QDir(m_records).removeRecursively());
        } else if (change == "moved") {
            QVERIFY(QFile::rename(path, m_records + "/elsewhere.csv"));
        } else {
            // The path exists again but belongs to another file, so checking for existence would
            // not be enough.
            QVERIFY(QFile::remove(path));
            QFile other(path);
            QVERIFY(other.open(QIODevice::WriteOnly));
            other.write("someone else's\n");
        }
        feed(10, 100);
        if (atFlush) {
            QMetaObject::invokeMethod(&recorder.flushTimer, "timeout");
            QVERIFY(!recorder.file.isOpen());
            feed(110, 5);  // after the end: nothing
        }
        recorder.stop();
        QVERIFY(!recorder.file.isOpen());
        const QString saved = m_records + "/" + savedAs;
        QCOMPARE(
            events.lines().mid(1),
            QStringList({"error 记录文件已被删除或移走，记录已停止；已写入的数据另存到：" + saved, "changed false "}));

        const QByteArray copy = contents(saved);
        QVERIFY(copy.startsWith(expected));
        const QList<QByteArray> lines = copy.split('\n');
        // Header, rows 0 to 109 and the empty end; the five rows fed after the end are absent.
        QCOMPARE(lines.size(), 1 + 110 + 1);
        QVERIFY(lines.at(110).startsWith(temperature ? "2026-12-21T10:05:38.123Z,109.000000," : "109.000000,RX,"));
        if (change == "replaced")
            QCOMPARE(contents(path), QByteArray("someone else's\n"));
    }

    // Nowhere left to write the rows again: said plainly, with the cause.
    void removedAndNothingToSaveInto()
    {
        RecordingService recorder(m_records + "/sub");
        SignalRecorder events(&recorder, line);
        QVERIFY(recorder.start(false));
        const QString path = recorder.file.fileName();
        recorder.append(Telemetry{}, Motion{});
        QVERIFY(QDir(m_records + "/sub").removeRecursively());
        QFile blocker(m_records + "/sub");  // a file where the folder was
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        recorder.stop();
        QCOMPARE(events.lines().size(), 3);
        // The original path comes first, then the cause behind the dot. The cause's wording is
        // left open here.
        QVERIFY2(events.lines().at(1).startsWith("error 记录文件已被删除或移走，数据未能另存：" + path + " · "),
                 qPrintable(events.lines().at(1)));
        QCOMPARE(events.lines().at(2), QStringLiteral("changed false "));
    }
};

BRACKWELL_TEST_MAIN(RecordingServiceTest)
#include "tst_recordingservice.moc"
