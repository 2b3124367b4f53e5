#pragma once

#include "core/protocol/CanFrame.h"
#include "core/services/AsyncDeviceService.h"
#include "core/services/RecordingService.h"
#include "tests/support/Builders.h"
#include "ui/PageContext.h"

#include <QList>
#include <QObject>
#include <QPushButton>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

namespace fenmoor::ui {
class PlotWidget;
}

namespace fenmoor::test {

// One page, built by its factory from a PageContext, the way the main window
// builds it: a real front on the simulated drive, the motion and temperature
// recorders on the test's records folder, an identity. The page is built after
// the front's first state snapshot has arrived and after `setup` ran, which
// may fill the identity or the settings, or connect the drive first.
//
// Two ways to drive it:
// - publish(): write the front's published members and emit stateChanged(),
//   or emit any other signal of `front` directly; nothing reaches the drive
//   while it is not connected.
// - connectDrive() / enableDrive(): the simulated drive answers for real.
//
// Folder buttons never open a file browser: every file URL is caught in
// openedUrls. openMotionPage counts its calls in motionPageRequests.
class PageFixture {
public:
    using Factory = std::function<QWidget*(ui::PageContext)>;
    using Setup = std::function<void(PageFixture&)>;

    explicit PageFixture(const Factory& factory, const Setup& setup = {});
    ~PageFixture();
    PageFixture(const PageFixture&) = delete;
    PageFixture& operator=(const PageFixture&) = delete;

    // The published state a test sets in one go; the defaults are a connected,
    // idle, stable, disabled joint.
    struct State {
        int connectionState = 2;
        bool enabled = false;
        int powerState = 0;
        DeviceOperation operation = DeviceOperation::Idle;
        bool motionActive = false;
        bool modeSwitchPending = false;
    };
    void publish(const State& state);

    // Against the simulated drive; each waits (generously) for the front to
    // publish the outcome.
    bool connectDrive();
    bool enableDrive();
    bool disconnectDrive();

    // Shows the page as a top-level window of the given size and waits until
    // it is exposed (plots redraw only while visible).
    void show(int width = 1366, int height = 820);

    template <typename T> T* find(const QString& objectName) const { return page->findChild<T*>(objectName); }

    // Points `recorder` at a new file (a script, say) and clicks the page's
    // "打开记录目录": what the recorder then sent to the event log.
    QStringList clickFolderButtonOnAFile(RecordingService* recorder, const QString& file);

    ui::PageContext context;
    // Destroyed in reverse: the page first, the front last.
    std::unique_ptr<AsyncDeviceService> front;
    std::unique_ptr<RecordingService> recorder;
    std::unique_ptr<RecordingService> temperatureRecorder;
    Identity identity;
    int motionPageRequests = 0;
    QList<QUrl> openedUrls;
    std::unique_ptr<QWidget> page;

private:
    class UrlCatcher;
    std::unique_ptr<UrlCatcher> m_urlCatcher;
};

// A setup that connects the simulated drive first when `connect` is set.
PageFixture::Setup connectingIf(bool connect);

// Pictures for a person to look at (BRACKWELL_GRAB_DIR set) are taken in the
// window's theme; for initTestCase.
void useThemeForPictures();

// The points of one graph of a plot.
int points(const ui::PlotWidget* plot, int graph = 0);

// The page's motor power toggle; null when it has none.
QPushButton* motorToggle(QWidget* page);

}  // namespace fenmoor::test
