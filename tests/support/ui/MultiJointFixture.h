#pragma once

#include "core/services/AsyncDeviceService.h"
#include "tests/support/FakeAdapter.h"
#include "tests/support/FakeBus.h"

#include <QList>
#include <QMessageBox>
#include <QStackedWidget>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>

namespace fenmoor::test {

// The multi-joint page in a page stack, the way the main window hosts it, on
// one of two fronts:
// - Published: a front on the simulated drive that stays disconnected behind
//   the page; a test publishes the connection with publish() and feeds
//   synthetic reports with report(). Requests the page makes are recorded but
//   reach a service that refuses them, so a test that presses buttons reads
//   `requests` without spinning the event loop.
// - Bus: a UDP front on a fake adapter (its own thread, on loopback) behind
//   which `bus` answers as several joints; configure the bus, then connect().
//
// The page's questions are answered with `answer` (recorded in `questions`,
// `whileAsking` runs inside the question first); its report-handling clock is
// `clockMs`, moved by the test. Both hooks are removed again at the end.
class MultiJointFixture {
public:
    enum class Front {
        Published,
        Bus
    };

    struct Request {
        MultiAction action = MultiAction::KeepAlive;
        QList<int> nodes;
        QList<Motion> motions;
        int rateHz = 0;
        QList<PositionFollow> follows;
    };
    struct Question {
        QString title;
        QString text;
    };

    explicit MultiJointFixture(Front kind = Front::Published);
    ~MultiJointFixture();
    MultiJointFixture(const MultiJointFixture&) = delete;
    MultiJointFixture& operator=(const MultiJointFixture&) = delete;

    // Published front: a connected, idle, disabled joint session at `bitrate`.
    void publish(int connectionState = 2, int bitrate = 5000000, DeviceOperation operation = DeviceOperation::Idle);
    void report(const MultiReport& report);
    // A healthy, disabled MIT joint that reported its state and status word.
    static JointSample joint(int node);
    static MultiReport reportOf(const QList<JointSample>& joints, bool active = false, const QString& text = {});

    // Bus front: connects the session to node 1 of the bus; true once connected.
    bool connect(int bitrate = 5000000);
    // Clicks the scan button and waits for the reports to name every bus joint.
    bool scan();
    // Waits until the bus joints all report `enabled` (or all do not).
    bool waitForEnabled(const QList<int>& nodes, bool enabled);

    void show(int width = 1366, int height = 900);
    void showOtherPage();
    void showPage();
    bool fire(const char* timerName);

    template <typename T> T* find(const QString& objectName) const { return page->findChild<T*>(objectName); }
    int cardCount() const;
    int requestCount(MultiAction action) const;
    QList<Request> requestsOf(MultiAction action) const;

    FakeBus bus;
    std::unique_ptr<FakeAdapter> adapter;
    std::unique_ptr<AsyncDeviceService> front;
    std::unique_ptr<QStackedWidget> host;
    QWidget* page = nullptr;
    QWidget* otherPage = nullptr;
    MultiReport lastReport;

    QList<Request> requests;
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    QList<Question> questions;
    std::function<void()> whileAsking;
    qint64 clockMs = 1000;

private:
    QThread m_adapterThread;
};

}  // namespace fenmoor::test
