/*
 * Builds the page where a device's type, ID and serial are typed or scanned. One IdentityState,
 * shared by the signal handlers, ties the three fields to the context's identity: an edit is
 * trimmed and stored at once, confirmed or not. Return leads from type to ID to serial, and in the
 * serial field it confirms just as the button does. Confirming checks for gaps, reports in the
 * badge and then opens the motion page.
 */
#include "ui/pages/IdentityPage.h"

#include "core/protocol/CanFrame.h"
#include "ui/Localization.h"
#include "ui/Widgets.h"

#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace fenmoor::ui {

namespace {

// A scanner types like a keyboard; nothing it sends may grow past this.
constexpr int fieldLimit = 128;

// Kept alive by the handlers that capture it. The widget pointers do not own: the page's layouts
// give the widgets their parent.
struct IdentityState {
    PageContext context;
    QLineEdit* type = nullptr;
    QLineEdit* deviceId = nullptr;
    QLineEdit* serial = nullptr;
    QLabel* badge = nullptr;

    // The identity always holds what the fields hold, confirmed or not: the
    // inspection page reads it whenever a test starts.
    void storeFields() const
    {
        // Without an identity in the context the page still works, but its texts go nowhere.
        if (!context.identity)
            return;
        context.identity->deviceType = type->text().trimmed();
        context.identity->deviceId = deviceId->text().trimmed();
        context.identity->serial = serial->text().trimmed();
    }
};

void markField(QLineEdit* field, bool missing)
{
    // Qt does not re-evaluate a style sheet when a dynamic property changes, so the field must be
    // repolished for the mark to appear or go.
    field->setProperty("validationError", missing);
    widgets::repolish(field);
}

QLineEdit* makeField(const QString& placeholder, const QString& name, const QString& value)
{
    auto* field = new QLineEdit;
    field->setObjectName(name);
    field->setMaxLength(fieldLimit);
    field->setMinimumHeight(42);
    field->setPlaceholderText(i18n::text(placeholder));
    // Set after the length limit, so a longer stored value is cut to 128 characters. No handler is
    // connected yet: the identity keeps its old text until the next edit or confirm.
    field->setText(value);
    return field;
}

void confirm(const IdentityState& state)
{
    // Needed although edits store themselves: the fields may be unedited since the page was built.
    state.storeFields();

    struct Field {
        QLineEdit* edit;
        const char* name;
    };
    const Field fields[] = {{state.type, "设备类型"}, {state.deviceId, "设备 ID"}, {state.serial, "序列号"}};
    QStringList missingNames;
    QLineEdit* firstMissing = nullptr;
    // All marks go first, so a repeated confirm marks only what is still empty.
    for (const Field& field : fields)
        markField(field.edit, false);
    for (const Field& field : fields) {
        // Blanks alone count as empty, matching the trimmed text that is stored.
        if (!field.edit->text().trimmed().isEmpty())
            continue;
        markField(field.edit, true);
        missingNames << i18n::text(QString::fromUtf8(field.name));
        if (!firstMissing)
            firstMissing = field.edit;
    }

    if (firstMissing) {
        const QString separator = i18n::isEnglish() ? QStringLiteral(", ") : QStringLiteral("、");
        state.badge->setText(i18n::text("请填写或扫描：") + missingNames.join(separator));
        firstMissing->setFocus(Qt::OtherFocusReason);
        firstMissing->selectAll();
        return;
    }

    state.badge->setText(i18n::text("已确认") + QStringLiteral(" · ") + state.serial->text().trimmed());
    if (state.context.openMotionPage)
        state.context.openMotionPage();
}

}  // namespace

// The page is returned without a parent, so the caller has to adopt it. Its fields start from the
// stored identity, or empty if there is none.
QWidget* createIdentityPage(PageContext context)
{
    auto state = std::make_shared<IdentityState>();
    state->context = context;
    const Identity initial = context.identity ? *context.identity : Identity{};

    auto* page = new QWidget;
    auto* root = new QVBoxLayout(page);
    root->setContentsMargins(0, 0, 0, 0);

    QVBoxLayout* layout = nullptr;
    QFrame* card = widgets::card("条形码扫描", layout);
    card->setMinimumWidth(620);
    card->setMaximumWidth(820);
    layout->setContentsMargins(28, 24, 28, 24);
    layout->setSpacing(18);

    layout->addWidget(
        widgets::label("扫描枪按键盘方式输入。请先确认设备类型和设备 ID，再将光标留在序列号输入框。", "muted"));

    state->type = makeField("例如 03", "barcodeType", initial.deviceType);
    state->deviceId = makeField("输入或扫描设备 ID", "barcodeDeviceId", initial.deviceId);
    state->serial = makeField("扫描序列号后按回车确认", "barcodeSerial", initial.serial);

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setHorizontalSpacing(18);
    form->setVerticalSpacing(16);
    form->addRow(i18n::text("设备类型："), state->type);
    form->addRow(i18n::text("设备 ID："), state->deviceId);
    form->addRow(i18n::text("序列号："), state->serial);
    layout->addLayout(form);

    // The serial comes from a scanner, outside input: never read as markup.
    state->badge = widgets::label("等待扫描", "badge");
    state->badge->setTextFormat(Qt::PlainText);
    layout->addWidget(state->badge);

    QPushButton* confirmButton = widgets::button("确认本台设备", "primary");
    confirmButton->setObjectName("barcodeConfirmButton");
    QPushButton* nextButton = widgets::button("下一台设备", {});
    confirmButton->setCursor(Qt::PointingHandCursor);
    nextButton->setCursor(Qt::PointingHandCursor);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    buttons->addWidget(confirmButton);
    buttons->addWidget(nextButton);
    layout->addLayout(buttons);

    root->addStretch(1);
    root->addWidget(card, 0, Qt::AlignHCenter);
    root->addStretch(2);

    // textChanged also fires for changes made by code, so clearing the serial below reaches the
    // identity too. An emptied field gets no mark here; only confirm sets one.
    for (QLineEdit* field : {state->type, state->deviceId, state->serial}) {
        QObject::connect(field, &QLineEdit::textChanged, page, [state, field](const QString& text) {
            state->storeFields();
            if (!text.trimmed().isEmpty())
                markField(field, false);
        });
    }
    // Return moves on even from an empty field; gaps are found at confirm.
    QObject::connect(state->type, &QLineEdit::returnPressed, page,
                     [state] { state->deviceId->setFocus(Qt::OtherFocusReason); });
    QObject::connect(state->deviceId, &QLineEdit::returnPressed, page,
                     [state] { state->serial->setFocus(Qt::OtherFocusReason); });
    QObject::connect(state->serial, &QLineEdit::returnPressed, page, [state] { confirm(*state); });
    QObject::connect(confirmButton, &QPushButton::clicked, page, [state] { confirm(*state); });
    // Type and ID stay, so a series of like devices needs only new serials. The mark must be
    // lifted by hand, because the textChanged handler leaves it alone when the text is empty.
    QObject::connect(nextButton, &QPushButton::clicked, page, [state] {
        state->serial->clear();
        markField(state->serial, false);
        state->serial->setFocus(Qt::OtherFocusReason);
        state->badge->setText(i18n::text("等待扫描下一台设备"));
    });
    return page;
}

}  // namespace fenmoor::ui
