#include "ui/pages/EventLogPage.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <QWidget>

namespace fenmoor::ui {

// Placeholder until the page is built: it only hosts the window's log view.
QWidget* createEventLogPage(QPlainTextEdit* logView, RecordingService* recorder)
{
    Q_UNUSED(recorder);
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(logView);
    return page;
}

} // namespace fenmoor::ui
