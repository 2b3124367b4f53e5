#pragma once

// Fires a widget's named timer at once instead of waiting for it: the handler
// runs before the call returns, a single-shot timer is stopped first, like a
// real expiry. False when no such timer is armed.

#include <QMetaObject>
#include <QObject>
#include <QTimer>

namespace fenmoor::test {

inline bool fireTimer(QObject* owner, const QString& name)
{
    auto* timer = owner ? owner->findChild<QTimer*>(name) : nullptr;
    if (!timer || !timer->isActive())
        return false;
    if (timer->isSingleShot())
        timer->stop();
    return QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
}

}  // namespace fenmoor::test
