#include "ui/pages/MotionPage.h"

#include "ui/Localization.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace fenmoor::ui {

// Placeholder until the page is built: its title and the controls the window looks up.
QWidget* createMotionPage(PageContext context)
{
    Q_UNUSED(context);
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(i18n::text("运动调试"), page));
    auto* motionParametersButton = new QPushButton(page);
    motionParametersButton->setObjectName("motionParametersButton");
    layout->addWidget(motionParametersButton);
    auto* curveFollowButton = new QPushButton(page);
    curveFollowButton->setObjectName("curveFollowButton");
    layout->addWidget(curveFollowButton);
    layout->addStretch();
    return page;
}

} // namespace fenmoor::ui
