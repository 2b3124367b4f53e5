#pragma once

// Helpers for the system-configuration page's tests: scripted answers to its
// questions and password input, a front on the simulated drive, and widget
// look-ups by objectName.

#include "core/protocol/SystemConfigProtocol.h"
#include "core/services/AsyncDeviceService.h"
#include "tests/support/FrontFixture.h"
#include "ui/PageContext.h"
#include "ui/Prompts.h"
#include "ui/pages/SystemConfigPrompts.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QtEndian>
#include <QtTest/QtTest>

#include <functional>
#include <memory>
#include <optional>

namespace fenmoor::test {

// Answers every Yes/No question of the page from a queue (No once it is empty)
// and records what was asked; onAsk runs inside the question, as a nested
// event loop would let other code run.
class ScriptedQuestions {
public:
    struct Asked {
        QString title;
        QString text;
        QMessageBox::StandardButton defaultButton;
    };

    ScriptedQuestions()
    {
        m_previous = ui::prompts::setQuestion(
            [this](QWidget*, const QString& title, const QString& text, QMessageBox::StandardButton defaultButton) {
                asked.append({title, text, defaultButton});
                if (onAsk)
                    onAsk();
                return answers.isEmpty() ? QMessageBox::No : answers.takeFirst();
            });
    }
    ~ScriptedQuestions() { ui::prompts::setQuestion(std::move(m_previous)); }
    ScriptedQuestions(const ScriptedQuestions&) = delete;
    ScriptedQuestions& operator=(const ScriptedQuestions&) = delete;

    QList<Asked> asked;
    QList<QMessageBox::StandardButton> answers;
    std::function<void()> onAsk;

private:
    ui::prompts::Question m_previous;
};

// Types `typed` into the password input (nothing: the input is cancelled).
class ScriptedPassword {
public:
    explicit ScriptedPassword(std::optional<QString> typed = std::nullopt) : typed(std::move(typed))
    {
        m_previous = ui::configprompts::setPasswordInput([this](QWidget*) {
            ++asked;
            if (onAsk)
                onAsk();
            return this->typed;
        });
    }
    ~ScriptedPassword() { ui::configprompts::setPasswordInput(std::move(m_previous)); }
    ScriptedPassword(const ScriptedPassword&) = delete;
    ScriptedPassword& operator=(const ScriptedPassword&) = delete;

    std::optional<QString> typed;
    int asked = 0;
    std::function<void()> onAsk;

private:
    ui::configprompts::PasswordInput m_previous;
};

template <typename T> T* child(QWidget* root, const QString& name)
{
    T* found = root->findChild<T*>(name);
    if (!found)
        qWarning("no %s named %s", T::staticMetaObject.className(), qPrintable(name));
    return found;
}

inline QString labelText(QWidget* root, const QString& name)
{
    QLabel* label = child<QLabel>(root, name);
    return label ? label->text() : QStringLiteral("<missing %1>").arg(name);
}

inline bool clickEnabled(QWidget* root, const QString& name)
{
    auto* button = child<QAbstractButton>(root, name);
    if (!button || !button->isEnabled())
        return false;
    button->click();
    return true;
}

// Sets a spin box as an operator would: the value counts once editing ends.
inline void typeValue(QWidget* root, const QString& name, double value)
{
    auto* spin = child<QDoubleSpinBox>(root, name);
    QVERIFY(spin);
    spin->setValue(value);
}

// The front's published state of an idle joint, for views driven by injected signals.
inline void publishIdle(AsyncDeviceService& front, bool connected = true, bool enabled = false)
{
    front.connectionState = connected ? 2 : 0;
    front.enabled = enabled;
    front.powerState = 0;
    front.operation = DeviceOperation::Idle;
    front.motionActive = false;
    front.linearityActive = false;
    emit front.stateChanged();
}

// A command-44 reply as the joint sends it.
inline QByteArray parameterReply(quint16 id, quint8 access, float value, float minimum, float maximum,
                                 float defaultValue = 0)
{
    QByteArray reply(24, Qt::Uninitialized);
    auto* out = reinterpret_cast<uchar*>(reply.data());
    qToLittleEndian<quint16>(id, out);
    qToLittleEndian<quint16>(0, out + 2);
    out[4] = 0;
    out[5] = access;
    qToLittleEndian<quint16>(1, out + 6);
    qToLittleEndian<float>(value, out + 8);
    qToLittleEndian<float>(minimum, out + 12);
    qToLittleEndian<float>(maximum, out + 16);
    qToLittleEndian<float>(defaultValue, out + 20);
    return reply;
}

// What the tests of the configuration views share, as a base of the test
// class: a front on the simulated drive, the view under test, and the rule
// that no real dialog opens. Call startView() from init() and endView() from
// cleanup().
class SystemConfigViewTest {
protected:
    std::unique_ptr<AsyncDeviceService> front;
    // No real dialog may open: anything a test does not script is answered No or cancelled.
    std::unique_ptr<ScriptedQuestions> unscriptedQuestions;
    std::unique_ptr<ScriptedPassword> unscriptedPassword;
    std::unique_ptr<QWidget> view;

    void startView()
    {
        unscriptedQuestions = std::make_unique<ScriptedQuestions>();
        unscriptedPassword = std::make_unique<ScriptedPassword>();
        front = std::make_unique<AsyncDeviceService>(Simulated);
    }
    // Fails the test when a question or the password was asked without a script.
    void endView()
    {
        const bool unscripted = !unscriptedQuestions->asked.isEmpty() || unscriptedPassword->asked > 0;
        unscriptedPassword.reset();
        unscriptedQuestions.reset();
        view.reset();
        front.reset();
        QVERIFY2(!unscripted, "a question or the password was asked without a script");
    }
    void buildView(QWidget* (*factory)(ui::PageContext))
    {
        ui::PageContext context;
        context.service = front.get();
        view.reset(factory(context));
    }
    bool enabled(const QString& name) { return child<QWidget>(view.get(), name)->isEnabled(); }
    bool dirty() { return view->property("dirty").toBool(); }
};

}  // namespace fenmoor::test
