#include "ui/pages/AngleErrorPage.h"

#include "ui/Localization.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace fenmoor::ui {

// Placeholder until the page is built: its title and the controls the window looks up.
QWidget* createAngleErrorPage(PageContext context)
{
    Q_UNUSED(context);
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(i18n::text("双编角度误差"), page));
    auto* startAngleErrorQuery = new QPushButton(page);
    startAngleErrorQuery->setObjectName("startAngleErrorQuery");
    layout->addWidget(startAngleErrorQuery);
    layout->addStretch();
    return page;
}

} // namespace fenmoor::ui
