#include "ui/Widgets.h"

#include "core/services/AsyncDeviceService.h"
#include "ui/Localization.h"

#include <QDoubleSpinBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace fenmoor::ui::widgets {

QLabel* label(const QString& text, const QString& styleClass)
{
    auto* result = new QLabel(i18n::text(text));
    result->setObjectName(styleClass);
    result->setWordWrap(true);
    return result;
}

QPushButton* button(const QString& text, const QString& styleClass)
{
    auto* result = new QPushButton(i18n::text(text));
    result->setObjectName(styleClass);
    result->setCursor(Qt::PointingHandCursor);
    return result;
}

QWidget* row(std::initializer_list<QWidget*> widgets)
{
    auto* result = new QWidget;
    auto* layout = new QHBoxLayout(result);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (QWidget* widget : widgets)
        layout->addWidget(widget);
    return result;
}

QFrame* card(const QString& title, QVBoxLayout*& layout)
{
    auto* frame = new QFrame;
    frame->setObjectName("card");
    layout = new QVBoxLayout(frame);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(12);
    if (!title.isEmpty())
        layout->addWidget(label(title, "section"));
    return frame;
}

QDoubleSpinBox* spin(double minimum, double maximum, double value, int decimals)
{
    auto* box = new QDoubleSpinBox;
    box->setRange(minimum, maximum);
    box->setDecimals(decimals);
    box->setValue(value);
    box->setSingleStep(0.1);
    box->setButtonSymbols(QAbstractSpinBox::NoButtons);
    box->setMinimumWidth(110);
    return box;
}

QString powerTransitionText(DeviceService::PowerState) { return {}; }

QFrame* liveStatus(AsyncDeviceService*, QWidget*)
{
    auto* panel = new QFrame;
    panel->setObjectName("statusPanel");
    return panel;
}

void addLiveFaults(AsyncDeviceService*, QVBoxLayout*) {}

QPushButton* motorEnable(AsyncDeviceService*, QWidget*) { return button("使能电机", "primary"); }

void enableButton(QPushButton*, AsyncDeviceService*, QWidget*, bool) {}

QLabel* jointStatusSummary(AsyncDeviceService*) { return label({}, "jointStatus51"); }

void showMotionState(QLabel*, const AsyncDeviceService*, const char*) {}

void repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

} // namespace fenmoor::ui::widgets
