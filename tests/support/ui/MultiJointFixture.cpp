/*
 * Hosts the multi-joint page in a widget stack and lets a test drive it from both sides. The
 * constructor hooks the page's questions, clock and outgoing requests to members of the fixture,
 * then builds the front and the page, and the destructor undoes this in reverse. Reports arrive
 * through the front's multiUpdate signal, which report() can also emit by hand, and land in
 * lastReport. scan() and waitForEnabled() poll that copy while the event loop runs, so they see
 * only what has been delivered.
 */
#include "tests/support/ui/MultiJointFixture.h"

#include "tests/support/ui/FireTimer.h"
#include "ui/Prompts.h"
#include "ui/pages/MultiJointHooks.h"
#include "ui/pages/MultiJointPage.h"

#include <QCheckBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest/QtTest>

namespace fenmoor::test {

namespace {
constexpr int generousMs = 15000;  // the machine is shared and loaded
}

MultiJointFixture::MultiJointFixture(Front kind)
{
    namespace mj = ui::multijoint;
    // The hook captures this, so it must be cleared before the fixture goes. answer is read after
    // whileAsking has run, so the callback can still change the reply.
    ui::prompts::setQuestion([this](QWidget*, const QString& title, const QString& text, QMessageBox::StandardButton) {
        questions.append({title, text});
        if (whileAsking)
            whileAsking();
        return answer;
    });
    mj::setClock([this] { return clockMs; });
    mj::setRequestObserver([this](MultiAction action, const QList<int>& nodes, const QList<Motion>& motions, int rateHz,
                                  const QList<PositionFollow>& follows) {
        requests.append({action, nodes, motions, rateHz, follows});
    });

    if (kind == Front::Bus) {
        adapter = std::make_unique<FakeAdapter>();
        adapter->setResponder(bus.responder());
        m_adapterThread.start();
        // From here on the adapter's events run in its own thread, so the responder is installed
        // beforehand, while the adapter still belongs to this one.
        adapter->moveToThread(&m_adapterThread);
        front = std::make_unique<AsyncDeviceService>(TransportKind::Udp);
    } else {
        front = std::make_unique<AsyncDeviceService>(TransportKind::Simulated);
    }
    QSignalSpy firstSnapshot(front.get(), &AsyncDeviceService::stateChanged);
    firstSnapshot.wait(generousMs);
    // With the front as context object, the connection ends when the front is destroyed.
    QObject::connect(front.get(), &AsyncDeviceService::multiUpdate, front.get(),
                     [this](const MultiReport& r) { lastReport = r; });

    ui::PageContext context;
    context.service = front.get();
    host = std::make_unique<QStackedWidget>();
    page = ui::createMultiJointPage(context);
    otherPage = new QWidget;
    // The stack takes ownership of both widgets; page and otherPage are plain pointers that dangle
    // once host is reset.
    host->addWidget(page);
    host->addWidget(otherPage);
}

MultiJointFixture::~MultiJointFixture()
{
    // The page goes before the front it was given, and the front before the adapter it talks to.
    host.reset();
    front.reset();
    if (adapter) {
        QThread* const home = QThread::currentThread();
        // An object can only be pushed to another thread from the one it lives in, so the move
        // runs inside the adapter thread. The blocking call guarantees it is done before that
        // thread is told to quit, and the adapter is then deleted on this thread.
        QMetaObject::invokeMethod(
            adapter.get(), [&] { adapter->moveToThread(home); }, Qt::BlockingQueuedConnection);
        m_adapterThread.quit();
        m_adapterThread.wait();
        adapter.reset();
    }
    namespace mj = ui::multijoint;
    ui::prompts::setQuestion({});
    mj::setClock({});
    mj::setRequestObserver({});
}

void MultiJointFixture::publish(int connectionState, int bitrate, DeviceOperation operation)
{
    front->connectionState = connectionState;
    front->session.bitrate = bitrate;
    front->operation = operation;
    front->powerState = 0;
    front->enabled = false;
    front->motionActive = false;
    emit front->stateChanged();
}

void MultiJointFixture::report(const MultiReport& r) { emit front->multiUpdate(r); }

JointSample MultiJointFixture::joint(int node)
{
    JointSample sample;
    sample.node = node;
    sample.controlMode = 0;
    sample.jointState = 0;
    sample.statusWordValid = true;
    sample.statusWord = 0;
    return sample;
}

MultiReport MultiJointFixture::reportOf(const QList<JointSample>& joints, bool active, const QString& text)
{
    MultiReport r;
    r.joints = joints;
    r.active = active;
    r.text = text;
    return r;
}

bool MultiJointFixture::connect(int bitrate)
{
    // Only the Bus front creates an adapter, so on a Published front this returns false at once.
    if (!adapter || !adapter->isBound())
        return false;
    front->connectSession(adapter->session(0, 1, bitrate));
    return QTest::qWaitFor([this] { return front->connectionState == 2; }, generousMs);
}

bool MultiJointFixture::scan()
{
    auto* button = find<QPushButton>("multiScan");
    if (!button || !button->isEnabled())
        return false;
    button->click();
    const int expected = int(bus.nodes().size());
    // The report and the page are checked separately: with three nodes on the bus, lastReport must
    // list three joints and the page must also have built three cards.
    return QTest::qWaitFor(
        [&] { return !lastReport.scanning && lastReport.joints.size() == expected && cardCount() == expected; },
        generousMs);
}

bool MultiJointFixture::waitForEnabled(const QList<int>& nodes, bool enabled)
{
    // A joint still awaiting a reply does not count, nor does one absent from the report. For
    // nodes {1, 2}, both must match; an empty list succeeds immediately.
    return QTest::qWaitFor(
        [&] {
            int matching = 0;
            for (const JointSample& j : std::as_const(lastReport.joints)) {
                if (nodes.contains(j.node) && j.enabled == enabled && !j.awaitingReply)
                    ++matching;
            }
            return matching == nodes.size();
        },
        generousMs);
}

void MultiJointFixture::show(int width, int height)
{
    host->resize(width, height);
    host->setCurrentWidget(page);
    host->show();
    QVERIFY(QTest::qWaitForWindowExposed(host.get()));
}

void MultiJointFixture::showOtherPage() { host->setCurrentWidget(otherPage); }

void MultiJointFixture::showPage() { host->setCurrentWidget(page); }

bool MultiJointFixture::fire(const char* timerName) { return fireTimer(page, QString::fromLatin1(timerName)); }

int MultiJointFixture::cardCount() const
{
    // The anchors matter because findChildren accepts partial matches: pickJ3 counts, while a
    // longer name that merely contains it does not.
    return int(page->findChildren<QCheckBox*>(QRegularExpression(QStringLiteral("^pickJ\\d+$"))).size());
}

int MultiJointFixture::requestCount(MultiAction action) const { return int(requestsOf(action).size()); }

QList<MultiJointFixture::Request> MultiJointFixture::requestsOf(MultiAction action) const
{
    QList<Request> matching;
    for (const Request& r : requests) {
        if (r.action == action)
            matching.append(r);
    }
    return matching;
}

}  // namespace fenmoor::test
