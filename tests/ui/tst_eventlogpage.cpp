/*
 * Builds the log page around a plain text view and presses its real buttons; a full main window
 * appears only in the last test, which follows a save failure into the window's own log. Colours
 * are read back from the formats on each line's layout and compared with ThemeColors. Saving asks
 * a replaceable file chooser, so the tests install functions that answer at once and take them out
 * afterwards. Settings, language, palette and chooser are shared by the whole process, so a test
 * that changes one must not leave it to the next.
 */
#include "tests/support/TestEnvironment.h"
#include "tests/support/ui/MainWindowTestAccess.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "core/services/RecordingService.h"
#include "ui/Localization.h"
#include "ui/MainWindow.h"
#include "ui/Theme.h"
#include "ui/pages/EventLogPage.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest/QtTest>

#include <memory>

using namespace fenmoor;
using fenmoor::ui::i18n::text;

namespace {

// Date and time fill positions 0 to 22, two blanks follow at 23 and 24, and the message starts at
// 25. The colour checks use these positions.
const QString stamp = QStringLiteral("2024-05-06 07:08:09.123  ");

// The log view as the main window makes it, and the page around it.
struct LogPage {
    LogPage()
    {
        // Made without a parent: the page takes the view into its widget tree and deletes it, so
        // this pointer must not be deleted here.
        view = new QPlainTextEdit;
        view->setReadOnly(true);
        // Beyond 10000 lines Qt drops the oldest ones.
        view->document()->setMaximumBlockCount(10000);
        recorder = std::make_unique<RecordingService>(test::TestEnvironment::instance()->recordsDirectory());
        page.reset(ui::createEventLogPage(view, recorder.get()));
    }

    QPushButton* button(const char* source) const { return test::translatedButton(page.get(), source); }
    QLabel* saveStatus() const { return page->findChild<QLabel*>(QStringLiteral("eventLogSaveStatus")); }

    // Declared before the page, so it is destroyed after it and the page never holds a recorder
    // that is gone.
    std::unique_ptr<RecordingService> recorder;
    std::unique_ptr<QWidget> page;
    QPlainTextEdit* view = nullptr;
};

// The foreground the highlighter gave the character at position.
QColor colourAt(const QTextBlock& block, int position)
{
    // Stays invalid if no range covers the position, and an invalid colour equals no theme colour.
    // Plain text must therefore be given its colour explicitly to pass.
    QColor found;
    // A highlighter puts its formats on the block's layout and not into the document, so the
    // text's own character format would not show them.
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        // The end is exclusive: a range from 0 with length 23 covers positions 0 to 22. If ranges
        // overlap, the last one counts.
        if (position >= range.start && position < range.start + range.length)
            found = range.format.foreground().color();
    }
    return found;
}

// The data tables hold colour names because the colours themselves depend on the background. A
// name not listed gives the accent colour, so another colour needs its own branch here.
QColor member(const ui::ThemeColors& colours, const QString& name)
{
    if (name == "text")
        return colours.text;
    if (name == "muted")
        return colours.muted;
    if (name == "danger")
        return colours.danger;
    if (name == "warning")
        return colours.warning;
    return colours.accent;
}

// Answers the save-file picker and remembers what it was asked.
struct PickerAnswer {
    // An empty answer stands for a cancelled picker.
    explicit PickerAnswer(QString answer)
    {
        // The function keeps the address of this object, so the object must stay in place as long
        // as the chooser is installed.
        ui::eventlog::setSaveFileChooser(
            [this, answer](QWidget* parent, const QString& caption, const QString& proposed, const QString& filter) {
                askedParent = parent;
                askedCaption = caption;
                askedPath = proposed;
                askedFilter = filter;
                ++asked;
                return answer;
            });
    }
    // Removes the chooser before the object it points to is gone.
    ~PickerAnswer() { ui::eventlog::setSaveFileChooser({}); }

    QWidget* askedParent = nullptr;
    QString askedCaption;
    QString askedPath;
    QString askedFilter;
    int asked = 0;
};

QByteArray contents(const QString& path)
{
    QFile file(path);
    // The marker keeps a file that cannot be opened apart from an empty one, which the cleared-log
    // test has to tell from each other.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

}  // namespace

// The event-log page: how it colours the window's log, follows the theme,
// and copies and saves the log, failures included.
class EventLogPageTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void buildsAroundTheWindowsView_data();
    void buildsAroundTheWindowsView();
    void coloursStampAndMessage_data();
    void coloursStampAndMessage();
    void followsAThemeChange();
    void copiesTheWholeLog();
    void savesUtf8WithoutBomUnderAStampedName_data();
    void savesUtf8WithoutBomUnderAStampedName();
    void cancelledSaveWritesNothing();
    void clearedLogSavesAnEmptyFile();
    void failedSaveIsReported_data();
    void failedSaveIsReported();
    void failedSaveReachesTheWindowsLog();
};

void EventLogPageTest::init()
{
    // Without a stored background the page uses the default one, on which the expected colours are
    // based.
    QSettings().remove("ui");
    // Also undoes the language that the building test sets from its rows.
    ui::i18n::setLanguageCode("zh_CN");
}

// Covers the test that installs its chooser directly, and does so even when that test stops at a
// failed check.
void EventLogPageTest::cleanup() { ui::eventlog::setSaveFileChooser({}); }

void EventLogPageTest::buildsAroundTheWindowsView_data() { fenmoor::test::addLanguageRows(); }

void EventLogPageTest::buildsAroundTheWindowsView()
{
    QFETCH(QString, language);
    // Set before the page is built, because its buttons are looked up by their captions in this
    // language.
    ui::i18n::setLanguageCode(language);
    LogPage log;
    QCOMPARE(log.view->objectName(), QString("eventLogView"));
    QCOMPARE(log.view->lineWrapMode(), QPlainTextEdit::NoWrap);
    // Being an ancestor is also what makes the page the owner of the view.
    QVERIFY(log.page->isAncestorOf(log.view));
    QCOMPARE(log.view->font().pixelSize(), 13);
    for (const char* source : {"复制全部", "另存为…", "清空日志"})
        QVERIFY2(log.button(source), source);
    QCOMPARE(log.button("清空日志")->objectName(), QString("danger"));
    QVERIFY(log.button("复制全部")->objectName().isEmpty());
    QVERIFY(log.saveStatus());
    // The page is never shown here, so isVisible() would be false in any case. isHidden() tells
    // whether the label itself was hidden.
    QVERIFY(log.saveStatus()->isHidden());
}

void EventLogPageTest::coloursStampAndMessage_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("stampColour");  // empty: the line has no stamp
    QTest::addColumn<QString>("messageColour");

    // clang-format off
    QTest::newRow("success line") << stamp + "电机使能成功" << "muted" << "accent";
    // The keyword must match whatever its case.
    QTest::newRow("TIMEOUT in capitals is an error") << stamp + "reply TIMEOUT" << "muted" << "danger";
    QTest::newRow("stop is a warning") << stamp + "已停止周期发送" << "muted" << "warning";
    // "disconnected" contains "connected", so the error words have to be tried before the success
    // words.
    QTest::newRow("disconnected beats connected") << stamp + "link disconnected" << "muted" << "danger";
    // The line holds both a time-out and a success word, and the failure decides.
    QTest::newRow("time-out beats success") << stamp + "超时后读取成功" << "muted" << "danger";
    QTest::newRow("no keyword keeps the text colour") << stamp + "切换工作页" << "muted" << "text";
    QTest::newRow("no stamp, no keyword") << "plain line" << "" << "text";
    QTest::newRow("no stamp, failure from the first character") << "写入失败" << "" << "danger";
    // The last millisecond digit is an "x", so there is no stamp to recognise and the success
    // colour starts at position 0.
    QTest::newRow("an incomplete stamp is part of the message") << "2024-05-06 07:08:09.12x 成功" << "" << "accent";
    // clang-format on
}

void EventLogPageTest::coloursStampAndMessage()
{
    QFETCH(QString, line);
    QFETCH(QString, stampColour);
    QFETCH(QString, messageColour);

    LogPage log;
    log.view->appendPlainText(line);
    const ui::ThemeColors colours(QColor(ui::defaultBackgroundName));
    const QTextBlock block = log.view->document()->lastBlock();
    if (stampColour.isEmpty()) {
        QCOMPARE(colourAt(block, 0), member(colours, messageColour));
    } else {
        // Positions 0 and 22 are the two ends of the stamp. At 23, with the first blank, the
        // message colour already begins.
        QCOMPARE(colourAt(block, 0), member(colours, stampColour));
        QCOMPARE(colourAt(block, 22), member(colours, stampColour));
        QCOMPARE(colourAt(block, 23), member(colours, messageColour));
    }
    // The last character shows that the colour covers the whole message and not just the keyword.
    QCOMPARE(colourAt(block, int(line.size()) - 1), member(colours, messageColour));
}

void EventLogPageTest::followsAThemeChange()
{
    LogPage log;
    log.view->appendPlainText(stamp + "电机使能成功");
    log.view->appendPlainText(stamp + "写入失败");
    const ui::ThemeColors dark(QColor(ui::defaultBackgroundName));
    const ui::ThemeColors light(QColor(ui::lightBackgroundName));
    // If both themes shared these colours, the check below would pass without any recolouring.
    QVERIFY(dark.accent != light.accent && dark.muted != light.muted);

    // What the window does for another background colour.
    const QPalette before = QApplication::palette();
    // The setting is written before the palette changes, so that code reading the saved background
    // on that change finds the new one.
    QSettings().setValue("ui/backgroundColor", ui::lightBackgroundName);
    QApplication::setPalette(ui::themePalette(QColor(ui::lightBackgroundName)));
    QCoreApplication::processEvents();  // the palette change is posted to each widget
    const QTextBlock first = log.view->document()->firstBlock();
    const QTextBlock last = log.view->document()->lastBlock();
    // No text is added after the change, so lines already in the log must be recoloured. The
    // result is kept in a variable because a failed QVERIFY returns at once and would leave the
    // light palette to later tests.
    const bool recoloured =
        colourAt(first, 0) == light.muted && colourAt(first, 25) == light.accent && colourAt(last, 25) == light.danger;
    QApplication::setPalette(before);
    QCoreApplication::processEvents();
    QVERIFY(recoloured);

    // The picture, for a look.
    const QString picture = qEnvironmentVariable("EVENTLOG_GRAB");
    // Runs only when EVENTLOG_GRAB names a file to write; otherwise the test is finished here.
    if (!picture.isEmpty()) {
        // Drops the light background again, so the picture is drawn with the default one.
        QSettings().remove("ui");
        log.view->appendPlainText(stamp + "127.0.0.5 / CAN 0 · 已停止周期发送并发送一次零给定");
        log.view->appendPlainText(stamp + "127.0.0.5 / CAN 0 · 切换工作页 · 事件日志");
        log.view->appendPlainText(stamp + "127.0.0.5 / CAN 0 · 使能应答超时，正在请求失能");
        log.saveStatus()->setText(
            text("事件日志保存失败 · %1 · %2").arg("/records/brackwell_20240506_070809.log", "Permission denied"));
        log.saveStatus()->show();
        qApp->setPalette(ui::themePalette(ui::savedBackground()));
        qApp->setStyleSheet(ui::styleSheet(ui::savedBackground()));
        QCoreApplication::processEvents();
        log.page->resize(1100, 520);
        QVERIFY(log.page->grab().save(picture));
        qApp->setStyleSheet(QString());
        QApplication::setPalette(before);
    }
}

void EventLogPageTest::copiesTheWholeLog()
{
    LogPage log;
    log.view->appendPlainText(stamp + "第一行");
    log.view->appendPlainText(stamp + "second line");
    // Emptied first, so that text left from before cannot pass for a copy.
    QApplication::clipboard()->clear();
    log.button("复制全部")->click();
    // Lines are joined by a single line feed, with none after the last.
    QCOMPARE(QApplication::clipboard()->text(), stamp + "第一行\n" + stamp + "second line");
}

void EventLogPageTest::savesUtf8WithoutBomUnderAStampedName_data()
{
    QTest::addColumn<QString>("fileName");  // empty: the proposed name
    QTest::newRow("proposed .log") << "";
    QTest::newRow("chosen .txt") << "chosen.txt";
}

void EventLogPageTest::savesUtf8WithoutBomUnderAStampedName()
{
    QFETCH(QString, fileName);
    LogPage log;
    log.view->appendPlainText(stamp + "电机使能成功");
    log.view->appendPlainText(stamp + "°C · Ω");

    // The picker is answered with the path it proposed, or with another name.
    QString proposed;
    ui::eventlog::setSaveFileChooser(
        [&](QWidget* parent, const QString& caption, const QString& path, const QString& filter) {
            // A failed QCOMPARE returns without a value, which a function returning QString does
            // not allow. The inner function returns nothing and makes the checks possible.
            [&] {
                QCOMPARE(parent, log.page.get());
                QCOMPARE(caption, text("保存事件日志"));
                QCOMPARE(filter, text("日志文件 (*.log *.txt)"));
            }();
            proposed = path;
            // Another name goes into the proposed folder, so the file is written beside where the
            // default would be.
            return fileName.isEmpty() ? path : QFileInfo(path).dir().filePath(fileName);
        });
    log.button("另存为…")->click();

    const QFileInfo info(proposed);
    // Canonical paths resolve symbolic links, so two spellings of the same folder compare equal.
    QCOMPARE(QDir(info.path()).canonicalPath(), QDir(log.recorder->directory).canonicalPath());
    // Eight digits of date and six of time, as in brackwell_20240506_070809.log.
    QVERIFY2(QRegularExpression("^brackwell_\\d{8}_\\d{6}\\.log$").match(info.fileName()).hasMatch(),
             qPrintable(info.fileName()));
    const QString written = fileName.isEmpty() ? proposed : info.dir().filePath(fileName);
    const QByteArray bytes = contents(written);
    // These three bytes are the UTF-8 byte order mark.
    QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
    QCOMPARE(bytes, (stamp + "电机使能成功\n" + stamp + "°C · Ω").toUtf8());
    QVERIFY(log.saveStatus()->isHidden());
}

void EventLogPageTest::cancelledSaveWritesNothing()
{
    LogPage log;
    log.view->appendPlainText(stamp + "line");
    // With round brackets this line would declare a function instead of an object.
    PickerAnswer picker{QString()};
    QSignalSpy errors(log.recorder.get(), &RecordingService::errorOccurred);
    const QDir records(log.recorder->directory);
    // Listed after the recorder was made, so that anything its start leaves in the folder is in
    // both lists.
    const QStringList before = records.entryList(QDir::Files);
    log.button("另存为…")->click();
    // Shows that the click reached the picker; without that, an unchanged folder would prove
    // nothing.
    QCOMPARE(picker.asked, 1);
    QCOMPARE(records.entryList(QDir::Files), before);
    QCOMPARE(errors.count(), 0);
    QVERIFY(log.saveStatus()->isHidden());
}

void EventLogPageTest::clearedLogSavesAnEmptyFile()
{
    QTemporaryDir folder;
    const QString path = folder.filePath("empty.log");
    LogPage log;
    log.view->appendPlainText(stamp + "line");
    log.button("清空日志")->click();
    QCOMPARE(log.view->document()->toPlainText(), QString());
    PickerAnswer picker(path);
    log.button("另存为…")->click();
    // An empty log is still saved: the file must exist with no bytes in it.
    QVERIFY(QFileInfo::exists(path));
    QCOMPARE(contents(path), QByteArray());
}

void EventLogPageTest::failedSaveIsReported_data()
{
    QTest::addColumn<QString>("target");
    // The test runs as any user, root included: a missing folder and a full
    // device fail for everyone.
    QTest::newRow("folder missing, cannot open") << "missing/sub/event.log";
    // This Linux device can be opened, but writing to it fails as on a full disk, so the error
    // comes later than in the first row.
    QTest::newRow("disk full, cannot write") << "/dev/full";
}

void EventLogPageTest::failedSaveIsReported()
{
    QFETCH(QString, target);
    if (target == "/dev/full" && !QFileInfo::exists(target))
        QSKIP("no /dev/full here");
    QTemporaryDir folder;
    // An absolute target is used as it is, while "missing/sub/event.log" is placed below the
    // temporary folder, where "missing" does not exist.
    const QString path = target.startsWith('/') ? target : folder.filePath(target);

    LogPage log;
    // 20000 characters after the 25 of the stamp give the device real data to refuse; an empty log
    // would have nothing to write.
    log.view->appendPlainText(stamp + QString(20000, QChar('x')));
    QSignalSpy errors(log.recorder.get(), &RecordingService::errorOccurred);
    {
        // The block takes this chooser out before the second one is installed further down.
        PickerAnswer picker(path);
        log.button("另存为…")->click();
    }
    QVERIFY(!log.saveStatus()->isHidden());
    const QString shown = log.saveStatus()->text();
    // The part before the first " · " is the fixed heading. The system's error text at the end
    // differs between platforms and is not compared.
    QVERIFY2(shown.startsWith(text("事件日志保存失败 · %1 · %2").section(" · ", 0, 0)), qPrintable(shown));
    QVERIFY2(shown.contains(QDir::toNativeSeparators(path)), qPrintable(shown));
    QCOMPARE(log.saveStatus()->property("statusTone").toString(), QString("danger"));
    // One failure gives one signal, which carries the same text as the page.
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), shown);

    // A later good save takes the failure off the page.
    PickerAnswer good(folder.filePath("good.log"));
    // The failure left the label visible, so a successful save has to hide it actively.
    log.button("另存为…")->click();
    QVERIFY(QFileInfo::exists(folder.filePath("good.log")));
    QVERIFY(log.saveStatus()->isHidden());
}

void EventLogPageTest::failedSaveReachesTheWindowsLog()
{
    using Access = ui::MainWindowTestAccess;
    QTemporaryDir folder;
    ui::MainWindow window(test::TestEnvironment::instance()->recordsDirectory(), TransportKind::Simulated);
    Access::flushAll(window);
    QPlainTextEdit* view = Access::logView(window);
    // Climbs from the view to the nearest ancestor that holds the status label, so the test does
    // not depend on how deeply the page nests the view.
    QWidget* page = view->parentWidget();
    while (page && !page->findChild<QLabel*>("eventLogSaveStatus"))
        page = page->parentWidget();
    QVERIFY(page);
    QPushButton* save = nullptr;
    // Searching within the page keeps a button with the same caption elsewhere in the window out
    // of it.
    for (auto* candidate : page->findChildren<QPushButton*>()) {
        if (candidate->text() == text("另存为…"))
            save = candidate;
    }
    QVERIFY(save);

    PickerAnswer picker(folder.filePath("missing/event.log"));
    save->click();
    // Needed before reading, so that the new line has reached the view.
    Access::flushAll(window);
    const QString last = view->document()->lastBlock().text();
    // The window may put a stamp or other text in front, so the heading is looked for anywhere in
    // the line.
    QVERIFY2(last.contains(text("事件日志保存失败 · %1 · %2").section(" · ", 0, 0)), qPrintable(last));
    QVERIFY2(last.contains(QDir::toNativeSeparators(folder.filePath("missing/event.log"))), qPrintable(last));
}

BRACKWELL_UI_TEST_MAIN(EventLogPageTest)

#include "tst_eventlogpage.moc"
