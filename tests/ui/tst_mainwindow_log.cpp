/*
 * Checks the text the window puts in its event log and how that text travels: a message is stamped
 * and perhaps prefixed, waits in a bounded queue, and is moved to the view in batches by a timer.
 * Tests call Access::log(), emit the service's signals or run a recorder, then read the queue
 * directly; the queue tests fire the timer by hand instead of waiting for it. init() empties the
 * queue and the view, so what a test finds there comes from its own actions.
 */
#include "tests/support/ui/MainWindowTestAccess.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "core/protocol/StatusWordCatalog.h"
#include "ui/Localization.h"

#include <QPlainTextEdit>
#include <QSettings>
#include <QStatusBar>
#include <QTextBlock>

#include <memory>

using namespace fenmoor;
using namespace fenmoor::ui;
using Access = MainWindowTestAccess;

namespace {

// The message without its "yyyy-MM-dd HH:mm:ss.zzz  " stamp.
QString body(const QString& line) { return line.mid(25); }

}  // namespace

// The event log: translation, address prefix, queue, flushes and the lines
// the window writes itself.
class MainWindowLogTest : public QObject {
    Q_OBJECT

private:
    // Owns both the service behind front and the queue behind pending().
    std::unique_ptr<MainWindow> window;
    // Borrowed from the window and set again by each init(). It must not be used after cleanup().
    AsyncDeviceService* front = nullptr;

    // A reference to the live queue, not a copy: it changes with each log call or flush, so a test
    // that compares sizes has to store the earlier one.
    QStringList& pending() { return Access::pendingLogLines(*window); }

private slots:
    void init()
    {
        QSettings().clear();
        window = Access::create();
        front = &Access::service(*window);
        // The startup lines go first to the view and are then cleared with it. Otherwise block 0
        // and the line counts below would include them.
        Access::flushAll(*window);
        Access::logView(*window)->clear();
    }
    void cleanup() { window.reset(); }

    // The prefix is added only in state 2, and only if the message does not already name the
    // adapter. The address has to match as a whole: a further digit, a further octet or leading
    // octets make it another adapter, while a full stop at the end of a sentence does not.
    void addressPrefix_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("logged");
        const QString prefix = QStringLiteral("192.168.1.1 / CAN 2 · ");
        QTest::newRow("connected") << 2 << "电机使能成功" << prefix + "电机使能成功";
        QTest::newRow("names the adapter") << 2 << "已连接 192.168.1.1 / CAN 2 / M3"
                                           << "已连接 192.168.1.1 / CAN 2 / M3";
        QTest::newRow("adapter at the end of a sentence") << 2 << "回复来自 192.168.1.1."
                                                          << "回复来自 192.168.1.1.";
        QTest::newRow("a longer address is another adapter")
            << 2 << "忽略 192.168.1.10 的应答" << prefix + "忽略 192.168.1.10 的应答";
        QTest::newRow("an address that ends with it is another adapter")
            << 2 << "忽略 10.192.168.1.1 的应答" << prefix + "忽略 10.192.168.1.1 的应答";
        QTest::newRow("an address with a further octet") << 2 << "来自 192.168.1.1.5" << prefix + "来自 192.168.1.1.5";
        QTest::newRow("disconnected") << 0 << "电机使能成功"
                                      << "电机使能成功";
        QTest::newRow("connecting") << 1 << "电机使能成功"
                                    << "电机使能成功";
    }
    void addressPrefix()
    {
        QFETCH(int, state);
        QFETCH(QString, message);
        QFETCH(QString, logged);
        // The address is set for the unconnected states too, so those rows prove that the state
        // alone suppresses the prefix. The last number, 3, does not appear in it.
        front->address = DeviceAddress{QStringLiteral("192.168.1.1"), 2, 3};
        front->connectionState = state;
        Access::log(*window, message);
        QCOMPARE(body(pending().last()), logged);
        QCOMPARE(Access::lastLogMessage(*window), logged);
        // The stamp has 23 characters and two spaces follow, which is where the 25 in body() comes
        // from.
        const QString stamp = pending().last().left(23);
        QVERIFY(QDateTime::fromString(stamp, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).isValid());
        QCOMPARE(pending().last().mid(23, 2), QStringLiteral("  "));
    }

    void queueKeepsTheNewest2000AndFlushes200()
    {
        QTimer& timer = Access::logTimer(*window);
        // 2500 messages into a queue of 2000 drop the oldest 500, so m500 is now the first.
        for (int i = 0; i < 2500; ++i)
            Access::log(*window, QStringLiteral("m%1").arg(i));
        QCOMPARE(pending().size(), 2000);
        QCOMPARE(body(pending().first()), QStringLiteral("m500"));
        QCOMPARE(body(pending().last()), QStringLiteral("m2499"));
        QVERIFY(timer.isActive());
        QCOMPARE(timer.interval(), 50);

        QVERIFY(Access::fire(timer));
        QPlainTextEdit* view = Access::logView(*window);
        // One tick moves 200 lines, m500 to m699, and leaves 1800. An empty document already
        // counts one block, so exactly 200 also means that no blank line stands before the first.
        QCOMPARE(view->document()->blockCount(), 200);
        QCOMPARE(body(view->document()->findBlockByNumber(0).text()), QStringLiteral("m500"));
        QCOMPARE(body(view->document()->findBlockByNumber(199).text()), QStringLiteral("m699"));
        QCOMPARE(pending().size(), 1800);
        QVERIFY(timer.isActive());  // the rest follows 50 ms later
        // The status bar shows the newest message at once, although the view has only come as far
        // as m699.
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("m2499"));

        // 1800 remaining lines at 200 a flush take nine flushes.
        QCOMPARE(Access::flushAll(*window), 9);
        QVERIFY(pending().isEmpty());
        QCOMPARE(view->document()->blockCount(), 2000);
        QCOMPARE(body(view->document()->lastBlock().text()), QStringLiteral("m2499"));
    }

    void viewKeepsTheLast10000Lines()
    {
        QPlainTextEdit* view = Access::logView(*window);
        QCOMPARE(view->document()->maximumBlockCount(), 10000);
        QVERIFY(view->isReadOnly());
        for (int i = 0; i < 10100; ++i) {
            Access::log(*window, QStringLiteral("n%1").arg(i));
            // Flushing at 200 keeps the queue far below its limit of 2000, so the lines missing at
            // the end were dropped by the view and not by the queue. Of 10100 lines the view keeps
            // the last 10000, which makes n100 the first.
            if (pending().size() == 200)
                Access::fire(Access::logTimer(*window));
        }
        Access::flushAll(*window);
        QCOMPARE(view->document()->blockCount(), 10000);
        QCOMPARE(body(view->document()->firstBlock().text()), QStringLiteral("n100"));
    }

    // The mask is padded to three hex digits and the fault word to four: 0x5 becomes 0x005. Only
    // the first line of the result text is used, and an empty one leaves its place blank.
    void inspectionResultLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("word");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first line only, mask of three digits")
            << "合格\n详细数据" << 0x00FF << 0 << "下线结束 · 合格 · 记录 #12 J10 阶段 4 有效位 0x0ff 故障 0x0000";
        // Chained arg() calls would take a %3 inside the result text for a placeholder of their
        // own and replace it with a later value.
        QTest::newRow("placeholders in the result text stay")
            << "阈值 %3 超出 %7" << 0x1FF << 0
            << "下线结束 · 阈值 %3 超出 %7 · 记录 #12 J10 阶段 4 有效位 0x1ff 故障 0x0000";
        QTest::newRow("small mask") << "" << 0x5 << 0 << "下线结束 ·  · 记录 #12 J10 阶段 4 有效位 0x005 故障 0x0000";
    }
    void inspectionResultLine()
    {
        QFETCH(QString, text);
        QFETCH(int, mask);
        QFETCH(int, word);
        QFETCH(QString, expected);
        TestResult result;
        result.text = text;
        // The columns are plain ints, while the result holds 16-bit words.
        result.validMask = std::uint16_t(mask);
        result.statusWord = std::uint16_t(word);
        result.metadata = 12;
        result.node = 10;
        result.step = 4;
        emit front->inspectionFinished(result);
        QCOMPARE(body(pending().last()), expected);
    }

    // A word other than zero adds lines below the summary within the same log entry. 0x0003 has
    // two bits set, so the entry has three lines: the summary and two from the status word
    // catalogue.
    void inspectionResultWithAStatusWordListsItsBits()
    {
        TestResult result;
        result.text = QStringLiteral("失败");
        result.statusWord = 0x0003;
        result.node = 11;
        emit front->inspectionHistory(result);
        const QStringList lines = body(pending().last()).split('\n');
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.first().startsWith(QStringLiteral("Flash 下线历史 · 失败 · ")));
        QVERIFY(lines.first().endsWith(QStringLiteral("故障 0x0003")));
        QCOMPARE(lines.mid(1), statusWordLines(0x0003, 11, true, [](const QString& s) { return i18n::text(s); }));
    }

    // Eleven signals leave six lines. Steps 3, 3, 4 give two, the repeated status gives one and
    // the empty status none; of the versions only the real one is logged, not the dash or the
    // empty text.
    void repeatsAndEmptiesAreNotLogged()
    {
        emit front->inspectionStep(3);
        emit front->inspectionStep(3);
        emit front->inspectionStep(4);
        emit front->inspectionStatusChanged(QString());
        emit front->inspectionStatusChanged(QStringLiteral("预热"));
        emit front->inspectionStatusChanged(QStringLiteral("预热"));
        emit front->versionChanged(QStringLiteral("—"));
        emit front->versionChanged(QString());
        emit front->versionChanged(QStringLiteral("V614-1214"));
        emit front->firmwareStatusChanged(QStringLiteral("擦除完成"));
        emit front->motionSendHzChanged(1000);
        QStringList bodies;
        for (const QString& line : std::as_const(pending()))
            bodies.append(body(line));
        QCOMPARE(bodies,
                 (QStringList{"下线检测 · 阶段 3", "下线检测 · 阶段 4", "下线检测 · 预热", "固件版本 V614-1214",
                              "升级 · 擦除完成", "单关节发送频率 1000 Hz"}));
    }

    void recordingLines()
    {
        RecordingService& recorder = Access::recorder(*window);
        QVERIFY(recorder.start(false));
        // Read after start(), when the recorder has its file, and kept for the comparison after
        // stop().
        const QString path = recorder.file.fileName();
        QCOMPARE(body(pending().last()), i18n::text("开始记录：") + path);
        recorder.stop();
        QCOMPARE(body(pending().last()), i18n::text("记录已保存：") + path);
        // A recording closed after a failed write is not reported as saved.
        const int count = int(pending().size());
        // Imitates the signal of a recording that ended without a saved file: not running, and
        // with an empty path.
        emit recorder.changed(false, QString());
        QCOMPARE(pending().size(), count);
    }

    // The folder removed while a temperature recording ran (say from the file
    // browser the page opened): the rows are written again, and the log says
    // so instead of "saved".
    void aRecordingWhoseFolderWentIsNotSaved()
    {
        RecordingService& recorder = Access::temperatureRecorder(*window);
        QVERIFY(recorder.start(true));
        const QString path = recorder.file.fileName();
        // One row is written before the folder goes. Together with the hundred after it, that
        // makes the 101 rows expected in the copy.
        recorder.append(Telemetry{1.0, 0.f, 0.f, 0.f, 30.f, 31.f}, Motion{});
        QVERIFY(QDir(recorder.directory).removeRecursively());
        for (int i = 0; i < 100; ++i)
            recorder.append(Telemetry{2.0 + i, 0.f, 0.f, 0.f, 30.f, 31.f}, Motion{});
        recorder.stop();
        QCOMPARE(body(pending().last()), i18n::text("记录文件已被删除或移走，记录已停止；已写入的数据另存到：" + path));
        // Goes through the whole queue, because a "saved" line before the last one would be just
        // as wrong.
        for (const QString& line : std::as_const(pending()))
            QVERIFY2(!line.contains(i18n::text("记录已保存：")), qPrintable(line));
        QFile copy(path);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        // The 101 rows and one further line. The file stands under the same path as before, so the
        // folder was created again and the first row was not lost.
        QCOMPARE(copy.readAll().count('\n'), 1 + 101);
    }
};

BRACKWELL_UI_TEST_MAIN(MainWindowLogTest)
#include "tst_mainwindow_log.moc"
