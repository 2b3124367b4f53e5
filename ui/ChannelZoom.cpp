#include "ui/ChannelZoom.h"

#include <QToolButton>

namespace fenmoor::ui {

QToolButton* channelZoom(QWidget* parent, QCustomPlot*, const QString&, void (*)(QCustomPlot*, const QCPGraph*))
{
    auto* zoom = new QToolButton(parent);
    zoom->setObjectName("channelZoom");
    zoom->setText(QStringLiteral("↗"));
    return zoom;
}

} // namespace fenmoor::ui
