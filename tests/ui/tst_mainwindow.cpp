/*
 * Drives a real main window through its life and checks what the user would see: the page it opens
 * on, page switching, what hides at which width or height, the collapsed sidebar, teardown order
 * and whether texts fit. A test usually gets its window from build() or shown(), changes it
 * through selectPage(), a resize, a click or a service signal, and reads the result through Access
 * or by objectName. The window lives in one shared member that cleanup() destroys after each test.
 * Settings or probes meant to affect construction must be in place before the window is built.
 */
#include "tests/support/ui/MainWindowTestAccess.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "ui/Fonts.h"
#include "ui/Localization.h"
#include "ui/StartUp.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QSettings>
#include <QStatusBar>

#include <memory>

using namespace fenmoor;
using namespace fenmoor::ui;
using Access = MainWindowTestAccess;

// Construction, page switching, layout and teardown of the main window.
class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // Owns the window of the running test. References from build() and pointers from named() are
    // valid only until this is reset or replaced.
    std::unique_ptr<MainWindow> window;

    // Creates the window without showing it. That is enough for texts, indexes and the log, but
    // isVisible() stays false for its children, so visibility checks need shown() or
    // isVisibleTo().
    MainWindow& build()
    {
        window = Access::create();
        return *window;
    }
    // Builds, sizes and shows the window, then waits for it to be exposed so that layout and
    // visibility can be read. A timeout only prints a warning and the test goes on.
    MainWindow& shown(QSize size = {1366, 820})
    {
        MainWindow& w = build();
        w.resize(size);
        w.show();
        if (!QTest::qWaitForWindowExposed(&w))
            qWarning("window not exposed");
        return w;
    }
    // Resizing a shown window may complete only after events have been handled, so this polls for
    // up to five seconds. It returns false if the size never arrives; callers verify that before
    // they read anything that depends on the size.
    bool resizeTo(MainWindow& w, QSize size)
    {
        w.resize(size);
        return QTest::qWaitFor([&] { return w.size() == size; }, 5000);
    }
    // Searches the children of the current window, so it needs build() or shown() first. The
    // result is null when no child has both this objectName and the type T.
    template <typename T = QWidget> T* named(const char* name)
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }

private slots:
    // Rows added here are global: QtTest runs every test function once for each of them.
    // lookAt1366x820() reads the current one as "language".
    void initTestCase_data() { fenmoor::test::addLanguageRows(); }
    void init() { fenmoor::test::startWithClearedSettings(); }
    // Runs after a failed check as well, so the next test inherits neither the window nor the
    // probe. The probe set in pagesConnectBeforeTheWindow() refers to a local variable of that
    // test and must not be called by a later build.
    void cleanup()
    {
        window.reset();
        Access::setPageProbe({});
    }

    // The window opens on the second of twelve pages, index 1, and the checked button, the title
    // and the page stack have to agree on it.
    void startsOnTheMotionPage()
    {
        MainWindow& w = build();
        QCOMPARE(Access::pages(w)->count(), 12);
        QCOMPARE(Access::pages(w)->currentIndex(), 1);
        QCOMPARE(Access::pageTitle(w)->text(), i18n::text("运动调试"));
        const QList<QPushButton*>& buttons = Access::navButtons(w);
        QCOMPARE(buttons.size(), 12);
        for (int i = 0; i < buttons.size(); ++i)
            QCOMPARE(buttons.at(i)->isChecked(), i == 1);
        // Every page sits in a frameless, resizable scroll area of its own.
        for (int i = 0; i < 12; ++i) {
            auto* scroll = qobject_cast<QScrollArea*>(Access::pages(w)->widget(i));
            QVERIFY(scroll);
            QVERIFY(scroll->widgetResizable());
            QCOMPARE(scroll->frameShape(), QFrame::NoFrame);
        }
        // The window's objectNames the self-test looks up.
        for (const char* name : {"parametersButton", "autoConnectEntry", "statusWordClear", "globalStatusWordValue",
                                 "refreshRate", "motionSendFrequency", "languageSelector", "sidebarToggle",
                                 "confirmRecoveredDisable", "globalMultiStop", "disableAndSetHome"})
            QVERIFY2(w.findChild<QWidget*>(name), name);
        // Log lines wait in a queue, so they have to be flushed before the view holds them. The
        // two spaces in the comparison are the separator between the time stamp and the message.
        Access::flushAll(w);
        QVERIFY(Access::logView(w)->toPlainText().endsWith(QStringLiteral("  ") + i18n::text("Brackwell已启动")));
    }

    void footerNamesEndInTheLanguagesColon()
    {
        MainWindow& w = build();
        const QList<QLabel*> names = w.findChildren<QLabel*>("statusMetricName");
        QCOMPARE(names.size(), 6);  // five telemetry cells and the firmware version
        // English labels end in the ASCII colon, the others in the full-width one, which is a
        // different character.
        const QString colon = i18n::isEnglish() ? QStringLiteral(":") : QStringLiteral("：");
        for (QLabel* name : names)
            QVERIFY2(name->text().endsWith(colon), qPrintable(name->text()));
        // No telemetry has arrived yet, so each value shows the dash placeholder.
        for (QLabel* value : Access::telemetryLabels(w))
            QCOMPARE(value->text(), QStringLiteral("—"));
    }

    void selectPageIgnoresOutOfRangeAndCurrent_data()
    {
        QTest::addColumn<int>("index");
        QTest::newRow("below the first") << -1;
        QTest::newRow("beyond the last") << 12;
        QTest::newRow("the current page") << 1;
    }
    // The startup lines are flushed first, so an empty queue at the end proves that the ignored
    // call logged nothing. An index of 12 is one past the last page, since the valid ones run from
    // 0 to 11.
    void selectPageIgnoresOutOfRangeAndCurrent()
    {
        QFETCH(int, index);
        MainWindow& w = build();
        Access::flushAll(w);
        w.selectPage(index);
        QCOMPARE(Access::pages(w)->currentIndex(), 1);
        QVERIFY(Access::pendingLogLines(w).isEmpty());
    }

    // One call has to move four things together: the page, the title, the checked button and the
    // log. The queue is left unflushed, and the last message is read straight after the call.
    void selectingAPageLogsItsTitle()
    {
        MainWindow& w = build();
        Access::flushAll(w);
        w.selectPage(9);
        QCOMPARE(Access::pages(w)->currentIndex(), 9);
        QCOMPARE(Access::pageTitle(w)->text(), i18n::text("温度监测"));
        QCOMPARE(Access::lastLogMessage(w), i18n::text("切换工作页 · " + i18n::text("温度监测")));
        QVERIFY(Access::navButtons(w).at(9)->isChecked());
        QVERIFY(!Access::navButtons(w).at(1)->isChecked());
    }

    void multiJointPageHidesTheSendRate()
    {
        // The width of 1200 is above the limit for the title, so only the selected page can hide
        // it in the first half of the test.
        MainWindow& w = shown({1200, 900});
        auto* selector = named("motionSendFrequency");
        auto* title = named("motionRateTitle");
        w.selectPage(2);
        QVERIFY(!selector->isVisible());
        QVERIFY(!title->isVisible());
        QVERIFY(!selector->isEnabled());
        QCOMPARE(selector->toolTip(), QStringLiteral("多关节频率在本页单独设置"));
        // Leaving page 2 has to undo everything it changed: visibility, enabled state and tooltip.
        w.selectPage(4);
        QVERIFY(selector->isVisible());
        QVERIFY(title->isVisible());
        QVERIFY(selector->isEnabled());
        QCOMPARE(selector->toolTip(), QStringLiteral("运动指令发送频率"));
        // The label also needs a window at least 1090 wide.
        QVERIFY(resizeTo(w, {1089, 900}));
        // At 1089 only the title goes. Selecting another page must not bring it back, which shows
        // that the page rule and the width rule are applied together.
        w.selectPage(5);
        QVERIFY(selector->isVisible());
        QVERIFY(!title->isVisible());
    }

    // A device id made of spaces counts as missing, so the focus goes to the same field as for an
    // empty one.
    void identityPageFocusesTheMissingField_data()
    {
        QTest::addColumn<QString>("deviceId");
        QTest::addColumn<QString>("focused");
        QTest::newRow("no device id yet") << ""
                                          << "barcodeDeviceId";
        QTest::newRow("blank device id") << "  "
                                         << "barcodeDeviceId";
        QTest::newRow("device id entered") << "D-17"
                                           << "barcodeSerial";
    }
    void identityPageFocusesTheMissingField()
    {
        QFETCH(QString, deviceId);
        QFETCH(QString, focused);
        MainWindow& w = shown();
        // The identity has to be set before page 0 is selected, because the focused field depends
        // on it.
        Access::identity(w).deviceId = deviceId;
        w.selectPage(0);
        // The focus may be set only after events have run, hence the retry. Asking the window for
        // its focusWidget() works even when the window is not the active one on the desktop.
        QTRY_VERIFY(w.focusWidget() && w.focusWidget()->objectName() == focused);
    }

    void pagesConnectBeforeTheWindow()
    {
        // A slot connected where the factories connect sees the state before
        // the window has rendered it.
        QString seenByPage;
        // The probe must be set before build(), since it is called while the window is being
        // constructed. Slots of one signal run in the order they were connected, so this lambda
        // reads the label before the window's own slot changes it.
        Access::setPageProbe([&seenByPage](MainWindow& w) {
            QObject::connect(&Access::service(w), &AsyncDeviceService::stateChanged, Access::pages(w),
                             [&seenByPage, &w] { seenByPage = Access::connectionStatusLabel(w)->text(); });
        });
        MainWindow& w = build();
        const QString before = Access::connectionStatusLabel(w)->text();
        Access::service(w).connectionState = 3;
        // The signal is delivered synchronously, so both slots have finished when emit returns.
        // Had the window connected first, seenByPage would already hold the failure text instead
        // of the earlier one.
        emit Access::service(w).stateChanged();
        QCOMPARE(seenByPage, before);
        QCOMPARE(Access::connectionStatusLabel(w)->text(), i18n::text("● 通信失败") + "\n" + i18n::text("模拟驱动器"));
    }

    // The rows come in pairs on both sides of a limit. Width 1090 brings the titles, 1200 the
    // identity, 1390 the badge and the wider identity minimum, and 1510 the low status bar; height
    // 850 brings the tall logo.
    void widthAndHeightThresholds_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("deviceTitle");
        QTest::addColumn<bool>("identity");
        QTest::addColumn<int>("identityMinimum");
        QTest::addColumn<bool>("badge");
        QTest::addColumn<int>("statusBarHeight");
        QTest::addColumn<QSize>("logo");
        QTest::newRow("1089 wide") << QSize(1089, 900) << false << false << 155 << false << 68 << QSize(160, 76);
        QTest::newRow("1090 wide") << QSize(1090, 900) << true << false << 155 << false << 68 << QSize(160, 76);
        QTest::newRow("1199 wide") << QSize(1199, 900) << true << false << 155 << false << 68 << QSize(160, 76);
        QTest::newRow("1200 wide") << QSize(1200, 900) << true << true << 155 << false << 68 << QSize(160, 76);
        QTest::newRow("1389 wide") << QSize(1389, 900) << true << true << 155 << false << 68 << QSize(160, 76);
        QTest::newRow("1390 wide") << QSize(1390, 900) << true << true << 300 << true << 68 << QSize(160, 76);
        QTest::newRow("1509 wide") << QSize(1509, 900) << true << true << 300 << true << 68 << QSize(160, 76);
        QTest::newRow("1510 wide") << QSize(1510, 900) << true << true << 300 << true << 42 << QSize(160, 76);
        QTest::newRow("849 high") << QSize(1366, 849) << true << true << 155 << false << 68 << QSize(160, 48);
        QTest::newRow("850 high") << QSize(1366, 850) << true << true << 155 << false << 68 << QSize(160, 76);
    }
    void widthAndHeightThresholds()
    {
        QFETCH(QSize, size);
        QFETCH(bool, deviceTitle);
        QFETCH(bool, identity);
        QFETCH(int, identityMinimum);
        QFETCH(bool, badge);
        QFETCH(int, statusBarHeight);
        QFETCH(QSize, logo);
        // The starting size differs from every row's, so each row goes through a real resize.
        MainWindow& w = shown({1300, 800});
        QVERIFY(resizeTo(w, size));
        QCOMPARE(named("activeDeviceTitle")->isVisible(), deviceTitle);
        QCOMPARE(named("motionRateTitle")->isVisible(), deviceTitle);
        QCOMPARE(named("connectionIdentity")->isVisible(), identity);
        QCOMPARE(named("connectionIdentity")->minimumWidth(), identityMinimum);
        QCOMPARE(named("readyBadge")->isVisible(), badge);
        QCOMPARE(w.statusBar()->height(), statusBarHeight);
        // The low status bar of 42 has its metrics side by side; the high one of 68 stacks them.
        // The cast relies on the layout being a QBoxLayout.
        auto* metrics = named("statusMetrics");
        QCOMPARE(static_cast<QBoxLayout*>(metrics->layout())->direction(),
                 statusBarHeight == 42 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        QCOMPARE(named("brandingLogo")->size(), logo);
        // The operation label goes below 1070 only; every row here is wider.
        QVERIFY(Access::operationLabel(w)->isVisibleTo(&w));
    }

    // The limit is 1070: at 1069 the label is hidden, and one pixel more brings it back.
    void narrowWindowHidesTheOperation()
    {
        MainWindow& w = shown();
        QVERIFY(resizeTo(w, {1069, 820}));
        QVERIFY(!Access::operationLabel(w)->isVisibleTo(&w));
        QVERIFY(resizeTo(w, {1070, 820}));
        QVERIFY(Access::operationLabel(w)->isVisibleTo(&w));
    }

    void collapsedSidebarIsRestored()
    {
        // Has to be stored before the window is built, because the test expects it to open already
        // collapsed.
        QSettings().setValue("ui/sidebarCollapsed", true);
        MainWindow& w = shown();
        auto* sidebar = named("sidebar");
        auto* toggle = named<QPushButton>("sidebarToggle");
        QCOMPARE(sidebar->width(), 68);
        QCOMPARE(toggle->text(), QStringLiteral("›"));
        QCOMPARE(toggle->toolTip(), i18n::text("展开侧栏"));
        for (int i = 0; i < 12; ++i) {
            QPushButton* button = Access::navButtons(w).at(i);
            // Collapsed buttons show only the page number, counted from 1 and padded to two
            // digits: index 0 gives "01" and index 11 gives "12".
            QCOMPARE(button->text(), QStringLiteral("%1").arg(i + 1, 2, 10, QLatin1Char('0')));
            QVERIFY(button->property("compact").toBool());
        }
        QVERIFY(!named("sidebarThemeSelector")->isVisible());
        QVERIFY(!named("parametersButton")->isVisible());
        QVERIFY(!named("brandingLogo")->isVisible());

        toggle->click();
        // The width may change only after events have run, so it is retried. The index 3 button
        // then shows its number "04" again with the title behind it.
        QTRY_COMPARE(sidebar->width(), 220);
        QCOMPARE(toggle->text(), QStringLiteral("‹"));
        QCOMPARE(Access::navButtons(w).at(3)->text(), QStringLiteral("04    ") + i18n::text("系统配置"));
        QVERIFY(named("parametersButton")->isVisible());
        // The click also has to write the new state back, or the next start would open collapsed
        // again.
        QCOMPARE(QSettings().value("ui/sidebarCollapsed").toBool(), false);
    }

    void buildShowDestroyLeavesNoWindow()
    {
        const QWidgetList before = QApplication::topLevelWidgets();
        // Forty rounds with round % 12 open each page at least three times, so a top-level widget
        // left behind by any single page shows up.
        for (int round = 0; round < 40; ++round) {
            {
                MainWindow w(test::TestEnvironment::instance()->recordsDirectory(), TransportKind::Simulated);
                w.show();
                w.selectPage(round % 12);
                QCoreApplication::processEvents();
            }
            // processEvents() alone may leave deleteLater() requests waiting, and widgets about to
            // go would then be counted as leftovers.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
        const QWidgetList after = QApplication::topLevelWidgets();
        // Compares by pointer with the list taken before the first round, so widgets that existed
        // earlier are allowed. A leftover is reported with its class and objectName.
        for (QWidget* widget : after)
            QVERIFY2(before.contains(widget),
                     qPrintable(widget->metaObject()->className() + QStringLiteral(" ") + widget->objectName()));
    }

    void dialogsCloseBeforeTheFront()
    {
        MainWindow& w = shown();
        // The dialog is a child of the window. Left to the QObject base destructor, it would be
        // deleted after the window's own members, and its last handler would find the service and
        // the registry gone. The window therefore has to end its dialogs first.
        auto* dialog = new QDialog(&w);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
        // A QPointer turns null once its object is destroyed, so the handler can tell whether the
        // service still exists.
        QPointer<AsyncDeviceService> front(&Access::service(w));
        bool frontAliveAtDialogEnd = false;
        bool registryReachable = false;
        connect(dialog, &QObject::destroyed, this, [&] {
            frontAliveAtDialogEnd = !front.isNull();
            // What a dialog's last handler typically does.
            registryReachable = !Access::registry(w).motors.isEmpty();
        });
        // A single shot still pending when the window goes.
        w.selectPage(0);
        window.reset();
        QVERIFY(frontAliveAtDialogEnd);
        QVERIFY(registryReachable);
        // Gives a single shot that outlived the window the chance to fire here, inside the test.
        QCoreApplication::processEvents();
    }

    void lookAt1366x820()
    {
        // Every label and button of the window shows its whole text, in the
        // program's own fonts and theme.
        installFontSubstitutions();
        applySavedTheme();
        MainWindow& w = shown({1366, 820});
        QCoreApplication::processEvents();
        const QImage image = w.grab().toImage();
        QVERIFY(!image.isNull());
        // The picture is saved only when the variable names a folder, with one file for each
        // language row.
        if (const QString dir = qEnvironmentVariable("BRACKWELL_GRAB_DIR"); !dir.isEmpty()) {
            QFETCH_GLOBAL(QString, language);
            image.save(dir + QStringLiteral("/window-%1.png").arg(language));
        }
        for (QLabel* label : w.findChildren<QLabel*>()) {
            // Wrapped labels and those with an Ignored policy may be narrower than their text, so
            // they are left out. Of a text with several lines only the first is measured.
            if (!label->isVisible() || label->text().isEmpty() || label->wordWrap()
                || label->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored)
                continue;
            const int needed = label->fontMetrics().horizontalAdvance(label->text().section('\n', 0, 0));
            QVERIFY2(needed <= label->contentsRect().width(), qPrintable(label->text()));
        }
        for (QPushButton* button : w.findChildren<QPushButton*>()) {
            if (!button->isVisible() || button->text().isEmpty())
                continue;
            // What the button draws: "&&" shows as "&", a single "&" marks a shortcut.
            QString shown = button->text();
            // "&&" is parked as a control character so that removing the single marks does not
            // take it too: "A && B" becomes "A & B", and "&Save" becomes "Save".
            shown.replace(QStringLiteral("&&"), QStringLiteral("\x01"))
                .remove(QLatin1Char('&'))
                .replace(QChar(1), QLatin1Char('&'));
            const int needed = button->fontMetrics().horizontalAdvance(shown);
            QVERIFY2(needed <= button->width(), qPrintable(button->text()));
        }
    }
};

BRACKWELL_UI_TEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
