#pragma once

// Shared between the inspection page's two parts: InspectionPage.cpp (thresholds,
// the timed run, the result row) and InspectionRecordDialog.cpp (the record the
// drive keeps in its Flash). Nothing outside these two files includes it.

#include "core/device/DeviceService.h"
#include "core/protocol/CanFrame.h"
#include "ui/PageContext.h"

#include <QElapsedTimer>
#include <QString>

#include <array>
#include <memory>

class QDialog;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QWidget;

namespace fenmoor::ui::inspection {

// The nine measured values in the order they are shown; `index` is the
// position in TestResult::values and names the value label.
struct ValueRow {
    int index;
    const char* name;
};
extern const std::array<ValueRow, 9> valueRows;

// text(name + unit): the unit is joined before translation.
QString valueName(const ValueRow& row);
// A value as it is shown: five decimals when its bit of the mask is set.
QString valueText(const TestResult& result, int index);
// The first line of a result's text (the verdict or the reason).
QString firstLine(const QString& text);
// The nine rows of names and values into `grid`; each value label is named
// `<prefix><index>`, starts at "—" and is kept in `labels` by index.
void addValueRows(QGridLayout* grid, const QString& prefix, std::array<QLabel*, 9>& labels);

void setTone(QLabel* label, const QString& tone);

// Identity and joint as they were at the start click.
struct Snapshot {
    Identity identity;
    DeviceAddress address;
};

struct PageState {
    PageContext context;
    AsyncDeviceService* front = nullptr;
    QWidget* root = nullptr;

    Snapshot snapshot;            // of the running test, saved with its result
    Snapshot requested;           // of the last start click, taken over once the service accepts
    bool startRequested = false;  // a start was sent and neither accepted nor refused yet
    QElapsedTimer clock;
    QTimer* elapsedTimer = nullptr;
    bool historyPending = false;
    bool inspectionRunning = false;
    DeviceAddress lastSeenAddress;

    std::array<QLineEdit*, 4> thresholds{};
    QPushButton* start = nullptr;
    QPushButton* stop = nullptr;
    QPushButton* history = nullptr;
    QLabel* state = nullptr;
    QLabel* statusWord = nullptr;
    QLabel* elapsed = nullptr;
    QLabel* info = nullptr;
    std::array<QLabel*, 9> values{};  // by index

    QDialog* dialog = nullptr;
    QLabel* dialogHeader = nullptr;
    QWidget* dialogGrid = nullptr;
    QLabel* dialogDetail = nullptr;
    std::array<QLabel*, 9> dialogValues{};  // by index
};

// Part 1 (InspectionPage.cpp).
void refresh(PageState& state);
void showElapsed(PageState& state);
void fillValues(PageState& state, const TestResult& result);

// Part 2 (InspectionRecordDialog.cpp): builds the dialog and wires the history
// button and the front's record signal.
void buildRecordDialog(const std::shared_ptr<PageState>& state);
void closeRecordDialog(PageState& state);

}  // namespace fenmoor::ui::inspection
