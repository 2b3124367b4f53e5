#pragma once

#include "core/protocol/SystemConfigProtocol.h"

#include <QList>
#include <QMap>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QWidget;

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
    QWidget* view = nullptr;
};

// The one path by which edited rows reach the joint (installed as writeRows).
std::function<void(QList<int>)> batchWrite(std::shared_ptr<AdminState> state, AsyncDeviceService* front);

}  // namespace fenmoor::ui::admin
