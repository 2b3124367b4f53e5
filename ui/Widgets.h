#pragma once

#include "core/device/DeviceService.h"

#include <QLabel>
#include <QString>

#include <functional>
#include <initializer_list>

class QDoubleSpinBox;
class QFontMetrics;
class QFrame;
class QPushButton;
class QScrollArea;
class QUrl;
class QVBoxLayout;
class QWidget;

namespace fenmoor {
class AsyncDeviceService;
class RecordingService;
}  // namespace fenmoor

// The shared kit the pages are built from. Every text passes through i18n::text;
// every widget made here has no parent until the caller lays it out.
namespace fenmoor::ui::widgets {

QLabel* label(const QString& text, const QString& styleClass);
QPushButton* button(const QString& text, const QString& styleClass);
QWidget* row(std::initializer_list<QWidget*> widgets);
QFrame* card(const QString& title, QVBoxLayout*& layout);
QDoubleSpinBox* spin(double minimum, double maximum, double value, int decimals);
// A page's right-hand control column: 330 to 348 px wide, scrolling only up
// and down, around `content` (at least 308 px wide).
QScrollArea* controlColumn(QWidget* content);
// The same around a column of its own; `layout` gets its layout, items 12 px apart.
QScrollArea* controlColumn(QVBoxLayout*& layout);

QString powerTransitionText(DeviceService::PowerState state);
QFrame* liveStatus(AsyncDeviceService* service, QWidget* parent);
void addLiveFaults(AsyncDeviceService* service, QVBoxLayout* layout);
QPushButton* motorEnable(AsyncDeviceService* service, QWidget* parent);
void enableButton(QPushButton* button, AsyncDeviceService* service, QWidget* context, bool requireEnabled);
QLabel* jointStatusSummary(AsyncDeviceService* service);
void showMotionState(QLabel* label, const AsyncDeviceService* service, const char* activeText);

// Opens a records folder in the desktop's file browser, making it when missing.
// Only a folder is handed over: a stored setting may name a file, which the
// desktop would open or even run. `log` hears when it is no folder or when the
// desktop cannot open it, with the path; `openUrl` is the desktop's
// (QDesktopServices::openUrl when empty). True when it was opened.
bool openFolder(const QString& folder, const std::function<void(const QString&)>& log,
                const std::function<bool(const QUrl&)>& openUrl = {});
// The same for a recorder's folder; the messages reach the event log as the
// recorder's own.
bool openFolder(RecordingService* recorder, const std::function<bool(const QUrl&)>& openUrl);

// Re-applies the style sheet after a dynamic property changed.
void repolish(QWidget* widget);

// The longest run of whole " · "-joined phrases from the start of `text` no
// wider than `width`; empty when not even the first phrase fits.
QString fittingPhrases(const QString& text, const QFontMetrics& metrics, int width);

// A one-line hint of " · "-joined phrases that gives way first in its row: it
// asks for the whole text but accepts any width, and then shows the whole
// phrases that fit, never a phrase cut in the middle. When some are left
// out the whole hint is its tooltip.
class PhraseLabel : public QLabel {
public:
    explicit PhraseLabel(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fit();

    QString m_whole;
};

// The rules for stray input, for every widget of the application; installing
// again does nothing. A spin box or combo box takes the wheel only while it has
// keyboard focus (clicked or tabbed into); over one without focus the wheel
// goes on to what holds it, a scroll area or the page.
void installInputRules();

// Below `root`, Enter in a field only finishes that field's editing: no push
// button there, now or added later, is a default or auto-default button.
// Installs the input rules.
void plainEnter(QWidget* root);

}  // namespace fenmoor::ui::widgets
