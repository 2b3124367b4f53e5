/*
 * Builds the dialog in which the operator adds and removes communication boards and motors. The
 * button handlers pass the form values to the registry and leave the lists alone. The registry's
 * changed signal then runs refresh, which rebuilds the lists from the registry's contents, and its
 * errorOccurred signal puts a message in the status label. The board list and the motor tab's
 * board selector are both filled from the same registry boards, so a motor is added under a board
 * the registry holds.
 */
#include "ui/dialogs/DeviceManagerDialog.h"

#include "core/services/DeviceRegistry.h"
#include "ui/Localization.h"
#include "ui/Widgets.h"

#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace fenmoor::ui {

namespace {

QHBoxLayout* buttonRow(QPushButton* add, QPushButton* remove)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(add);
    row->addWidget(remove);
    return row;
}

// Returns the page and hands its layout back through the reference, so the caller fills the layout
// it gets here. The page has no parent until addTab takes it over.
QWidget* tabPage(QVBoxLayout*& layout)
{
    auto* page = new QWidget;
    page->setObjectName("tabPage");
    layout = new QVBoxLayout(page);
    layout->setSpacing(12);
    return page;
}

}  // namespace

// Every check and all storage belong to the registry: the dialog only gathers
// the values, calls it and lists what it holds after each change.
QDialog* showDeviceManager(DeviceRegistry* registry, QWidget* parent)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName("deviceManagerDialog");
    // Closing deletes the dialog, so the pointer returned to the caller is valid only while the
    // dialog is open.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(i18n::text("通信板与电机管理"));
    dialog->resize(650, 520);

    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    layout->addWidget(widgets::label("通信与设备配置", "title"));
    layout->addWidget(
        widgets::label("请先完成电脑网卡配置，再输入通信板 IPv4 地址，并配置 CAN 通道和电机 ID。", "muted"));

    auto* tabs = new QTabWidget;
    tabs->setObjectName("deviceManagerTabs");

    // Boards.
    QVBoxLayout* boardLayout = nullptr;
    QWidget* boardPage = tabPage(boardLayout);
    auto* boardList = new QComboBox;
    boardList->setObjectName("boardList");
    boardLayout->addWidget(boardList);
    auto* boardForm = new QFormLayout;
    auto* ipEdit = new QLineEdit(QString::fromLatin1(defaultAdapterAddress));
    ipEdit->setObjectName("boardIp");
    auto* protocolCombo = new QComboBox;
    protocolCombo->setObjectName("boardProtocolCombo");
    // The one entry carries no item data. The add handler does not read this box and passes
    // defaultProtocolId instead, so a second entry would have no effect without a change there.
    protocolCombo->addItem(QStringLiteral("CAN FD · Wirelay v1"));
    auto* rateCombo = new QComboBox;
    rateCombo->setObjectName("boardBitrate");
    // The item data is in bits per second, the unit the add handler puts into BoardProfile;
    // refresh divides by 1000000 for display.
    rateCombo->addItem(QStringLiteral("5 Mbps"), 5000000);
    rateCombo->addItem(QStringLiteral("8 Mbps"), 8000000);
    rateCombo->setCurrentIndex(0);
    boardForm->addRow(i18n::text("IPv4 地址"), ipEdit);
    boardForm->addRow(i18n::text("协议"), protocolCombo);
    boardForm->addRow(i18n::text("数据波特率"), rateCombo);
    boardLayout->addLayout(boardForm);
    boardLayout->addWidget(widgets::label("仲裁波特率固定为 1 Mbps，数据波特率支持 5 Mbps 和 8 Mbps。", "muted"));
    QPushButton* addBoard = widgets::button("添加通信板", "primary");
    QPushButton* removeBoard = widgets::button("删除板及关联电机", "danger");
    boardLayout->addLayout(buttonRow(addBoard, removeBoard));
    boardLayout->addStretch();
    tabs->addTab(boardPage, i18n::text("通信板"));

    // Motors.
    QVBoxLayout* motorLayout = nullptr;
    QWidget* motorPage = tabPage(motorLayout);
    auto* motorList = new QComboBox;
    motorList->setObjectName("motorList");
    motorLayout->addWidget(motorList);
    auto* motorForm = new QFormLayout;
    auto* boardSelector = new QComboBox;
    boardSelector->setObjectName("motorBoard");
    auto* channelSpin = new QSpinBox;
    channelSpin->setObjectName("motorChannel");
    // This range and the 0 to 15 of the ID both fit in eight bits, so the std::uint8_t casts in
    // the add handler lose nothing.
    channelSpin->setRange(0, 3);
    channelSpin->setValue(0);
    auto* idSpin = new QSpinBox;
    idSpin->setObjectName("motorId");
    idSpin->setRange(0, 15);
    idSpin->setValue(1);
    motorForm->addRow(i18n::text("所属通信板"), boardSelector);
    motorForm->addRow(i18n::text("CAN 通道"), channelSpin);
    motorForm->addRow(i18n::text("电机 ID"), idSpin);
    motorLayout->addLayout(motorForm);
    motorLayout->addWidget(
        widgets::label("不限定电机型号；设备地址由通信板 IP、CAN 通道和电机 ID 唯一确定。", "muted"));
    QPushButton* addMotor = widgets::button("添加电机", "primary");
    QPushButton* removeMotor = widgets::button("删除电机", "danger");
    motorLayout->addLayout(buttonRow(addMotor, removeMotor));
    motorLayout->addStretch();
    tabs->addTab(motorPage, i18n::text("电机"));

    layout->addWidget(tabs);
    // The label starts with the notice about disconnecting; an error message from the registry
    // replaces that text.
    QLabel* status = widgets::label("修改设备配置后，当前连接将自动断开。", "muted");
    layout->addWidget(status);

    // Rebuilds all three boxes from scratch, so each selection falls back to the first entry, or
    // to none when the box stays empty. Clearing comes before the null check, so a dialog without
    // a registry simply shows empty lists.
    auto refresh = [=] {
        boardList->clear();
        boardSelector->clear();
        motorList->clear();
        if (!registry)
            return;
        for (const BoardProfile& board : std::as_const(registry->boards)) {
            // A bitrate of 5000000 is shown as 5 Mbps. The bare IP travels as item data because
            // removal needs it without the rate that the visible text adds.
            boardList->addItem(QStringLiteral("%1 · %2 Mbps").arg(board.ip).arg(board.bitrate / 1000000), board.ip);
            boardSelector->addItem(board.ip);
        }
        // Entries are added in the order of registry->motors, so the row number is the motor's
        // index there. The remove handler relies on this and passes only the index, so sorting or
        // filtering this list would remove the wrong motor.
        for (const DeviceAddress& motor : std::as_const(registry->motors))
            motorList->addItem(QStringLiteral("%1 / CAN %2 / M%3").arg(motor.ip).arg(motor.channel).arg(motor.id));
    };
    refresh();

    // Without a registry the buttons stay unconnected and do nothing. Using the dialog as context
    // object ends these connections when it is destroyed, so no handler touches widgets that are
    // gone.
    if (registry) {
        QObject::connect(registry, &DeviceRegistry::changed, dialog, refresh);
        QObject::connect(registry, &DeviceRegistry::errorOccurred, dialog,
                         [status](const QString& message) { status->setText(i18n::text(message)); });
        QObject::connect(addBoard, &QPushButton::clicked, dialog, [=] {
            registry->addBoard(BoardProfile{ipEdit->text(), rateCombo->currentData().toUInt(),
                                            QString::fromLatin1(defaultProtocolId)});
        });
        QObject::connect(removeBoard, &QPushButton::clicked, dialog,
                         [=] { registry->removeBoard(boardList->currentData().toString()); });
        QObject::connect(addMotor, &QPushButton::clicked, dialog, [=] {
            registry->addMotor(DeviceAddress{boardSelector->currentText(), std::uint8_t(channelSpin->value()),
                                             std::uint8_t(idSpin->value())});
        });
        // With no motor listed, currentIndex() is -1, and that value is passed on to the registry.
        QObject::connect(removeMotor, &QPushButton::clicked, dialog,
                         [=] { registry->removeMotor(motorList->currentIndex()); });
    }

    widgets::plainEnter(dialog);
    // Modality has to be set before show(); on a window that is already visible it takes effect
    // only after hiding and showing it again.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    return dialog;
}

}  // namespace fenmoor::ui
