#pragma once

#include "core/protocol/SystemConfigProtocol.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;

namespace fenmoor {
class AsyncDeviceService;
}

// Shared between the administrator view and its batch write; nothing else uses it.
namespace fenmoor::ui::admin {

// One parameter row of the administrator view.
struct ConfigRow {
    QLabel* actual = nullptr;
    QLabel* result = nullptr;
    QDoubleSpinBox* spin = nullptr;
    QComboBox* combo = nullptr;
    QPushButton* readButton = nullptr;
    QPushButton* writeButton = nullptr;
    std::optional<SystemParameterReply> reply;
    bool dirty = false;
    double deviceValue = 0;

    // The editor's value. A combo without a selected item proposes NaN, so that
    // picking any item after an unmatched read counts as an edit (item 0 included).
    double proposed() const;
};

struct AdminState {
    QMap<int, ConfigRow> rows;  // by parameter id, so walks go in ascending id order
    bool busy = false;
    bool rereadPending = false;
    std::function<void()> refresh;
    std::function<void(QList<int>)> writeRows;
    QLabel* status = nullptr;
    // Null once the view is gone (it may go while a question is open).
    QPointer<QWidget> view;
};

// The one path by which edited rows reach the joint (installed as writeRows).
std::function<void(QList<int>)> batchWrite(std::shared_ptr<AdminState> state, AsyncDeviceService* front);

// Runs state->writeRows on a copy: the view's end clears the stored function,
// which may happen inside the write's own question.
void writeRows(const std::shared_ptr<AdminState>& state, QList<int> ids);

}  // namespace fenmoor::ui::admin
