#include "tests/support/Builders.h"
#include "tests/support/ui/MainWindowTestAccess.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "ui/Localization.h"
#include "ui/Prompts.h"
#include "ui/dialogs/ParametersDialog.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

#include <functional>
#include <map>
#include <memory>
#include <set>

using namespace fenmoor;
using namespace fenmoor::ui;
using Access = MainWindowTestAccess;

namespace {

// Sources whose English differs from them: shown as they stand in English
// mode, they were never passed through the table.
const std::map<QString, QString>& translatedSources()
{
    static const std::map<QString, QString> sources = [] {
        std::map<QString, QString> built;
        for (const i18n::detail::Entry& entry : i18n::detail::entries())
            built[entry.source.toString()] = entry.english.toString();
        std::erase_if(built, [](const auto& entry) { return entry.first == entry.second; });
        return built;
    }();
    return sources;
}

// The texts a widget shows by itself: its caption, its entries, its headers.
QStringList shownTexts(QWidget* widget)
{
    QStringList texts;
    if (widget->isWindow())
        texts << widget->windowTitle();
    if (auto* label = qobject_cast<QLabel*>(widget))
        texts << label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        texts << button->text();
    if (auto* box = qobject_cast<QGroupBox*>(widget))
        texts << box->title();
    if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
        for (int i = 0; i < tabs->count(); ++i)
            texts << tabs->tabText(i);
    }
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i);
    }
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        texts << edit->placeholderText();
    if (auto* header = qobject_cast<QHeaderView*>(widget); header && header->model()) {
        const QAbstractItemModel* model = header->model();
        const int count = header->orientation() == Qt::Horizontal ? model->columnCount() : model->rowCount();
        for (int i = 0; i < count; ++i)
            texts << model->headerData(i, header->orientation()).toString();
    }
    if (auto* menu = qobject_cast<QMenu*>(widget)) {
        for (const QAction* action : menu->actions())
            texts << action->text();
    }
    return texts;
}

// A text and the pieces it joins with " · " or line breaks, each trimmed.
// The device service's status-word report is shown whole through the table,
// which holds no rule for it: its pieces stay as they are.
QStringList parts(const QString& shown)
{
    static const QRegularExpression statusWordReport(QStringLiteral("^J\\d+ · 状态字 · 0x[0-9A-F]{4}"));
    QStringList pieces{shown};
    if (shown.contains(statusWordReport))
        return pieces;
    static const QRegularExpression separators(QStringLiteral("\\s*(·|\\n)\\s*"));
    if (shown.contains(separators))
        pieces.append(shown.split(separators, Qt::SkipEmptyParts));
    return pieces;
}

}  // namespace

// Every page and dialog, walked in English: no text on screen is a source of
// the English table that was shown as it stands. The fault-recording page and
// its dialog show their texts untranslated by design and are left out.
class EnglishScreensTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MainWindow> window;
    // "where: text" for every untranslated source seen, once each.
    std::set<QString> found;

    void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        QTest::qWait(20);
    }

    // Looks at every visible widget of every visible window but the window's
    // fault-recording page.
    void look(const QString& where)
    {
        settle();
        QWidget* faultPage = Access::pages(*window)->widget(7);
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible() || top->objectName() == QLatin1String("faultLogDialog"))
                continue;
            QList<QWidget*> widgets = top->findChildren<QWidget*>();
            widgets.prepend(top);
            for (QWidget* widget : std::as_const(widgets)) {
                if (!widget->isVisible() || (faultPage && (widget == faultPage || faultPage->isAncestorOf(widget))))
                    continue;
                for (const QString& shown : shownTexts(widget)) {
                    for (const QString& part : parts(shown)) {
                        if (translatedSources().count(part))
                            found.insert(where + QStringLiteral(": ") + part + QStringLiteral("  (in \"") + shown
                                         + QStringLiteral("\")"));
                    }
                }
            }
        }
    }

    // What is open besides the window, closed.
    void closeOthers()
    {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top != window.get() && top->isVisible())
                top->close();
        }
        settle();
    }

    // Each tab of each tab widget below `root`, in turn.
    void lookAtTabs(QWidget* root, const QString& where)
    {
        for (auto* tabs : root->findChildren<QTabWidget*>()) {
            if (!tabs->isVisible())
                continue;
            const int shown = tabs->currentIndex();
            for (int i = 0; i < tabs->count(); ++i) {
                tabs->setCurrentIndex(i);
                look(QStringLiteral("%1 tab %2").arg(where).arg(i));
            }
            tabs->setCurrentIndex(shown);
        }
    }

    // Looks at what `open` shows and at each tab of its dialogs, then closes it.
    void lookAt(const QString& where, const std::function<void()>& open)
    {
        open();
        look(where);
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top != window.get() && top->isVisible())
                lookAtTabs(top, where);
        }
        closeOthers();
    }

    void walkPages(const QString& when)
    {
        QStackedWidget* pages = Access::pages(*window);
        for (int i = 0; i < pages->count(); ++i) {
            window->selectPage(i);
            const QString where = QStringLiteral("%1 page %2").arg(when).arg(i);
            look(where);
            if (i == 7)
                continue;
            lookAtTabs(pages->widget(i), where);
            for (auto* zoom : pages->widget(i)->findChildren<QToolButton*>(QStringLiteral("channelZoom"))) {
                if (zoom->isVisible())
                    lookAt(where + QStringLiteral(" zoom"), [zoom] { zoom->click(); });
            }
        }
        window->selectPage(1);
    }

    void walkDialogs(const QString& when)
    {
        MainWindow& w = *window;
        const std::pair<const char*, std::function<void()>> dialogs[] = {
            {"device manager", [&w] { Access::manageDevices(w); }},
            {"automatic connection", [&w] { Access::openAutoConnect(w); }},
            {"release notes", [&w] { Access::showReleaseNotes(w); }},
            {"firmware", [&w] { Access::firmwareDialog(w); }},
            {"storage", [&w] { Access::storageDialog(w); }},
            {"parameters", [&w] { showParameters(&Access::service(w), &w); }},
            {"curve following",
             [&w] {
                 w.selectPage(1);
                 if (auto* curve = w.findChild<QPushButton*>(QStringLiteral("curveFollowButton"))) {
                     curve->setEnabled(true);
                     curve->click();
                 }
             }},
            {"inspection record",
             [&w] {
                 w.selectPage(8);
                 if (auto* history = w.findChild<QDialog*>(QStringLiteral("inspectionHistoryDialog")))
                     history->show();
             }},
            {"window menu",
             [&w] {
                 w.selectPage(1);
                 if (QMenu* menu = Access::windowMenu(w))
                     menu->popup(w.mapToGlobal(QPoint(20, 20)));
             }},
        };
        for (const auto& [name, open] : dialogs)
            lookAt(when + QLatin1Char(' ') + QLatin1String(name), open);
        window->selectPage(1);
    }

private slots:
    void initTestCase()
    {
        QSettings().clear();
        i18n::setLanguageCode(QStringLiteral("en_US"));
        // Nothing waits for a person: every question is answered no.
        prompts::setQuestion(
            [](QWidget*, const QString&, const QString&, QMessageBox::StandardButton) { return QMessageBox::No; });
    }
    void cleanupTestCase()
    {
        prompts::setQuestion({});
        window.reset();
    }

    void noSourceIsShownUntranslated()
    {
        window = Access::create();
        window->resize(1366, 820);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        Access::installSystemMenu(*window);

        walkPages(QStringLiteral("disconnected"));
        walkDialogs(QStringLiteral("disconnected"));

        AsyncDeviceService& front = Access::service(*window);
        front.connectDevice(test::loopbackJoint(1));
        QVERIFY(QTest::qWaitFor([&front] { return front.connectionState == DeviceService::Connected; }, 10000));
        // Two joints on the multi-joint page, as a scan leaves them: one
        // enabled and sending, one disabled.
        MultiReport report;
        JointSample sending;
        sending.node = 1;
        sending.capabilities = 0x03;
        sending.enabled = true;
        sending.sending = true;
        sending.controlMode = 0;
        JointSample idle;
        idle.node = 2;
        idle.controlMode = 0;
        report.joints = {sending, idle};
        emit front.multiUpdate(report);
        walkPages(QStringLiteral("connected"));
        walkDialogs(QStringLiteral("connected"));

        // One line each: a long failure message would be cut.
        for (const QString& line : found)
            qWarning("shown untranslated: %s", qPrintable(line));
        QVERIFY2(found.empty(), qPrintable(QStringLiteral("%1 texts shown untranslated").arg(found.size())));
    }
};

BRACKWELL_UI_TEST_MAIN(EnglishScreensTest)
#include "tst_english_screens.moc"
