#include "ui/pages/IdentityPage.h"

#include "ui/Localization.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace fenmoor::ui {

// Placeholder until the page is built: its title and the controls the window looks up.
QWidget* createIdentityPage(PageContext context)
{
    Q_UNUSED(context);
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(i18n::text("条形码扫描"), page));
    auto* barcodeType = new QLineEdit(page);
    barcodeType->setObjectName("barcodeType");
    layout->addWidget(barcodeType);
    auto* barcodeDeviceId = new QLineEdit(page);
    barcodeDeviceId->setObjectName("barcodeDeviceId");
    layout->addWidget(barcodeDeviceId);
    auto* barcodeSerial = new QLineEdit(page);
    barcodeSerial->setObjectName("barcodeSerial");
    layout->addWidget(barcodeSerial);
    auto* barcodeConfirmButton = new QPushButton(page);
    barcodeConfirmButton->setObjectName("barcodeConfirmButton");
    layout->addWidget(barcodeConfirmButton);
    layout->addStretch();
    return page;
}

} // namespace fenmoor::ui
