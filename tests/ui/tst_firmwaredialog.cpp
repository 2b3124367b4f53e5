#include "tests/support/ui/MainWindowTestAccess.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "ui/Localization.h"
#include "ui/MainWindowShared.h"

#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QSettings>
#include <QSpinBox>

#include <memory>

using namespace fenmoor;
using namespace fenmoor::ui;
using Access = MainWindowTestAccess;

namespace {

struct Published {
    int connectionState = 2;
    bool enabled = false;
    int powerState = 0;
    int operation = 0;
};

}  // namespace

Q_DECLARE_METATYPE(Published)

// The firmware-upgrade dialog: one instance that keeps its state, a start
// button that follows the front, and the transfer options in both modes.
class FirmwareDialogTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MainWindow> window;
    QStringList fileAnswers;
    int fileQuestions = 0;

    MainWindow& build()
    {
        window = Access::create();
        MainWindow::Desktop desktop = window->desktop();
        desktop.openFile = [this](QWidget*, const QString&, const QString&) {
            ++fileQuestions;
            return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
        };
        window->setDesktop(desktop);
        return *window;
    }
    QDialog* open()
    {
        Access::firmwareDialog(*window);
        return window->findChild<QDialog*>("firmwareUpdateDialog");
    }
    void publish(const Published& p)
    {
        AsyncDeviceService& front = Access::service(*window);
        front.connectionState = p.connectionState;
        front.enabled = p.enabled;
        front.powerState = p.powerState;
        front.operation = DeviceOperation(p.operation);
        emit front.stateChanged();
    }
    static QPushButton* button(QDialog* dialog, const char* text) { return test::translatedButton(dialog, text); }
    static QLabel* status(QDialog* dialog) { return dialog->findChildren<QLabel*>("muted").last(); }
    static QLabel* description(QDialog* dialog) { return dialog->findChildren<QLabel*>("muted").first(); }

private slots:
    void initTestCase_data() { fenmoor::test::addLanguageRows(); }
    void init()
    {
        fenmoor::test::startWithClearedSettings();
        fileAnswers.clear();
        fileQuestions = 0;
    }
    void cleanup() { window.reset(); }

    void theDialog()
    {
        build();
        QDialog* dialog = open();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), i18n::text("固件升级"));
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(dialog->minimumWidth(), 550);
        QVERIFY(!dialog->testAttribute(Qt::WA_DeleteOnClose));
        auto* mode = dialog->findChild<QComboBox*>("firmwareTransferMode");
        QCOMPARE(mode->count(), 2);
        QCOMPARE(mode->itemData(0).toInt(), 0);
        QCOMPARE(mode->itemData(1).toInt(), 1);
        QCOMPARE(mode->itemText(1), i18n::text("慢速可靠（逐帧应答）"));
        auto* interval = dialog->findChild<QSpinBox*>("firmwareFrameInterval");
        auto* timeout = dialog->findChild<QSpinBox*>("firmwareAckTimeout");
        auto* restarts = dialog->findChild<QSpinBox*>("firmwareImageRestarts");
        QCOMPARE((QList<int>{interval->minimum(), interval->maximum(), interval->value()}), (QList<int>{0, 2000, 20}));
        QCOMPARE((QList<int>{timeout->minimum(), timeout->maximum(), timeout->value()}),
                 (QList<int>{100, 30000, 1000}));
        QCOMPARE((QList<int>{restarts->minimum(), restarts->maximum(), restarts->value()}), (QList<int>{0, 5, 2}));
        QCOMPARE(interval->suffix(), QStringLiteral(" ms"));
        QCOMPARE(status(dialog)->text(), i18n::text("等待选择固件"));
        QVERIFY(dialog->findChild<QLineEdit*>()->isReadOnly());
        QCOMPARE(dialog->findChild<QLineEdit*>()->placeholderText(), i18n::text("选择 .bin 文件"));
        QCOMPARE(dialog->findChild<QProgressBar*>()->value(), 0);
        QVERIFY(!button(dialog, "开始升级")->isEnabled());
    }

    void reopeningKeepsFileAndProgress()
    {
        MainWindow& w = build();
        QPointer<QDialog> dialog = open();
        fileAnswers.append(QStringLiteral("/tmp/images/joint.bin"));
        button(dialog, "选择固件")->click();
        QCOMPARE(dialog->findChild<QLineEdit*>()->text(), QDir::toNativeSeparators("/tmp/images/joint.bin"));
        QCOMPARE(status(dialog)->text(), i18n::text("固件已选择，等待开始"));
        emit Access::service(w).firmwareProgress(37);
        emit Access::service(w).firmwareStatusChanged(QStringLiteral("固件升级失败 · 固件文件为空"));

        dialog->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(dialog);
        QVERIFY(!dialog->isVisible());
        // While hidden it still follows the front.
        emit Access::service(w).firmwareProgress(42);
        QCOMPARE(open(), dialog.data());
        QVERIFY(dialog->isVisible());
        QCOMPARE(w.findChildren<QDialog*>("firmwareUpdateDialog").size(), 1);
        QCOMPARE(dialog->findChild<QLineEdit*>()->text(), QDir::toNativeSeparators("/tmp/images/joint.bin"));
        QCOMPARE(dialog->findChild<QProgressBar*>()->value(), 42);
        QCOMPARE(status(dialog)->text(), i18n::text("固件升级失败 · 固件文件为空"));
    }

    void aCancelledChoiceChangesNothing()
    {
        MainWindow& w = build();
        QDialog* dialog = open();
        fileAnswers.append(QStringLiteral("/tmp/a.bin"));
        button(dialog, "选择固件")->click();
        emit Access::service(w).firmwareProgress(60);
        button(dialog, "选择固件")->click();  // cancelled
        QCOMPARE(fileQuestions, 2);
        QCOMPARE(dialog->findChild<QLineEdit*>()->text(), QDir::toNativeSeparators("/tmp/a.bin"));
        QCOMPARE(dialog->findChild<QProgressBar*>()->value(), 60);
        // A new file starts from zero.
        fileAnswers.append(QStringLiteral("/tmp/b.bin"));
        button(dialog, "选择固件")->click();
        QCOMPARE(dialog->findChild<QProgressBar*>()->value(), 0);
    }

    void startFollowsTheFront_data()
    {
        QTest::addColumn<bool>("file");
        QTest::addColumn<Published>("state");
        QTest::addColumn<bool>("startEnabled");
        QTest::addColumn<bool>("settingsEnabled");
        QTest::newRow("ready") << true << Published{} << true << true;
        QTest::newRow("no file") << false << Published{} << false << true;
        QTest::newRow("disconnected") << true << Published{0, false, 0, 0} << false << true;
        QTest::newRow("connecting") << true << Published{1, false, 0, 0} << false << true;
        QTest::newRow("recovering") << true << Published{4, false, 0, 0} << false << true;
        QTest::newRow("motor enabled") << true << Published{2, true, 0, 0} << false << true;
        QTest::newRow("enable pending") << true << Published{2, false, 1, 0} << false << true;
        QTest::newRow("disable pending") << true << Published{2, false, 2, 0} << false << true;
        QTest::newRow("disable unconfirmed") << true << Published{2, false, 3, 0} << false << true;
        QTest::newRow("calibrating") << true << Published{2, false, 0, 1} << false << true;
        QTest::newRow("multi-joint task") << true << Published{2, false, 0, 5} << false << true;
        QTest::newRow("upgrade running") << true << Published{2, false, 0, 4} << false << false;
    }
    void startFollowsTheFront()
    {
        QFETCH(bool, file);
        QFETCH(Published, state);
        QFETCH(bool, startEnabled);
        QFETCH(bool, settingsEnabled);
        build();
        QDialog* dialog = open();
        if (file) {
            fileAnswers.append(QStringLiteral("/tmp/joint.bin"));
            button(dialog, "选择固件")->click();
        }
        publish(state);
        QCOMPARE(button(dialog, "开始升级")->isEnabled(), startEnabled);
        QCOMPARE(button(dialog, "选择固件")->isEnabled(), settingsEnabled);
        QCOMPARE(dialog->findChild<QComboBox*>("firmwareTransferMode")->isEnabled(), settingsEnabled);
        QCOMPARE(dialog->findChild<QSpinBox*>("firmwareAckTimeout")->isEnabled(), settingsEnabled);
        // Back to ready, everything opens again.
        publish(Published{});
        QCOMPARE(button(dialog, "开始升级")->isEnabled(), file);
        QVERIFY(button(dialog, "选择固件")->isEnabled());
    }

    void modeShowsTheSlowSettingsAndPassesThemAlways()
    {
        build();
        QDialog* dialog = open();
        dialog->findChild<QSpinBox*>("firmwareFrameInterval")->setValue(55);
        dialog->findChild<QSpinBox*>("firmwareAckTimeout")->setValue(4000);
        dialog->findChild<QSpinBox*>("firmwareImageRestarts")->setValue(4);
        auto* mode = dialog->findChild<QComboBox*>("firmwareTransferMode");
        auto* slow = dialog->findChild<QSpinBox*>("firmwareAckTimeout");

        QVERIFY(!slow->isVisibleTo(dialog));
        QCOMPARE(description(dialog)->text(), i18n::text("每 2 ms 连续发送一个 8 字节块，传输结束后校验整包。"));
        FirmwareUpdateOptions fast = detail::firmwareOptions(dialog);
        QCOMPARE((QList<int>{fast.mode, fast.frameDelayMs, fast.ackTimeoutMs, fast.retries}),
                 (QList<int>{0, 55, 4000, 4}));

        mode->setCurrentIndex(1);
        QVERIFY(slow->isVisibleTo(dialog));
        QCOMPARE(description(dialog)->text(),
                 i18n::text("每个 8 字节块收到写入应答后才继续。应答超时将重新擦除备份区，从首帧重传。"));
        FirmwareUpdateOptions reliable = detail::firmwareOptions(dialog);
        QCOMPARE((QList<int>{reliable.mode, reliable.frameDelayMs, reliable.ackTimeoutMs, reliable.retries}),
                 (QList<int>{1, 55, 4000, 4}));

        mode->setCurrentIndex(0);
        QVERIFY(!slow->isVisibleTo(dialog));
    }

    void startGoesToTheFrontAndItsAnswerShows()
    {
        MainWindow& w = build();
        QDialog* dialog = open();
        fileAnswers.append(QStringLiteral("/tmp/joint.bin"));
        button(dialog, "选择固件")->click();
        emit Access::service(w).firmwareProgress(80);
        // The window believes the joint ready; the device service, not
        // connected, refuses and says why.
        publish(Published{});
        button(dialog, "开始升级")->click();
        QCOMPARE(dialog->findChild<QProgressBar*>()->value(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(status(dialog)->text(), i18n::text("固件升级需要已连接、已失能且无其他任务"), 10000);
    }
};

BRACKWELL_UI_TEST_MAIN(FirmwareDialogTest)
#include "tst_firmwaredialog.moc"
