#include "ui/pages/CalibrationPage.h"

#include "ui/Localization.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace fenmoor::ui {

// Placeholder until the page is built: its title and the controls the window looks up.
QWidget* createCalibrationPage(PageContext context)
{
    Q_UNUSED(context);
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(i18n::text("编码器校准"), page));
    layout->addStretch();
    return page;
}

} // namespace fenmoor::ui
