/*
 * Stands in for the wire: every frame ends up in sendOne, which records it and then looks for a
 * reply. Scripted failures come first, then the responder, then the first usable rule, whose
 * timing decides whether the reply is emitted inside send, from a timer or by releaseHeld().
 * Immediate replies run their handlers before send returns, so the script and the lists must be up
 * to date before each emit.
 */
#include "tests/support/ScriptedTransport.h"

#include "tests/support/Builders.h"

#include <QPointer>
#include <QTimer>

#include <optional>
#include <utility>

namespace fenmoor::test {

ScriptedTransport::ScriptedTransport(QObject* parent) : Transport(parent) { }

bool ScriptedTransport::open(const DeviceSession& session)
{
    opened.append(session);
    // The attempt is recorded above even when it fails, and a failed open leaves the transport
    // closed.
    m_open = !failOpen;
    return m_open;
}

void ScriptedTransport::close()
{
    ++closes;
    m_open = false;
}

bool ScriptedTransport::send(const CanFrame& frame) { return sendOne(frame); }

bool ScriptedTransport::sendBatch(const QList<CanFrame>& frames)
{
    if (frames.isEmpty() || !m_open)
        return false;
    // The batch is stored whole before sending. If a frame fails, those before it are in `sent`,
    // that one is in `failed`, and those after it appear only here.
    batches.append(frames);
    for (const CanFrame& frame : frames) {
        if (!sendOne(frame))
            return false;
    }
    return true;
}

// Uses up one failure from the first entry that matches; a negative count is never lowered and so
// lasts until clearFailures().
bool ScriptedTransport::takeFailure(int command)
{
    for (Failure& failure : m_failures) {
        if ((failure.command == -1 || failure.command == command) && failure.remaining != 0) {
            if (failure.remaining > 0)
                --failure.remaining;
            return true;
        }
    }
    return false;
}

bool ScriptedTransport::sendOne(const CanFrame& frame)
{
    const int command = int(frame.command);
    // While closed, takeFailure is not reached, so a send on a closed transport uses up no
    // scripted failure.
    if (!m_open || takeFailure(command)) {
        failed.append(frame);
        return false;
    }
    sent.append(frame);
    journal->append(frame);

    if (responder) {
        const QList<CanFrame> replies = responder(frame);
        if (!replies.isEmpty()) {
            for (const CanFrame& reply : replies)
                emit frameReceived(reply);
            return true;
        }
    }
    // Pick the rule first: a handler of the reply may change the script.
    std::optional<Rule> chosen;
    // The rule is counted down and copied before any emit, so a handler may call clearRules() or
    // add rules without touching the one in use. With one use left, a nested send of the same
    // command already finds the next rule.
    for (Rule& rule : m_rules) {
        if (rule.command != command || rule.remaining == 0)
            continue;
        if (rule.remaining > 0)
            --rule.remaining;
        chosen = rule;
        break;
    }
    if (!chosen)
        return true;
    const CanFrame reply = replyTo(frame, chosen->payload);
    switch (chosen->timing) {
    case Timing::Immediate: emit frameReceived(reply); break;
    case Timing::Delayed: {
        QPointer<ScriptedTransport> self(this);
        QTimer::singleShot(chosen->delayMs, this, [self, reply] {
            // A close before the timer fires drops the reply; if the transport has been opened
            // again by then, the reply still goes out.
            if (self && self->m_open)
                emit self->frameReceived(reply);
        });
        break;
    }
    case Timing::Held: held.append(reply); break;
    }
    return true;
}

void ScriptedTransport::addRule(Rule rule) { m_rules.append(std::move(rule)); }

void ScriptedTransport::answer(int command, QByteArray payload, int times)
{
    addRule({command, std::move(payload), Timing::Immediate, 0, times});
}

void ScriptedTransport::answerAfter(int command, QByteArray payload, int delayMs, int times)
{
    addRule({command, std::move(payload), Timing::Delayed, delayMs, times});
}

void ScriptedTransport::answerHeld(int command, QByteArray payload, int times)
{
    addRule({command, std::move(payload), Timing::Held, 0, times});
}

void ScriptedTransport::silence(int command)
{
    m_rules.removeIf([command](const Rule& rule) { return rule.command == command; });
}

void ScriptedTransport::clearRules() { m_rules.clear(); }

void ScriptedTransport::failSends(int command, int times) { m_failures.append({command, times}); }

void ScriptedTransport::clearFailures() { m_failures.clear(); }

void ScriptedTransport::releaseHeld()
{
    // The list is emptied first, so a reply that a handler causes to be held waits for the next
    // release. Replies met while closed are dropped.
    const QList<CanFrame> replies = std::exchange(held, {});
    for (const CanFrame& reply : replies) {
        if (m_open)
            emit frameReceived(reply);
    }
}

void ScriptedTransport::inject(const CanFrame& frame) { emit frameReceived(frame); }

CanFrame ScriptedTransport::replyTo(const CanFrame& request, QByteArray payload)
{
    // The qualifier is needed: the member hides the free function of the same name, and a plain
    // call would recurse.
    return test::replyTo(request, std::move(payload));
}

QList<int> ScriptedTransport::sentCommands() const
{
    QList<int> commands;
    for (const CanFrame& frame : sent)
        commands.append(int(frame.command));
    return commands;
}

int ScriptedTransport::count(int command) const
{
    int n = 0;
    for (const CanFrame& frame : sent)
        n += int(frame.command) == command;
    return n;
}

// The journal and the held replies are kept.
void ScriptedTransport::clearSent()
{
    sent.clear();
    batches.clear();
    failed.clear();
}

}  // namespace fenmoor::test
