#pragma once

// Records every signal of one object in the order of emission, with its
// arguments as QVariants (the records are registered meta types).
//
//   fenmoor::test::SignalRecorder events(&service);
//   service.disconnectDevice();
//   QCOMPARE(events.names().mid(events.size() - 2),
//            (QList<QByteArray>{"versionChanged", "refreshRateChanged"}));
//   QVERIFY(events.messages().contains(u"断开会话 · ..."_qs));
//
// Connections are direct, so a signal is recorded before emit returns; only
// signals emitted in the recorder's thread (or queued to it and delivered) are
// seen. `only` limits the recording to the given signal names.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariant>

namespace fenmoor::test {

class SignalRecorder : public QObject {
public:
    struct Entry {
        QByteArray name;
        QVariantList args;
    };

    explicit SignalRecorder(QObject* sender, QList<QByteArray> only = {});

    QList<Entry> entries;

    int size() const { return int(entries.size()); }
    void clear() { entries.clear(); }
    QList<QByteArray> names() const;
    int count(const QByteArray& name) const;
    // Arguments of the n-th (from 0) or last emission of a signal; empty when
    // there is none.
    QVariantList args(const QByteArray& name, int n = 0) const;
    QVariantList last(const QByteArray& name) const;
    int indexOf(const QByteArray& name, int from = 0) const;
    // Texts of every message(QString) in order.
    QStringList messages() const;

    int qt_metacall(QMetaObject::Call call, int id, void** arguments) override;

private:
    QObject* m_sender;
    QList<int> m_signalIndex;
};

}  // namespace fenmoor::test
