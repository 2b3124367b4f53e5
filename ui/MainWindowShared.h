#pragma once

// Shared by the main window's source files (and their tests); nothing else
// includes this.

#include "core/device/DeviceService.h"

#include <QString>
#include <QStringList>

#include <functional>

class QDialog;
class QLabel;
class QPushButton;

namespace fenmoor::ui::detail {

// The twelve page titles, in page order (untranslated).
const QStringList& pageTitles();

inline constexpr int pageCount = 12;
inline constexpr int multiJointPage = 2;
inline constexpr int systemConfigPage = 3;

// A parentless push button showing the translated text, with the objectName
// (set even when empty) and a pointing-hand cursor.
QPushButton* action(const QString& text, const QString& objectName);
// A parentless label showing the translated text, without word wrap.
QLabel* text(const QString& text, const QString& objectName);

// The colon after a footer name: ":" in English, "：" otherwise.
QString metricColon();
// "Refresh Rate: 998 Hz" / "刷新率：998 Hz".
QString refreshRateText(int rate);

// True when `address` occurs in `message` as a whole IPv4 address: not as a
// part of a longer one (192.168.1.1 is not in 192.168.1.10 or 10.192.168.1.1).
bool containsAddress(const QString& message, const QString& address);

// The inspection-result line of the event log, before translation.
QString inspectionResultLine(const QString& label, const TestResult& result,
                             const std::function<QString(const QString&)>& translate);

// The upgrade options the firmware dialog's controls give, in either mode.
FirmwareUpdateOptions firmwareOptions(const QDialog* dialog);

// The arguments a restart passes on: the program's own, without the program
// path, with the value of "--language" (if given) replaced by `code`.
QStringList restartArguments(QStringList arguments, const QString& code);

// "%1    %2": the two-digit page number and the translated title.
QString navigationText(int index, bool collapsed);

}  // namespace fenmoor::ui::detail
