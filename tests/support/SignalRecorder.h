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
//
// With a format, lines() renders the emissions as text, for tests that compare
// a whole sequence at once:
//
//   fenmoor::test::SignalRecorder events(&registry, [](const auto& e) {
//       return e.name == "changed" ? u"changed"_qs : e.args.value(0).toString();
//   });
//   QCOMPARE(events.lines(), QStringList({"changed"}));

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace fenmoor::test {

class SignalRecorder : public QObject {
public:
    struct Entry {
        QByteArray name;
        QVariantList args;
    };

    // One emission as a line of text; a null QString leaves it out of lines().
    using Format = std::function<QString(const Entry&)>;

    explicit SignalRecorder(QObject* sender, QList<QByteArray> only = {});
    SignalRecorder(QObject* sender, Format format);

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
    // Every emission rendered by the format, in order.
    QStringList lines() const;

    int qt_metacall(QMetaObject::Call call, int id, void** arguments) override;

private:
    QObject* m_sender;
    QList<int> m_signalIndex;
    Format m_format;
};

}  // namespace fenmoor::test
