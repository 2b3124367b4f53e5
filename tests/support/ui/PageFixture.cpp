/*
 * Builds one page around a simulated front and keeps everything the page's context points to alive
 * for as long as the page. The constructor waits for the front's first state signal, fills the
 * context, runs the optional setup and only then calls the factory. Tests then either write the
 * front's members through publish() or use the drive methods, which send a command and wait for
 * the front to show its result.
 */
#include "tests/support/ui/PageFixture.h"

#include "tests/support/TestEnvironment.h"
#include "tests/support/ui/UiTestEnvironment.h"
#include "ui/Localization.h"
#include "ui/PlotWidget.h"
#include "ui/Theme.h"

#include <qcustomplot.h>

#include <QApplication>

#include <QDesktopServices>
#include <QSignalSpy>
#include <QtTest/QtTest>

namespace fenmoor::test {

namespace {
// Waiting ends as soon as the condition holds, so a large limit costs time only when a test fails.
constexpr int generousMs = 10000;  // the machine is shared and loaded
}

// QDesktopServices invokes its handler by slot name through the meta-object system, which is why
// this is a QObject with Q_OBJECT and the moc output is included at the end.
class PageFixture::UrlCatcher : public QObject {
    Q_OBJECT
public:
    explicit UrlCatcher(QList<QUrl>& urls) : m_urls(urls) { }
public slots:
    void openUrl(const QUrl& url) { m_urls.append(url); }

private:
    QList<QUrl>& m_urls;
};

PageFixture::PageFixture(const Factory& factory, const Setup& setup)
{
    front = std::make_unique<AsyncDeviceService>(TransportKind::Simulated);
    QSignalSpy firstSnapshot(front.get(), &AsyncDeviceService::stateChanged);
    firstSnapshot.wait(generousMs);

    const QString records = TestEnvironment::instance() ? TestEnvironment::instance()->recordsDirectory()
                                                        : QDir::temp().filePath(QStringLiteral("records"));
    recorder = std::make_unique<RecordingService>(records);
    temperatureRecorder = std::make_unique<RecordingService>(records);

    m_urlCatcher = std::make_unique<UrlCatcher>(openedUrls);
    QDesktopServices::setUrlHandler(QStringLiteral("file"), m_urlCatcher.get(), "openUrl");

    // The factory receives the context by value, so changes to it must be made in setup at the
    // latest. The identity is passed by pointer.
    context.service = front.get();
    context.recorder = recorder.get();
    context.temperatureRecorder = temperatureRecorder.get();
    context.identity = &identity;
    context.openMotionPage = [this] { ++motionPageRequests; };
    // page is still null while setup runs, so setup must not use find() or show().
    if (setup)
        setup(*this);
    page.reset(factory(context));
}

PageFixture::~PageFixture()
{
    // The page is destroyed while the recorders and front still exist, and the URL handler is
    // unset before its target object is destroyed with the members.
    page.reset();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    recorder->stop();
    temperatureRecorder->stop();
}

void PageFixture::publish(const State& state)
{
    // All members are written before the signal, so a slot that runs directly sees the complete
    // new state.
    front->connectionState = state.connectionState;
    front->enabled = state.enabled;
    front->powerState = state.powerState;
    front->operation = state.operation;
    front->motionActive = state.motionActive;
    front->modeSwitchPending = state.modeSwitchPending;
    emit front->stateChanged();
}

bool PageFixture::connectDrive()
{
    front->connectDevice(test::loopbackJoint());
    return QTest::qWaitFor([this] { return front->connectionState == 2; }, generousMs);
}

bool PageFixture::enableDrive()
{
    front->setEnabled(true);
    return QTest::qWaitFor([this] { return front->enabled && front->powerState == 0; }, generousMs);
}

bool PageFixture::disconnectDrive()
{
    front->disconnectDevice();
    return QTest::qWaitFor([this] { return front->connectionState == 0; }, generousMs);
}

void PageFixture::show(int width, int height)
{
    page->resize(width, height);
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));
}

PageFixture::Setup connectingIf(bool connect)
{
    return [connect](PageFixture& f) {
        // A failed QVERIFY leaves only this lambda: the failure is recorded, but the fixture still
        // goes on to build its page.
        if (connect)
            QVERIFY(f.connectDrive());
    };
}

void useThemeForPictures()
{
    if (!qEnvironmentVariableIsEmpty("BRACKWELL_GRAB_DIR")) {
        qApp->setPalette(ui::themePalette(ui::savedBackground()));
        qApp->setStyleSheet(ui::styleSheet(ui::savedBackground()));
    }
}

QStringList PageFixture::clickFolderButtonOnAFile(RecordingService* recorder, const QString& file)
{
    QFile script(file);
    if (!script.open(QIODevice::WriteOnly))
        return {QStringLiteral("cannot write ") + file};
    script.write("#!/bin/sh\n");
    script.close();
    // The parameter hides the member of the same name, so either recorder can be passed. Its
    // directory now names a regular file.
    recorder->directory = file;
    QStringList messages;
    const QMetaObject::Connection connection = QObject::connect(
        recorder, &RecordingService::errorOccurred, [&messages](const QString& message) { messages << message; });
    if (QPushButton* button = buttonWithText(page.get(), ui::i18n::text(QStringLiteral("打开记录目录"))))
        QTest::mouseClick(button, Qt::LeftButton);
    // The lambda holds a reference to the local list, so the connection must end before the
    // function returns.
    QObject::disconnect(connection);
    return messages;
}

// graph must be an existing index, because QCustomPlot returns null for one out of range.
int points(const ui::PlotWidget* plot, int graph) { return plot->customPlot()->graph(graph)->data()->size(); }

QPushButton* motorToggle(QWidget* page)
{
    for (QPushButton* button : page->findChildren<QPushButton*>()) {
        // A button without this property yields an invalid QVariant, which reads as false, so the
        // search does not depend on the caption's language.
        if (button->property("motorPowerToggle").toBool())
            return button;
    }
    return nullptr;
}

}  // namespace fenmoor::test

#include "PageFixture.moc"
