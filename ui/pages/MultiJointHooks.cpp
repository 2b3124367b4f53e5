#include "ui/pages/MultiJointHooks.h"

#include <QElapsedTimer>

namespace fenmoor::ui::multijoint {

namespace {

Question& question()
{
    static Question installed;
    return installed;
}

Clock& clock()
{
    static Clock installed;
    return installed;
}

RequestObserver& observer()
{
    static RequestObserver installed;
    return installed;
}

template <typename T>
T replace(T& slot, T replacement)
{
    T previous = std::move(slot);
    slot = std::move(replacement);
    return previous;
}

} // namespace

Question setQuestion(Question replacement) { return replace(question(), std::move(replacement)); }

QMessageBox::StandardButton ask(QWidget* parent, const QString& title, const QString& text)
{
    if (question())
        return question()(parent, title, text);
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
}

Clock setClock(Clock replacement) { return replace(clock(), std::move(replacement)); }

qint64 nowMs()
{
    if (clock())
        return clock()();
    static const QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.elapsed();
}

RequestObserver setRequestObserver(RequestObserver replacement) { return replace(observer(), std::move(replacement)); }

void observeRequest(MultiAction action, const QList<int>& nodes, const QList<Motion>& motions, int rateHz,
                    const QList<PositionFollow>& follows)
{
    if (observer())
        observer()(action, nodes, motions, rateHz, follows);
}

} // namespace fenmoor::ui::multijoint
