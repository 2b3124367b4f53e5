/*
 * Builds a header with the role selector above a stack that holds a single view. A role change is
 * treated as a request: the selector is put back at once, the conditions and questions are worked
 * through, and only then does switchTo() move the selector and replace the view together. A lost
 * link takes a shorter way and calls switchTo(0) directly. Both ways run on the same thread, so
 * each question is followed by a check that the view is still the same.
 */
#include "ui/pages/SystemConfigPage.h"

#include "core/services/AsyncDeviceService.h"
#include "ui/Localization.h"
#include "ui/Prompts.h"
#include "ui/Widgets.h"
#include "ui/pages/SystemConfigPrompts.h"
#include "ui/pages/SystemConfigViews.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QStackedWidget>
#include <QVBoxLayout>

// The system-configuration page: one role selector and exactly one view. The
// administrator view opens only after the password's SHA-256 digest matches the
// one stored in the program's settings; nothing here keeps the unlock, the
// password or the digest beyond the one check.

namespace fenmoor::ui {

namespace {

// The expected digest: 64 lower-case hexadecimal characters of SHA-256 over the
// UTF-8 password. There is no built-in value: without it the role stays locked.
const char* const adminDigestKey = "ui/adminPasswordSha256";

const QString debuggerCaption = QStringLiteral("V3 兼容模式 · 电机参数与保护机制");
const QString adminCaption = QStringLiteral("管理员 · 完整系统配置");

// Returns the digest only in the exact expected form, otherwise an empty string, which the caller
// treats as no password set. Upper-case digits are rejected, not converted.
QString storedDigest()
{
    const QString value = QSettings().value(adminDigestKey).toString().trimmed();
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{64}$"));
    return form.match(value).hasMatch() ? value : QString();
}

// toHex() writes the 32 hash bytes as 64 lower-case characters, the form storedDigest() accepts,
// so a plain string comparison is enough.
bool passwordMatches(const QString& typed, const QString& expected)
{
    const QByteArray digest = QCryptographicHash::hash(typed.toUtf8(), QCryptographicHash::Sha256).toHex();
    return digest.size() == 64 && QString::fromLatin1(digest) == expected;
}

}  // namespace

// Index 0 is the debugger and 1 the administrator, set by the order of the addItem() calls. The
// first view and the `1 - requested` below depend on it.
QWidget* createSystemConfigPage(PageContext context)
{
    AsyncDeviceService* front = context.service;
    auto* page = new QWidget;
    page->setObjectName("systemConfigPage");
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* header = new QHBoxLayout;
    header->addWidget(widgets::label("权限设置", "section"));
    auto* role = new QComboBox;
    role->setObjectName("configRole");
    role->setMinimumWidth(135);
    role->addItem(i18n::text("调试者"));
    role->addItem(i18n::text("管理员"));
    header->addWidget(role);
    QLabel* caption = widgets::label("V3 兼容模式 · 电机参数与保护机制", "muted");
    header->addWidget(caption, 1);
    layout->addLayout(header);

    auto* stack = new QStackedWidget;
    stack->addWidget(createV3Page(context));
    layout->addWidget(stack, 1);

    // A page without a service counts as settled, so its role can still be changed.
    auto settled = [front] { return !front || (front->operation == DeviceOperation::Idle && front->powerState == 0); };

    // Replaces the view without asking; callers have done the checks. The blocker keeps
    // setCurrentIndex() from starting the role handler again. The old view is disabled and
    // detached at once but deleted later, since one of its own handlers may still be on the stack.
    auto switchTo = [context, role, stack, caption](int target) {
        {
            const QSignalBlocker blocker(role);
            role->setCurrentIndex(target);
        }
        if (QWidget* shown = stack->currentWidget()) {
            stack->removeWidget(shown);
            shown->setEnabled(false);
            shown->setParent(nullptr);
            shown->deleteLater();
        }
        stack->addWidget(target == 1 ? createAdminPage(context) : createV3Page(context));
        caption->setText(target == 1 ? adminCaption : debuggerCaption);
    };

    QObject::connect(role, &QComboBox::currentIndexChanged, page, [=](int requested) {
        const QSignalBlocker blocker(role);
        // Shows the role still in force while the questions run: a request for 1 goes back to 0.
        // Each early return below then leaves selector and view in agreement.
        role->setCurrentIndex(1 - requested);
        if (!settled())
            return;
        QString expected;
        if (requested == 1) {
            // Looked up before the questions, so nobody is asked to give up edits for a switch
            // that cannot succeed.
            expected = storedDigest();
            if (expected.isEmpty()) {
                caption->setText(QStringLiteral("未设置管理员密码，仍为调试者。管理员须在程序设置 %1 中写入密码的 "
                                                "SHA-256 摘要（64 位小写十六进制）")
                                     .arg(QLatin1String(adminDigestKey)));
                return;
            }
        }
        const QPointer<QWidget> shown = stack->currentWidget();
        // The questions run nested loops: a lost link may have swapped the view meanwhile.
        auto sameView = [stack, shown] { return shown && stack->currentWidget() == shown; };
        if (shown && shown->property("dirty").toBool()
            && prompts::ask(page, QStringLiteral("切换权限"), QStringLiteral("将放弃尚未写入的编辑，是否继续？"),
                            QMessageBox::No)
                != QMessageBox::Yes)
            return;
        if (!sameView())
            return;
        if (requested == 1) {
            const std::optional<QString> typed = configprompts::askPassword(page);
            if (!typed || !sameView())
                return;
            if (!passwordMatches(*typed, expected)) {
                caption->setText(QStringLiteral("管理员密码错误，仍为调试者"));
                return;
            }
        }
        // Tested again because an operation may have begun while a question was open.
        if (!settled())
            return;
        switchTo(requested);
    });

    if (front) {
        QObject::connect(front, &AsyncDeviceService::stateChanged, page, [=] {
            role->setEnabled(settled());
            // The administrator view does not outlast the link, so coming back to it needs the
            // password again. A debugger view stays and resets itself.
            if (front->connectionState != 2 && role->currentIndex() == 1)
                switchTo(0);
        });
        role->setEnabled(settled());
    }
    return page;
}

}  // namespace fenmoor::ui
