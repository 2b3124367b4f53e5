/*
 * Records signals without declared slots: the constructor connects each chosen signal to a made-up
 * method number, and qt_metacall() turns that number back into the signal and appends its name and
 * arguments to entries. The queries scan entries afresh on each call, so clear() also resets what
 * they report.
 */
#include "tests/support/SignalRecorder.h"

#include <QMetaMethod>

namespace fenmoor::test {

SignalRecorder::SignalRecorder(QObject* sender, QList<QByteArray> only) : m_sender(sender)
{
    const QMetaObject* meta = sender->metaObject();
    // Numbers from QObject's own method count upward are free here, as the class has no Q_OBJECT.
    const int slotBase = QObject::staticMetaObject.methodCount();
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() != QMetaMethod::Signal)
            continue;
        if (method.enclosingMetaObject() == &QObject::staticMetaObject)
            continue;  // destroyed, objectNameChanged
        if (!only.isEmpty() && !only.contains(method.name()))
            continue;
        // If signals 5 and 8 are kept, they get slots 0 and 1, and slot 1 leads back to index 8.
        const int slot = int(m_signalIndex.size());
        m_signalIndex.append(i);
        QMetaObject::connect(sender, i, this, slotBase + slot, Qt::DirectConnection);
    }
}

SignalRecorder::SignalRecorder(QObject* sender, Format format) : SignalRecorder(sender)
{
    m_format = std::move(format);
}

int SignalRecorder::qt_metacall(QMetaObject::Call call, int id, void** arguments)
{
    // The base class takes off its own method count, so slotBase + 1 comes back as 1; a negative
    // id is already handled.
    id = QObject::qt_metacall(call, id, arguments);
    if (id < 0 || call != QMetaObject::InvokeMetaMethod)
        return id;
    if (id < m_signalIndex.size()) {
        const QMetaMethod method = m_sender->metaObject()->method(m_signalIndex.at(id));
        Entry entry;
        entry.name = method.name();
        // arguments[0] is reserved for a return value, so parameter p sits at p + 1. QVariant
        // copies it, since the pointers last only for the call.
        for (int p = 0; p < method.parameterCount(); ++p)
            entry.args.append(QVariant(method.parameterMetaType(p), arguments[p + 1]));
        entries.append(std::move(entry));
    }
    return -1;
}

QList<QByteArray> SignalRecorder::names() const
{
    QList<QByteArray> result;
    for (const Entry& entry : entries)
        result.append(entry.name);
    return result;
}

int SignalRecorder::count(const QByteArray& name) const
{
    int n = 0;
    for (const Entry& entry : entries)
        n += entry.name == name;
    return n;
}

QVariantList SignalRecorder::args(const QByteArray& name, int n) const
{
    for (const Entry& entry : entries) {
        // n drops only on a name match: with n = 1 the first match is passed over and the second
        // returned.
        if (entry.name == name && n-- == 0)
            return entry.args;
    }
    return {};
}

QVariantList SignalRecorder::last(const QByteArray& name) const
{
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        if (it->name == name)
            return it->args;
    }
    return {};
}

int SignalRecorder::indexOf(const QByteArray& name, int from) const
{
    for (int i = std::max(0, from); i < entries.size(); ++i) {
        if (entries.at(i).name == name)
            return i;
    }
    return -1;
}

QStringList SignalRecorder::messages() const
{
    QStringList texts;
    for (const Entry& entry : entries) {
        if (entry.name == "message" && !entry.args.isEmpty())
            texts.append(entry.args.first().toString());
    }
    return texts;
}

QStringList SignalRecorder::lines() const
{
    QStringList texts;
    if (!m_format)
        return texts;
    for (const Entry& entry : entries) {
        const QString line = m_format(entry);
        // An empty but non-null text stays as a blank line.
        if (!line.isNull())
            texts.append(line);
    }
    return texts;
}

}  // namespace fenmoor::test
