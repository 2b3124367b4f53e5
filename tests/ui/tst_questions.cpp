// Questions answered with the real message box while the link drops. The
// question runs a nested event loop in which the page that asked may be
// swapped out and deleted; the box must outlive it, the answer must not reach
// the joint, and nothing may touch what is gone (the sanitizer pass runs this).

#include "tests/support/ui/MainWindowTestAccess.h"
#include "tests/support/ui/MultiJointFixture.h"
#include "tests/support/ui/SystemConfigFixture.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "ui/Prompts.h"
#include "ui/pages/SystemConfigPage.h"
#include "ui/pages/SystemConfigViews.h"

#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>

#include <memory>

using namespace fenmoor;
using namespace fenmoor::test;
using fenmoor::ui::prompts::ask;

namespace {

const QString password = QStringLiteral("pw");

// What happened to the one question a step opened.
struct Answered {
    bool asked = false;        // a message box was open
    bool answered = false;     // after the drop it was still there, and was answered
    QWidget* owner = nullptr;  // the box's parent
};

// Runs `open`, which must block in a question. Inside it: `drop` runs, then,
// once `settled` holds, the box is answered with `button` (No when it never
// settles).
Answered answerAfter(const std::function<void()>& open, std::function<void()> drop, std::function<bool()> settled,
                     QMessageBox::StandardButton button = QMessageBox::Yes)
{
    auto result = std::make_shared<Answered>();
    auto finished = std::make_shared<bool>(false);
    QTimer::singleShot(0, qApp, [=] {
        QPointer<QMessageBox> box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (*finished || !box)
            return;
        result->asked = true;
        result->owner = box->parentWidget();
        drop();
        auto* poll = new QTimer(qApp);
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        QObject::connect(poll, &QTimer::timeout, qApp, [=] {
            const bool done = settled();
            if (!done && clock->elapsed() < generous)
                return;
            poll->stop();
            poll->deleteLater();
            if (!box)
                return;  // it went with the page
            result->answered = done;
            box->button(done ? button : QMessageBox::No)->click();
        });
        poll->start(10);
    });
    open();
    *finished = true;
    return *result;
}

// Every request posted before this has reached the device thread and its
// answer, if any, the front.
void drain(AsyncDeviceService& front)
{
    QSemaphore done;
    onDevice(front, [&done](DeviceService*) { done.release(); });
    QVERIFY(done.tryAcquire(1, generous));
    QTest::qWait(50);
}

QString digestOf(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

}  // namespace

class QuestionsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<AsyncDeviceService> front;
    std::unique_ptr<QWidget> view;

    QStackedWidget* stack() { return view->findChild<QStackedWidget*>(); }

    // The system-configuration page on a connected simulated joint, in the
    // administrator view after a full read.
    void openAdministrator()
    {
        QSettings().setValue("ui/adminPasswordSha256", digestOf(password));
        QVERIFY(connectFront(*front, loopbackJoint(1)));
        ui::PageContext context;
        context.service = front.get();
        view.reset(ui::createSystemConfigPage(context));
        view->show();
        ScriptedPassword typed(password);
        child<QComboBox>(view.get(), "configRole")->setCurrentIndex(1);
        QVERIFY(stack()->currentWidget()->objectName() == QLatin1String("adminConfigPage"));
        QVERIFY(clickEnabled(view.get(), "systemReadAll"));
        QTRY_COMPARE_WITH_TIMEOUT(labelText(view.get(), "systemConfigStatus"), QStringLiteral("已读取 39 项配置"),
                                  generous);
    }

    // Clicks `button` of the view, which asks; inside the question the link
    // drops, and once `settled` holds the question is answered Yes. Nothing
    // may reach the device service.
    void dropTheLinkThenYes(const QString& button, std::function<bool()> settled, Answered* answered = nullptr)
    {
        QSignalSpy finished(front.get(), &AsyncDeviceService::systemConfigFinished);
        const Answered seen = answerAfter([&] { QVERIFY(clickEnabled(view.get(), button)); },
                                          [&] { front->disconnectDevice(); }, std::move(settled));
        if (answered)
            *answered = seen;
        QVERIFY(seen.asked);
        QVERIFY(seen.answered);
        drain(*front);
        QCOMPARE(finished.size(), 0);  // nothing was posted
    }

private slots:
    void init()
    {
        ui::prompts::setQuestion({});
        front = std::make_unique<AsyncDeviceService>(TransportKind::Simulated);
    }
    void cleanup()
    {
        view.reset();
        front.reset();
        QSettings().remove("ui/adminPasswordSha256");
    }

    // The box belongs to the asker's window, and the answer is No once the
    // asker is gone, whatever was pressed.
    void askOutlivesItsAsker_data()
    {
        QTest::addColumn<int>("fate");  // 0 stays, 1 deleted, 2 deleted later, 3 its window deleted
        QTest::addColumn<int>("expected");
        QTest::newRow("asker stays") << 0 << int(QMessageBox::Yes);
        QTest::newRow("asker deleted") << 1 << int(QMessageBox::No);
        QTest::newRow("asker deleted later") << 2 << int(QMessageBox::No);
        QTest::newRow("its window deleted") << 3 << int(QMessageBox::No);
    }
    void askOutlivesItsAsker()
    {
        QFETCH(int, fate);
        QFETCH(int, expected);
        QPointer<QWidget> window = new QWidget;
        QPointer<QWidget> asker = new QWidget(window);
        window->show();
        QMessageBox::StandardButton answer = QMessageBox::NoButton;
        const Answered seen =
            answerAfter([&] { answer = ask(asker, QStringLiteral("问题"), QStringLiteral("继续？")); },
                        [&] {
                            if (fate == 1)
                                delete asker.data();
                            else if (fate == 2)
                                asker->deleteLater();
                            else if (fate == 3)
                                delete window.data();
                        },
                        [&] { return fate == 0 || (fate == 3 ? !window : !asker); });
        QVERIFY(seen.asked);
        QCOMPARE(seen.owner == window.data(), fate != 3);
        QCOMPARE(seen.answered, fate != 3);  // a deleted window takes its box along
        QCOMPARE(int(answer), expected);
        if (window) {
            QVERIFY(window->findChildren<QMessageBox*>().isEmpty());
            delete window.data();
        }
    }

    // The administrator view's three questions: the link drops while each is
    // open, the page goes back to the debugger view and deletes the asking
    // view inside the question; Yes then writes nothing.
    void administratorQuestionsAfterALinkDrop_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("edit");  // the row edited first, if any
        QTest::addColumn<double>("value");
        QTest::newRow("link write (71)") << "systemWriteChanged"
                                         << "systemEdit_71" << 3.0;
        QTest::newRow("restore defaults") << "systemDefaults"
                                          << "" << 0.0;
        QTest::newRow("re-read over an edit") << "systemReadAll"
                                              << "systemEdit_59" << 100.0;
    }
    void administratorQuestionsAfterALinkDrop()
    {
        QFETCH(QString, button);
        QFETCH(QString, edit);
        QFETCH(double, value);
        openAdministrator();
        if (!edit.isEmpty())
            typeValue(view.get(), edit, value);
        QPointer<QWidget> asking = stack()->currentWidget();
        Answered seen;
        dropTheLinkThenYes(
            button, [&] { return !asking && front->connectionState != 2; }, &seen);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(seen.owner, view.get());
        QVERIFY(view->findChild<QWidget*>("v3Tabs"));
    }

    // The debugger view stays through a link drop; after Yes its re-read and
    // node-id write still find the link gone and send nothing.
    void debuggerQuestionsAfterALinkDrop_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<double>("value");
        QTest::newRow("node-id write") << "v3Write_8"
                                       << "v3Edit_8" << 2.0;
        QTest::newRow("re-read over an edit") << "v3ReadAll"
                                              << "v3Edit_10" << 12.0;
    }
    void debuggerQuestionsAfterALinkDrop()
    {
        QFETCH(QString, button);
        QFETCH(QString, edit);
        QFETCH(double, value);
        QVERIFY(connectFront(*front, loopbackJoint(1)));
        ui::PageContext context;
        context.service = front.get();
        view.reset(ui::createV3Page(context));
        view->show();
        QVERIFY(clickEnabled(view.get(), "v3ReadAll"));
        QTRY_COMPARE_WITH_TIMEOUT(labelText(view.get(), "v3Status"), QStringLiteral("已读取全部 9 项 V3 配置"),
                                  generous);
        typeValue(view.get(), edit, value);
        dropTheLinkThenYes(button, [&] { return front->connectionState != 2; });
    }

    // Leaving a dirty administrator view asks; the link drops meanwhile and
    // the page shows a fresh debugger view. Yes keeps that one.
    void roleSwitchAfterALinkDrop()
    {
        openAdministrator();
        typeValue(view.get(), "systemEdit_59", 100);
        QPointer<QWidget> asking = stack()->currentWidget();
        QPointer<QWidget> afterDrop;
        const Answered seen = answerAfter([&] { child<QComboBox>(view.get(), "configRole")->setCurrentIndex(0); },
                                          [&] { front->disconnectDevice(); },
                                          [&] {
                                              afterDrop = stack()->currentWidget();
                                              return !asking && afterDrop && afterDrop->findChild<QWidget*>("v3Tabs");
                                          });
        QVERIFY(seen.asked);
        QVERIFY(seen.answered);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(afterDrop);
        QCOMPARE(stack()->currentWidget(), afterDrop.data());
        QCOMPARE(stack()->count(), 1);
    }

    // Another joint answers by the time the question is: the view stays, and
    // Yes still sends nothing (the scripted question, on a front that only
    // publishes a connection).
    void theJointChangedDuringTheQuestion_data()
    {
        QTest::addColumn<bool>("administrator");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("edit");
        QTest::newRow("administrator: restore defaults") << true << "systemDefaults"
                                                         << "";
        QTest::newRow("administrator: re-read over an edit") << true << "systemReadAll"
                                                             << "systemEdit_23";
        QTest::newRow("debugger: re-read over an edit") << false << "v3ReadAll"
                                                        << "v3Edit_10";
    }
    void theJointChangedDuringTheQuestion()
    {
        QFETCH(bool, administrator);
        QFETCH(QString, button);
        QFETCH(QString, edit);
        drain(*front);  // the first snapshot, before the published state
        front->address = loopbackJoint(1);
        publishIdle(*front);
        ui::PageContext context;
        context.service = front.get();
        view.reset(administrator ? ui::createAdminPage(context) : ui::createV3Page(context));
        if (administrator) {
            emit front->systemConfigValue(parameterReply(23, 3, 60, 0, 100000));
        } else {
            QVERIFY(clickEnabled(view.get(), "v3ReadAll"));
            emit front->v3Values({9, 1, 10, 1000, 20, 18, 60, 85, 80}, false, 0);
            emit front->systemConfigFinished(true, QStringLiteral("已读取全部 9 项 V3 配置"));
        }
        if (!edit.isEmpty())
            typeValue(view.get(), edit, 70);
        drain(*front);
        QSignalSpy finished(front.get(), &AsyncDeviceService::systemConfigFinished);

        ScriptedQuestions questions;
        questions.answers = {QMessageBox::Yes};
        questions.onAsk = [&] { front->address.id = 2; };
        QVERIFY(clickEnabled(view.get(), button));
        QCOMPARE(questions.asked.size(), 1);
        drain(*front);
        QCOMPARE(finished.size(), 0);
    }

    // The multi-joint page's questions: the link drops while each is open,
    // the cards go; Yes sends nothing.
    void multiJointQuestionsAfterALinkDrop_data()
    {
        QTest::addColumn<int>("action");
        QTest::newRow("enable") << int(MultiAction::Enable);
        QTest::newRow("set zero") << int(MultiAction::SetZero);
    }
    void multiJointQuestionsAfterALinkDrop()
    {
        QFETCH(int, action);
        MultiJointFixture f;
        ui::prompts::setQuestion({});  // the real box, not the fixture's answers
        f.publish();
        f.show();
        f.report(MultiJointFixture::reportOf({MultiJointFixture::joint(2)}));
        const auto open = [&] {
            if (MultiAction(action) == MultiAction::Enable) {
                f.find<QCheckBox>("pickJ2")->setChecked(true);
                f.find<QPushButton>("multiEnable")->click();
            } else {
                f.find<QPushButton>("homeJ2")->click();
            }
        };
        const Answered seen = answerAfter(
            open, [&] { f.publish(0); }, [] { return true; });
        QVERIFY(seen.asked);
        QVERIFY(seen.answered);
        QCOMPARE(f.requestCount(MultiAction(action)), 0);
    }

    // The window's set-home question: the link drops while it is open; Yes
    // sends no command 6.
    void setHomeAfterALinkDrop()
    {
        std::unique_ptr<ui::MainWindow> window = ui::MainWindowTestAccess::create();
        AsyncDeviceService& windowFront = ui::MainWindowTestAccess::service(*window);
        window->show();
        windowFront.connectionState = 2;
        windowFront.enabled = true;
        windowFront.canSetHome = true;
        emit windowFront.stateChanged();
        auto* setHome = window->findChild<QPushButton*>("disableAndSetHome");
        QVERIFY(setHome && setHome->isEnabled());
        QSignalSpy messages(&windowFront, &AsyncDeviceService::message);

        const Answered seen = answerAfter([&] { setHome->click(); },
                                          [&] {
                                              windowFront.connectionState = 0;
                                              windowFront.enabled = false;
                                              windowFront.canSetHome = false;
                                              emit windowFront.stateChanged();
                                          },
                                          [] { return true; });
        QVERIFY(seen.asked);
        QVERIFY(seen.answered);
        drain(windowFront);
        for (const QList<QVariant>& arguments : std::as_const(messages))
            QVERIFY2(!arguments.value(0).toString().startsWith(QStringLiteral("设零需要")),
                     qPrintable(arguments.value(0).toString()));
    }
};

BRACKWELL_UI_TEST_MAIN(QuestionsTest)
#include "tst_questions.moc"
