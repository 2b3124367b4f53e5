/*
 * Opens record files in the fault log page and exports the record shown, checking the status text,
 * the bytes the page holds and what lands on disk. The record helper builds a raw record and can
 * parse it as well, so a test can give ShowRecord a known starting state. File and folder pickers
 * are replaced by answers set through Access, which have to be in place before OpenBin or Export
 * is called. Refused, failed and cancelled actions are checked against the earlier state: the
 * record shown must survive them and no partial output may remain.
 */
#include "tests/support/ui/UiTestEnvironment.h"

#include "core/services/AsyncDeviceService.h"
#include "tests/support/FaultRecordJoint.h"
#include "tests/support/ui/FaultLogDialogTestAccess.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <sys/stat.h>

using fenmoor::test::FaultRecordJoint;
using Access = FaultLogDialogTestAccess;

namespace {

// parsed is optional: tests that only need file contents leave it null, while those that call
// ShowRecord pass a record to be filled from the same bytes.
QByteArray record(std::uint32_t preSamples, std::uint32_t sequence, FaultLog::Record* parsed = nullptr)
{
    FaultLog::Info info = FaultRecordJoint::info(preSamples, sequence);
    const QByteArray bytes = FaultRecordJoint::buildRecord(info, [](int i) {
        FaultRecordJoint::RawSample raw{};
        raw[1] = i % 300 - 150;
        raw[6] = 480;
        return raw;
    });
    if (parsed) {
        QString error;
        FaultLog::ParseRecord(bytes, *parsed, error, nullptr);
    }
    return bytes;
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Every entry of a folder, hidden ones included.
QStringList entries(const QString& folder)
{
    // Hidden entries count because a half-finished export left under a dotted name would otherwise
    // go unnoticed.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

}  // namespace

// Opening raw record files and exporting the record shown.
class FaultLogFilesTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        front = std::make_unique<fenmoor::AsyncDeviceService>(fenmoor::Simulated);
        // Built without a window being shown, as these tests read texts and files and need no
        // pixel positions.
        page = std::make_unique<FaultLogDialog>(front.get(), nullptr);
        scratch = std::make_unique<QTemporaryDir>();
        QVERIFY(scratch->isValid());
    }
    void cleanup()
    {
        page.reset();
        front.reset();
        // Destroying the QTemporaryDir deletes the folder with whatever the test wrote into it.
        scratch.reset();
    }

    void opensOnlyWholeRecords_data();
    void opensOnlyWholeRecords();
    void exportsTheCompleteFolder_data();
    void exportsTheCompleteFolder();
    void failedExportLeavesNothing_data();
    void failedExportLeavesNothing();
    void exportedBinOpensAgain();
    void exportedFolderTakesTheUsersMask_data();
    void exportedFolderTakesTheUsersMask();
    void cancelledPickersChangeNothing();

private:
    std::unique_ptr<fenmoor::AsyncDeviceService> front;
    std::unique_ptr<FaultLogDialog> page;
    std::unique_ptr<QTemporaryDir> scratch;  // a fresh folder for every test
};

void FaultLogFilesTest::opensOnlyWholeRecords_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    const QByteArray largest = record(1000, 41);
    // 1000 samples before the trigger and 500 from it on make 1500. At 16 bytes each, plus a
    // header of 80, that is 24080, the largest length accepted; one byte more is refused.
    QCOMPARE(largest.size(), 24080);
    QTest::newRow("24080 bytes open") << largest << QStringLiteral("已打开 record.bin，采样区 CRC 校验通过");
    QTest::newRow("24081 bytes refused") << largest + QByteArray(1, '\0') << QStringLiteral("录波文件长度超出范围");
    QTest::newRow("far longer refused") << largest + largest << QStringLiteral("录波文件长度超出范围");
    QTest::newRow("shorter than a header") << QByteArray(79, 'x') << QStringLiteral("录波文件长度超出范围");
    // 8080 is the length of a real record with 500 samples, 80 + 500 * 16, so these bytes pass the
    // length check and fail at the header.
    QTest::newRow("not a record") << QByteArray(8080, 'x') << QStringLiteral("录波头部、提交标记或采样尺寸不符");
    QByteArray damaged = record(0, 42);
    // Byte 5000 lies past the 80 header bytes, inside sample 307. Flipping one bit leaves length
    // and header intact, so only the sample CRC can object.
    damaged[5000] = char(damaged[5000] ^ 1);
    QTest::newRow("damaged samples") << damaged << QStringLiteral("采样区 CRC 校验失败");
}

void FaultLogFilesTest::opensOnlyWholeRecords()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    FaultLog::Record shown;
    // Sequence 5 is on show first, so that a refused file can be seen to leave it in place, while
    // the accepted one brings sequence 41.
    const QByteArray before = record(0, 5, &shown);
    page->ShowRecord(before, shown, false);

    const QString path = scratch->filePath(QStringLiteral("record.bin"));
    QVERIFY(writeAll(path, bytes));
    // Stands in for the file picker, so OpenBin gets this path without a dialog waiting for a
    // user.
    Access::answerOpenFile(*page, path);
    page->OpenBin();
    QCOMPARE(Access::status(*page)->text(), text);
    const bool opened = text.startsWith(QStringLiteral("已打开"));
    QCOMPARE(Access::recordBytes(*page), opened ? bytes : before);
    QCOMPARE(Access::record(*page).info.sequence, opened ? 41u : 5u);
    QVERIFY(!Access::liveRecord(*page));
    if (opened) {
        QCOMPARE(Access::record(*page).samples.size(), std::size_t(1500));
        QVERIFY(Access::summary(*page)->text().contains(QStringLiteral("\n故障 0x0001")));
    }
}

void FaultLogFilesTest::exportsTheCompleteFolder_data()
{
    QTest::addColumn<bool>("live");
    QTest::newRow("record read from motor 3 on channel 1") << true;
    QTest::newRow("record opened from a file") << false;
}

void FaultLogFilesTest::exportsTheCompleteFolder()
{
    QFETCH(bool, live);
    front->session.address.ip = QStringLiteral("127.0.0.7");
    front->session.address.channel = 1;
    front->session.address.id = 3;
    front->session.bitrate = 5000000;
    FaultLog::Record shown;
    const QByteArray bytes = record(20, 77, &shown);
    page->ShowRecord(bytes, shown, live);

    Access::answerExportFolder(*page, scratch->path());
    page->Export();
    const QStringList made = entries(scratch->path());
    QCOMPARE(made.size(), 1);
    const QString name = made.first();
    // After node and sequence come date, time and milliseconds, 8, 6 and 3 digits. The
    // milliseconds keep exports made within the same second apart.
    const QRegularExpression form(QStringLiteral("^fault_log_node_%1_seq_77_\\d{8}_\\d{6}_\\d{3}$")
                                      .arg(live ? QStringLiteral("3") : QStringLiteral("unknown")));
    QVERIFY2(form.match(name).hasMatch(), qPrintable(name));
    const QString out = scratch->filePath(name);
    QCOMPARE(Access::status(*page)->text(), QStringLiteral("已导出至 %1").arg(out));
    // QDir sorts by name, which puts bin before csv before json.
    QCOMPARE(entries(out), QStringList({name + ".bin", name + ".csv", name + ".json"}));

    QFile bin(out + "/" + name + ".bin");
    QVERIFY(bin.open(QIODevice::ReadOnly));
    QCOMPARE(bin.readAll(), bytes);
    QFile csv(out + "/" + name + ".csv");
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QCOMPARE(csv.readAll(), FaultLog::ToCsv(Access::record(*page)));
    QFile json(out + "/" + name + ".json");
    QVERIFY(json.open(QIODevice::ReadOnly));
    const QJsonObject description = QJsonDocument::fromJson(json.readAll()).object();
    QCOMPARE(description.value("sequence").toInt(), 77);
    QCOMPARE(description.value("loaded_at").toString(), Access::loadedAt(*page));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"))
                .match(Access::loadedAt(*page))
                .hasMatch());
    QCOMPARE(description.value("source").toString(), live ? QStringLiteral("joint") : QStringLiteral("bin"));
    QCOMPARE(description.value("sample_rate_hz").toInt(), 1000);
    QCOMPARE(description.value("fault_word").toInt(), 1);
    QCOMPARE(description.value("fault_detail").toInt(), 0);
    if (live) {
        QCOMPARE(description.value("node_id").toInt(), 3);
        QCOMPARE(description.value("board_ip").toString(), QStringLiteral("127.0.0.7"));
        QCOMPARE(description.value("channel").toInt(), 1);
        QCOMPARE(description.value("data_rate_bps").toInt(), 5000000);
    } else {
        // The session holds an address in this case too, but a record from a file does not say
        // which joint it came from, so the keys must be absent.
        for (const char* key : {"node_id", "board_ip", "channel", "data_rate_bps"})
            QVERIFY2(!description.contains(key), key);
    }
}

void FaultLogFilesTest::failedExportLeavesNothing_data()
{
    QTest::addColumn<int>("failingWrite");
    QTest::addColumn<bool>("chosenIsFile");
    QTest::newRow("the third file cannot be written") << 3 << false;
    QTest::newRow("the first file cannot be written") << 1 << false;
    // Writes are counted from 1, so 0 makes none of them fail. The export has to stop earlier, at
    // making its folder, and the final count of 0 proves that no write was tried.
    QTest::newRow("the chosen folder is a file") << 0 << true;
}

void FaultLogFilesTest::failedExportLeavesNothing()
{
    QFETCH(int, failingWrite);
    QFETCH(bool, chosenIsFile);
    FaultLog::Record shown;
    const QByteArray bytes = record(0, 9, &shown);
    page->ShowRecord(bytes, shown, false);
    // A marker text, so that the failure message below must come from this export.
    Access::status(*page)->setText(QStringLiteral("before"));

    QString chosen = scratch->path();
    if (chosenIsFile) {
        chosen = scratch->filePath(QStringLiteral("plain-file"));
        QVERIFY(writeAll(chosen, "x"));
    }
    int writes = 0;
    // Takes the place of the page's own file writing and fails at the chosen call. With 3, two
    // files already exist when the export gives up, and they must be removed. It refers to locals
    // of this test, so no export may run after the test returns.
    Access::setWriteFile(*page, [&](const QString& path, const QByteArray& data) {
        if (++writes == failingWrite)
            return false;
        QSaveFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
    });
    Access::answerExportFolder(*page, chosen);
    page->Export();
    QCOMPARE(Access::status(*page)->text(), QStringLiteral("导出失败，请检查目录权限与可用空间"));
    QCOMPARE(entries(scratch->path()), chosenIsFile ? QStringList{QStringLiteral("plain-file")} : QStringList{});
    QCOMPARE(writes, failingWrite);
    QCOMPARE(Access::recordBytes(*page), bytes);
}

void FaultLogFilesTest::exportedFolderTakesTheUsersMask_data()
{
    QTest::addColumn<int>("mask");
    // The mask takes bits away from 0777: 022 leaves 0755, 027 leaves 0750 and 002 leaves 0775.
    QTest::newRow("022") << 022;
    QTest::newRow("027") << 027;
    QTest::newRow("002") << 002;
}

// Like every other folder the program makes, not 0700 like a temporary one.
void FaultLogFilesTest::exportedFolderTakesTheUsersMask()
{
    QFETCH(int, mask);
    FaultLog::Record shown;
    page->ShowRecord(record(0, 9, &shown), shown, false);
    // The mask belongs to the whole process. The guard puts the old one back even when a failed
    // QCOMPARE returns early.
    const mode_t previous = ::umask(mode_t(mask));
    const auto restore = qScopeGuard([previous] { ::umask(previous); });
    Access::answerExportFolder(*page, scratch->path());
    page->Export();
    const QStringList made = entries(scratch->path());
    QCOMPARE(made.size(), 1);
    struct stat folder { };
    QCOMPARE(::stat(QFile::encodeName(scratch->filePath(made.first())).constData(), &folder), 0);
    // st_mode also carries the file type, which 07777 strips. The set-id and sticky bits stay in
    // the comparison and must be clear.
    QCOMPARE(int(folder.st_mode & 07777), 0777 & ~mask);
}

void FaultLogFilesTest::exportedBinOpensAgain()
{
    FaultLog::Record shown;
    const QByteArray bytes = record(1000, 12, &shown);
    page->ShowRecord(bytes, shown, true);
    Access::answerExportFolder(*page, scratch->path());
    page->Export();
    const QString name = entries(scratch->path()).value(0);
    QVERIFY(!name.isEmpty());

    // A second export of the same record a moment later gets its own folder.
    QTest::qWait(2);
    page->Export();
    QCOMPARE(entries(scratch->path()).size(), 2);

    Access::answerOpenFile(*page, scratch->filePath(name + "/" + name + ".bin"));
    page->OpenBin();
    QCOMPARE(Access::status(*page)->text(), QStringLiteral("已打开 %1.bin，采样区 CRC 校验通过").arg(name));
    QCOMPARE(Access::recordBytes(*page), bytes);
    QVERIFY(!Access::liveRecord(*page));

    // A file that cannot be read names the file system's reason.
    Access::answerOpenFile(*page, scratch->filePath(QStringLiteral("missing.bin")));
    page->OpenBin();
    // The reason's wording depends on the system, so only its presence is checked, and that it
    // does not claim success.
    QVERIFY(!Access::status(*page)->text().isEmpty());
    QVERIFY(!Access::status(*page)->text().startsWith(QStringLiteral("已打开")));
    QCOMPARE(Access::recordBytes(*page), bytes);
}

void FaultLogFilesTest::cancelledPickersChangeNothing()
{
    // A usable folder is on offer, so if Export did write without a record, the files would show
    // up here.
    Access::answerExportFolder(*page, scratch->path());
    page->Export();  // nothing loaded: nothing asked, nothing written
    QVERIFY(entries(scratch->path()).isEmpty());

    FaultLog::Record shown;
    const QByteArray bytes = record(0, 3, &shown);
    page->ShowRecord(bytes, shown, false);
    const QString status = Access::status(*page)->text();
    // An empty path is what Qt's file dialogs return when the user cancels. Status, record and
    // folder must all stay as they were.
    Access::answerOpenFile(*page, QString());
    Access::answerExportFolder(*page, QString());
    page->OpenBin();
    page->Export();
    QCOMPARE(Access::status(*page)->text(), status);
    QCOMPARE(Access::recordBytes(*page), bytes);
    QVERIFY(entries(scratch->path()).isEmpty());
}

BRACKWELL_UI_TEST_MAIN(FaultLogFilesTest)
#include "tst_faultlog_files.moc"
