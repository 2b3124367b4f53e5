/*
 * Feeds response frames to the viewer page and checks its rows, colours, counter and scroll bar. A
 * frame enters through the front's responseFrame signal, waits in the page's queue and reaches the
 * table in a drain step. Apart from the streaming test, the tests trigger those steps themselves,
 * so they know what is queued and what is shown at each point. Their numbers rest on three limits:
 * 200 rows per step, 1000 rows in the table and 2000 frames in the queue. The streaming test runs
 * a simulated load in real time and measures how quickly the event loop answers.
 */
#include "tests/support/ui/FireTimer.h"
#include "tests/support/ui/PageFixture.h"
#include "tests/support/ui/TextFit.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "core/services/FrameDiagnostics.h"
#include "ui/Localization.h"
#include "ui/Theme.h"
#include "ui/pages/ResponsePage.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTableView>
#include <QtTest/QtTest>

#include <algorithm>
#include <memory>
#include <vector>

using namespace fenmoor;
using namespace fenmoor::test;
using fenmoor::ui::i18n::text;

namespace {

// An upper limit for waits on the device; a wait ends as soon as its condition holds, so a large
// value costs time only on failure.
constexpr int generous = 10000;  // ms

// Object name under which the page's drain timer is looked up; it has to match the name the page
// gives it.
const char drainTimer[] = "responseDrainTimer";

// Builds a frame with a fixed time, so the time column has a known value down to the millisecond.
// The command is a plain number, which lets a test send one that has no name, such as 58.
CanFrame frame(int command, const QByteArray& payload, int node = 1, int channel = 0)
{
    CanFrame f;
    f.channel = std::uint8_t(channel);
    f.node = std::uint8_t(node);
    f.command = Command(command);
    f.payload = payload;
    f.timestamp = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 123), Qt::UTC);
    return f;
}

// A version reply: a reading without any keyword.
CanFrame versionFrame(int counter = 0)
{
    // The counter goes into the third byte, so the data column shows which frame a row holds. Only
    // the low byte fits: 1099 is 0x44B and shows as 4B, and frames 256 apart look the same.
    return frame(22, QByteArray::fromHex("0300") + QByteArray(1, char(counter & 0xFF)) + QByteArray(1, '\0'));
}

// A viewer page with its controls at hand. Controls are found by their text in the current
// language, so the language has to be set before a Viewer is built. A control that is not found
// stays null, which buildsTheTable checks.
struct Viewer {
    Viewer() : fixture(std::make_unique<PageFixture>(ui::createResponsePage))
    {
        table = fixture->find<QTableView>("responseTable");
        for (auto* box : fixture->page->findChildren<QCheckBox*>()) {
            if (box->text() == text("暂停显示"))
                pause = box;
            if (box->text() == text("自动滚动"))
                autoScroll = box;
        }
        for (auto* button : fixture->page->findChildren<QPushButton*>()) {
            if (button->text() == text("清空列表"))
                clear = button;
        }
        for (auto* label : fixture->page->findChildren<QLabel*>()) {
            // The counter label is recognised by its starting text, which works only while no
            // frame has been received.
            if (label->text() == text("已接收 0 帧 / 显示 0 行"))
                count = label;
        }
    }

    // Emits the signal on the front directly, so no connection or drive is needed and the test
    // decides exactly how many frames arrive.
    void receive(const CanFrame& f, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            emit fixture->front->responseFrame(f);
    }
    // Runs one drain step at once instead of waiting for the timer. The result is false when the
    // step could not be triggered, so callers verify it.
    bool drain() { return fireTimer(fixture->page.get(), drainTimer); }
    QAbstractItemModel* model() const { return table->model(); }
    int rows() const { return model()->rowCount(); }
    QString cell(int row, int column, int role = Qt::DisplayRole) const
    {
        return model()->data(model()->index(row, column), role).toString();
    }
    QColor colour(int row, int column) const
    {
        // The model hands out the text colour as a brush, so it is unpacked before the comparison.
        return model()->data(model()->index(row, column), Qt::ForegroundRole).value<QBrush>().color();
    }
    // Expected counter text: all frames received, then the rows now in the table. The two differ
    // once frames are dropped, paused or still queued.
    QString counted(quint64 received, int shown) const
    {
        return text("已接收 %1 帧 / 显示 %2 行").arg(received).arg(shown);
    }

    // Owns the page and the front; the raw pointers below belong to widgets of that page and are
    // valid only as long as the fixture lives.
    std::unique_ptr<PageFixture> fixture;
    QTableView* table = nullptr;
    QCheckBox* pause = nullptr;
    QCheckBox* autoScroll = nullptr;
    QPushButton* clear = nullptr;
    QLabel* count = nullptr;
};

}  // namespace

// The response viewer: what a row shows of a frame, the bounds of its queue
// and table, pause and clear, and a shown viewer under a 1000 Hz stream.
class ResponsePageTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void buildsTheTable_data();
    void buildsTheTable();
    void rowShowsTheFrame_data();
    void rowShowsTheFrame();
    void readingColourFollowsKeywords_data();
    void readingColourFollowsKeywords();
    void themeChangeRecoloursShownRows();
    void tableKeepsTheNewestThousandRows();
    void hiddenPageQueuesOnlyTheNewest2000();
    void pauseCountsButKeepsNothing();
    void clearKeepsTheReceivedCount();
    void counterStaysOnOneLine_data();
    void counterStaysOnOneLine();
    void shownViewerKeepsTheGuiResponsiveAt1000Hz();
};

void ResponsePageTest::init()
{
    // Removes the whole settings group, including a background colour stored by
    // themeChangeRecoloursShownRows, so each row starts from the default theme and in Chinese.
    QSettings().remove("ui");
    ui::i18n::setLanguageCode("zh_CN");
}

void ResponsePageTest::buildsTheTable_data() { fenmoor::test::addLanguageRows(); }

void ResponsePageTest::buildsTheTable()
{
    QFETCH(QString, language);
    ui::i18n::setLanguageCode(language);
    Viewer viewer;
    QVERIFY(viewer.table && viewer.pause && viewer.autoScroll && viewer.clear && viewer.count);
    QVERIFY(!viewer.pause->isChecked());
    QVERIFY(viewer.autoScroll->isChecked());
    QCOMPARE(viewer.model()->columnCount(), 8);
    const char* headers[] = {"时间", "通信板 IP", "CAN", "电机 ID", "命令", "DLC / 长度", "数据（HEX）", "解析结果"};
    for (int column = 0; column < 8; ++column) {
        // The CAN heading is expected as it stands in both languages; the other headings go
        // through the translation.
        const QString expected = column == 2 ? QString("CAN") : text(QString::fromUtf8(headers[column]));
        QCOMPARE(viewer.model()->headerData(column, Qt::Horizontal).toString(), expected);
    }
    const int widths[] = {185, 112, 52, 72, 170, 92, 390, 520};
    for (int column = 0; column < 8; ++column)
        QCOMPARE(viewer.table->columnWidth(column), widths[column]);
    QVERIFY(viewer.table->verticalHeader()->isHidden());
    QCOMPARE(viewer.table->verticalHeader()->defaultSectionSize(), 30);
    QCOMPARE(viewer.table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(viewer.table->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(viewer.table->selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(!viewer.table->wordWrap());
    // With no stretched last column, the reading keeps its 520 pixels whatever the width of the
    // window.
    QVERIFY(!viewer.table->horizontalHeader()->stretchLastSection());

    // Column widths survive the model reset of a drain step.
    viewer.fixture->show();
    viewer.receive(versionFrame());
    QVERIFY(viewer.drain());
    QCOMPARE(viewer.table->columnWidth(6), 390);
}

void ResponsePageTest::rowShowsTheFrame_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("dlc");
    QTest::addColumn<QString>("hex");

    QTest::newRow("empty payload") << 1 << QByteArray() << "0 / 0 B"
                                   << "";
    QTest::newRow("eight bytes") << 22 << QByteArray::fromHex("0300760001ab00ff") << "8 / 8 B"
                                 << "03 00 76 00 01 AB 00 FF";
    // CAN FD has length codes for 0 to 8 bytes and then only for 12, 16, 20, 24, 32, 48 and 64.
    // Ten bytes have no code, so a dash stands in its place while the byte count is still shown.
    QTest::newRow("ten bytes is no CAN FD length") << 22 << QByteArray(10, '\x5a') << "— / 10 B"
                                                   << "5A 5A 5A 5A 5A 5A 5A 5A 5A 5A";
    QTest::newRow("twelve bytes is code 9") << 22 << QByteArray(12, '\0') << "9 / 12 B"
                                            << "00 00 00 00 00 00 00 00 00 00 00 00";
    QTest::newRow("sixty-four bytes is code 15")
        << 29 << QByteArray(64, '\x01') << "15 / 64 B" << QString(QByteArray(64, '\x01').toHex(' ').toUpper());
    QTest::newRow("command 58 has no name") << 58 << QByteArray(1, '\x07') << "1 / 1 B"
                                            << "07";
}

void ResponsePageTest::rowShowsTheFrame()
{
    QFETCH(int, command);
    QFETCH(QByteArray, payload);
    QFETCH(QString, dlc);
    QFETCH(QString, hex);

    Viewer viewer;
    viewer.fixture->show();
    viewer.fixture->front->address.ip = "127.0.0.9";
    // Node 3 and channel 2 differ from each other and from the defaults, so swapped columns would
    // show up.
    const CanFrame f = frame(command, payload, 3, 2);
    viewer.receive(f);
    // The adapter address is the one of the moment the frame came in.
    viewer.fixture->front->address.ip = "127.0.0.10";
    QVERIFY(viewer.drain());
    QCOMPARE(viewer.rows(), 1);

    const QString name = FrameDiagnostics::commandName(std::uint8_t(command), ui::i18n::text);
    // The frame carries UTC and the row shows local time, so the expected text is converted too
    // and holds in any time zone.
    QCOMPARE(viewer.cell(0, 0), f.timestamp.toLocalTime().toString("yyyy-MM-dd HH:mm:ss.zzz"));
    QCOMPARE(viewer.cell(0, 1), QString("127.0.0.9"));
    QCOMPARE(viewer.cell(0, 2), QString("2"));
    QCOMPARE(viewer.cell(0, 3), QString("3"));
    // Two lower-case hex digits, two spaces, then the name: command 22 begins with "0x16".
    QCOMPARE(viewer.cell(0, 4), QString("0x%1  %2").arg(command, 2, 16, QChar('0')).arg(name));
    QCOMPARE(viewer.cell(0, 5), dlc);
    QCOMPARE(viewer.cell(0, 6), hex);
    QCOMPARE(viewer.cell(0, 7), FrameDiagnostics::summary(f, ui::i18n::text));
    QCOMPARE(viewer.cell(0, 7, Qt::ToolTipRole), viewer.cell(0, 7));
    // Spelled out once as a literal: 58 is 0x3a, in lower case, unlike the bytes of the data
    // column.
    if (command == 58)
        QCOMPARE(viewer.cell(0, 4), QString("0x3a  ") + name);

    const ui::ThemeColors colours(ui::savedBackground());
    const QColor expected[] = {colours.muted,  colours.text,  colours.text, colours.text,
                               colours.accent, colours.muted, colours.text};
    // Stops before column 7, whose colour depends on the reading; readingColourFollowsKeywords
    // covers that one.
    for (int column = 0; column < 7; ++column) {
        QCOMPARE(viewer.colour(0, column), expected[column]);
        const int alignment = viewer.model()->data(viewer.model()->index(0, column), Qt::TextAlignmentRole).toInt();
        QCOMPARE(alignment, column <= 5 ? int(Qt::AlignCenter) : int(Qt::AlignLeft | Qt::AlignVCenter));
    }
    const QFont commandFont = viewer.model()->data(viewer.model()->index(0, 4), Qt::FontRole).value<QFont>();
    QCOMPARE(commandFont.pixelSize(), 13);
    QCOMPARE(commandFont.weight(), QFont::DemiBold);
    const QFont dataFont = viewer.model()->data(viewer.model()->index(0, 6), Qt::FontRole).value<QFont>();
    QCOMPARE(dataFont.family(), QString("Consolas"));
    QVERIFY(!viewer.model()->data(viewer.model()->index(0, 0), Qt::FontRole).isValid());
    // The table has one row, so row 1 lies past the end and has to give an invalid value.
    QVERIFY(!viewer.model()->data(viewer.model()->index(1, 0), Qt::DisplayRole).isValid());
    QCOMPARE(viewer.count->text(), viewer.counted(1, 1));
}

void ResponsePageTest::readingColourFollowsKeywords_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("tone");

    QTest::newRow("version reads plainly") << 22 << QByteArray::fromHex("03007600") << "accent";
    QTest::newRow("unknown phase order warns") << 38 << QByteArray::fromHex("0500000000000000") << "warning";
    // The configuration reading names the CAN time-out.
    QTest::newRow("time-out is danger, before anything else")
        << 24 << QByteArray::fromHex("000010410109e8030000000000000000ffff") << "danger";
}

void ResponsePageTest::readingColourFollowsKeywords()
{
    QFETCH(int, command);
    QFETCH(QByteArray, payload);
    QFETCH(QString, tone);

    Viewer viewer;
    viewer.fixture->show();
    viewer.receive(frame(command, payload));
    QVERIFY(viewer.drain());
    const ui::ThemeColors colours(ui::savedBackground());
    // Three tones are possible, and a reading without a keyword falls through to the accent
    // colour.
    const QColor expected = tone == "danger" ? colours.danger : tone == "warning" ? colours.warning : colours.accent;
    QVERIFY2(viewer.colour(0, 7) == expected, qPrintable(viewer.cell(0, 7)));
}

void ResponsePageTest::themeChangeRecoloursShownRows()
{
    Viewer viewer;
    viewer.fixture->show();
    viewer.fixture->front->address.ip = "127.0.0.5";
    // Row 0 is a plain reading and row 2 one with a danger keyword, so the check below sees two
    // different tones change with the theme.
    viewer.receive(versionFrame());
    viewer.receive(frame(38, QByteArray::fromHex("0500000000000000")));
    viewer.receive(frame(24, QByteArray::fromHex("000010410109e8030000000000000000ffff")));
    viewer.receive(frame(4, QByteArray::fromHex("0000803f00000000cdcc4c3e800c4c0b")));
    viewer.receive(frame(58, QByteArray(1, '\x07')));
    viewer.receive(frame(1, QByteArray()));
    QVERIFY(viewer.drain());
    QCOMPARE(viewer.rows(), 6);
    // Watched only from here on, so the signals recorded come from palette changes and not from
    // filling the table.
    QSignalSpy changed(viewer.model(), &QAbstractItemModel::dataChanged);

    const QPalette before = QApplication::palette();
    QSettings().setValue("ui/backgroundColor", ui::lightBackgroundName);
    QApplication::setPalette(ui::themePalette(QColor(ui::lightBackgroundName)));
    QCoreApplication::processEvents();  // the palette change is posted to each widget
    const ui::ThemeColors light(QColor(ui::lightBackgroundName));
    // The outcome is stored rather than verified on the spot, because a failing QVERIFY returns at
    // once and would leave the light palette set for later tests.
    const bool recoloured = viewer.rows() == 6 && viewer.colour(5, 0) == light.muted
        && viewer.colour(0, 7) == light.accent && viewer.colour(2, 7) == light.danger && !changed.isEmpty();
    QApplication::setPalette(before);
    QCoreApplication::processEvents();
    QVERIFY(recoloured);
    // The list is not empty here, since that was part of the check above. The signal has to span
    // the whole table, rows 0 to 5 and columns 0 to 7, or views would keep old colours in the
    // rest.
    const QList<QVariant> last = changed.last();
    QCOMPARE(last.at(0).toModelIndex(), viewer.model()->index(0, 0));
    QCOMPARE(last.at(1).toModelIndex(), viewer.model()->index(5, 7));

    // The picture, for a look.
    const QString picture = qEnvironmentVariable("RESPONSE_GRAB");
    if (!picture.isEmpty()) {
        // The picture is taken in the default theme, so the stored light background is removed
        // first.
        QSettings().remove("ui");
        qApp->setPalette(ui::themePalette(ui::savedBackground()));
        qApp->setStyleSheet(ui::styleSheet(ui::savedBackground()));
        QCoreApplication::processEvents();
        QVERIFY(viewer.fixture->page->grab().save(picture));
        qApp->setStyleSheet(QString());
        QApplication::setPalette(before);
    }
}

void ResponsePageTest::tableKeepsTheNewestThousandRows()
{
    Viewer viewer;
    viewer.fixture->show();
    for (int i = 0; i < 1100; ++i)
        viewer.receive(versionFrame(i));
    // 200 rows per step: six steps for the first 1100 frames.
    for (int step = 1; step <= 6; ++step) {
        QVERIFY(viewer.drain());
        // Five steps fill the table with 1000 rows. The sixth brings the last 100 frames and
        // pushes out as many old ones, so the count stays at 1000.
        QCOMPARE(viewer.rows(), std::min(step * 200, 1000));
    }
    QCOMPARE(viewer.rows(), 1000);
    // Oldest dropped: the first row is frame 100, the last frame 1099 (its low byte 0x4b).
    QCOMPARE(viewer.cell(0, 6), QString("03 00 64 00"));
    QCOMPARE(viewer.cell(999, 6), QString("03 00 4B 00"));
    QCOMPARE(viewer.count->text(), viewer.counted(1100, 1000));
    // Autoscroll keeps the newest row in view.
    QScrollBar* bar = viewer.table->verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());

    // Without autoscroll the view stays where the operator left it.
    viewer.autoScroll->setChecked(false);
    // Five more frames drop five old rows and append five new ones; the scroll bar has to stay at
    // the top through both.
    bar->setValue(0);
    viewer.receive(versionFrame(), 5);
    QVERIFY(viewer.drain());
    QCOMPARE(bar->value(), 0);
}

void ResponsePageTest::hiddenPageQueuesOnlyTheNewest2000()
{
    Viewer viewer;
    // The fixture does not show the page by itself; the test depends on that for its first half.
    QVERIFY(!viewer.fixture->page->isVisible());
    for (int i = 0; i < 2500; ++i)
        viewer.receive(versionFrame(i));
    // A step on a hidden page succeeds but moves nothing, so the frames stay queued until the page
    // is shown.
    QVERIFY(viewer.drain());
    QCOMPARE(viewer.rows(), 0);
    QCOMPARE(viewer.count->text(), viewer.counted(0, 0));  // not updated while hidden

    viewer.fixture->show();
    QVERIFY(viewer.drain());
    QCOMPARE(viewer.rows(), 200);
    // Frames 0..499 were dropped: the first row shown is frame 500 (low byte 0xf4).
    QCOMPARE(viewer.cell(0, 6), QString("03 00 F4 00"));
    QCOMPARE(viewer.count->text(), viewer.counted(2500, 200));
    // With the step above this makes ten, which empties the queue of 2000. The table keeps the
    // last 1000, frames 1500 to 2499, and 2499 is 0x9C3.
    for (int step = 0; step < 9; ++step)
        QVERIFY(viewer.drain());
    QCOMPARE(viewer.rows(), 1000);
    QCOMPARE(viewer.cell(999, 6), QString("03 00 C3 00"));  // frame 2499
}

void ResponsePageTest::pauseCountsButKeepsNothing()
{
    Viewer viewer;
    viewer.fixture->show();
    viewer.receive(versionFrame(1), 2);
    viewer.pause->setChecked(true);
    viewer.receive(versionFrame(2), 3);
    QVERIFY(viewer.drain());
    // Queued before the pause: shown; received during it: counted only.
    QCOMPARE(viewer.rows(), 2);
    QCOMPARE(viewer.count->text(), viewer.counted(5, 2));

    viewer.pause->setChecked(false);
    viewer.receive(versionFrame(3));
    QVERIFY(viewer.drain());
    // Had the three paused frames been kept, there would be six rows and the third would show
    // counter 2 instead of 3.
    QCOMPARE(viewer.rows(), 3);
    QCOMPARE(viewer.cell(2, 6), QString("03 00 03 00"));
}

void ResponsePageTest::clearKeepsTheReceivedCount()
{
    Viewer viewer;
    viewer.fixture->show();
    viewer.receive(versionFrame(), 250);
    QVERIFY(viewer.drain());
    // One step takes 200 of the 250 frames, so 50 are still waiting when the list is cleared.
    QCOMPARE(viewer.rows(), 200);
    viewer.clear->click();
    QCOMPARE(viewer.rows(), 0);
    // After a clear the page uses a text of its own with a fixed zero, so the expected value is
    // built from that text and not by counted.
    QCOMPARE(viewer.count->text(), text("已接收 %1 帧 / 显示 0 行").arg(250));
    // The 50 still queued went with the clear; new frames fill the table again.
    QVERIFY(viewer.drain());
    QCOMPARE(viewer.rows(), 0);
    viewer.receive(versionFrame(), 4);
    QVERIFY(viewer.drain());
    QCOMPARE(viewer.rows(), 4);
    // The received count goes on from 250 to 254, while the rows start again from zero.
    QCOMPARE(viewer.count->text(), viewer.counted(254, 4));
}

// Real time: the drive streams for ten seconds while the viewer is on
// screen; a zero-delay timer posted every few milliseconds must run at once.
// A viewer that falls behind queues the stream in front of it and lifts the
// median; a shared machine short of processors only delays a few answers, so
// the tail gets a wide bound.
void ResponsePageTest::shownViewerKeepsTheGuiResponsiveAt1000Hz()
{
    Viewer viewer;
    viewer.fixture->show();
    AsyncDeviceService* front = viewer.fixture->front.get();
    QVERIFY(viewer.fixture->connectDrive());
    front->setMotionSendHz(1000);
    // Requests to the front take effect later, so each step waits for the state to be published
    // before the next one builds on it.
    QVERIFY(QTest::qWaitFor([&] { return front->motionSendHz == 1000; }, generous));
    QVERIFY(viewer.fixture->enableDrive());
    MotionProgram program;
    program.waveform = 1;
    program.amplitude = 0.5;
    program.frequency = 0.5;
    program.target.kp = 5;
    program.target.kd = 0.5;
    front->startMotion(program);
    QVERIFY(QTest::qWaitFor([&] { return front->motionActive; }, generous));

    quint64 frames = 0;
    // Counting starts only now, with the motion already running, so frames from connecting and
    // enabling are not included.
    QObject::connect(front, &AsyncDeviceService::responseFrame, viewer.fixture->page.get(),
                     [&frames](const CanFrame&) { ++frames; });

    QEventLoop loop;
    QElapsedTimer run;
    QElapsedTimer posted;
    std::vector<qint64> answers;
    // Probes are at least about 5 ms apart, so ten seconds give around 2000 answers at most and
    // the vector does not grow during the measurement.
    answers.reserve(4000);
    // Measures the time from posting a zero-delay timer to its callback, which is how long the
    // event loop was busy with other work. The next probe is posted only after the answer to the
    // last one, so a single clock is enough.
    std::function<void()> probe = [&] {
        posted.start();
        QTimer::singleShot(0, &loop, [&] {
            answers.push_back(posted.nsecsElapsed());
            if (run.elapsed() >= 10000)
                loop.quit();
            else
                QTimer::singleShot(5, &loop, probe);
        });
    };
    run.start();
    probe();
    loop.exec();

    // The drive is stopped before the results are judged, so a missed limit does not leave it
    // running.
    front->stopMotion();
    front->setEnabled(false);
    QVERIFY(QTest::qWaitFor([&] { return !front->enabled; }, generous));

    // Too few answers would make the percentiles meaningless. With exactly 50, the p99 index is
    // 49, which is already the worst answer.
    QVERIFY2(answers.size() >= 50, qPrintable(QString("only %1 answers in ten seconds").arg(answers.size())));
    std::sort(answers.begin(), answers.end());
    // The times are in nanoseconds and are divided down to milliseconds. For 1800 sorted answers
    // the indexes are 900 and 1782.
    const double p50 = double(answers[answers.size() / 2]) / 1e6;
    const double p99 = double(answers[answers.size() * 99 / 100]) / 1e6;
    const double worst = double(answers.back()) / 1e6;
    qInfo("%llu frames, %zu probes, answer p50 %.2f ms, p99 %.1f ms, worst %.1f ms", frames, answers.size(), p50, p99,
          worst);
    // A fifth of the stream is plenty to show it reached the viewer, also under a sanitizer on a loaded machine.
    QVERIFY2(frames >= 2000, "the stream did not reach the viewer");
    // With at least 2000 frames received, a viewer that keeps draining has filled its table to the
    // limit.
    QVERIFY(viewer.rows() == 1000);
    const QString answered = QString("answer p50 %1 ms, p99 %2 ms, worst %3 ms").arg(p50).arg(p99).arg(worst);
    // The worst answer is reported but has no limit; only the median and p99 decide.
    QVERIFY2(p50 < 5, qPrintable(answered));
    QVERIFY2(p99 < 100, qPrintable(answered));
}

void ResponsePageTest::counterStaysOnOneLine_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QSize>("size");
    for (const char* language : {"zh_CN", "en_US"}) {
        // Every window size is combined with both languages, because the length of the counter
        // text depends on the language and the space on the window.
        for (const PageRoom& room : pageRooms)
            QTest::addRow("%s in a %s window", language, room.window) << language << room.size;
    }
}

void ResponsePageTest::counterStaysOnOneLine()
{
    QFETCH(QString, language);
    QFETCH(QSize, size);
    ui::i18n::setLanguageCode(language);
    const QString sheet = qApp->styleSheet();
    // The sheet is set before the page is built, so the label is measured as styled; the previous
    // sheet is put back at the end.
    qApp->setStyleSheet(ui::styleSheet(ui::savedBackground()));
    Viewer viewer;
    viewer.fixture->show(size.width(), size.height());
    // A five-digit count makes the counter text long. Only the newest 2000 frames stay queued, so
    // five steps of 200 fill the table and end the loop.
    viewer.receive(versionFrame(), 12000);
    while (viewer.rows() < 1000)
        QVERIFY(viewer.drain());
    QCOMPARE(viewer.count->text(), viewer.counted(12000, 1000));
    // The label's new text changes the layout through posted events, which have to run before its
    // width is measured.
    QCoreApplication::processEvents();
    const QStringList cut = cutTexts(viewer.count);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join('\n')));
    // As wide as its text: nothing wraps onto a second line.
    QVERIFY2(viewer.count->fontMetrics().horizontalAdvance(viewer.count->text())
                 <= viewer.count->contentsRect().width(),
             qPrintable(QString::number(viewer.count->width())));
    // Saved only when the variable is set; size and language in the name keep the rows apart.
    if (const QString dir = qEnvironmentVariable("BRACKWELL_GRAB_DIR"); !dir.isEmpty())
        viewer.fixture->page->grab().save(QDir(dir).filePath(
            QStringLiteral("response_%1x%2_%3.png").arg(size.width()).arg(size.height()).arg(language)));
    qApp->setStyleSheet(sheet);
}

// Provides main for this test class. The class is declared in a source file, so its generated
// meta-object code is included after it.
BRACKWELL_UI_TEST_MAIN(ResponsePageTest)

#include "tst_responsepage.moc"
