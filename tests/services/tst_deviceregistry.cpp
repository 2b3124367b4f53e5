/*
 * Checks a list of boards and motors kept in QSettings: what it loads, refuses and writes, and
 * which signals it sends. A typical case writes a JSON document with store(), builds a registry on
 * the same path, records its signals and compares lists, messages and stored bytes. Motors depend
 * on a board with the same IP, and loading, adding and removing all follow that link. Loading
 * drops bad entries, while a bad addition is refused with a message. A second registry on the same
 * path shows what was really saved.
 */
#include "core/protocol/CanFrame.h"
#include "core/services/DeviceRegistry.h"
#include "tests/support/SignalRecorder.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

using fenmoor::BoardProfile;
using fenmoor::DeviceAddress;
using fenmoor::DeviceRegistry;
using fenmoor::DeviceSession;
using fenmoor::test::SignalRecorder;

namespace {

// Additions compare this name with case, whereas loading keeps a board that has another name and
// gives it this one.
const QString kProtocol = QStringLiteral("corvane.wirelay.canfd.v1");

BoardProfile board(const QString& ip, quint32 bitrate = 5000000, const QString& protocol = kProtocol)
{
    return BoardProfile{ip, bitrate, protocol};
}

DeviceAddress motor(const QString& ip, int channel, int id)
{
    // The casts are needed because braces reject an int as narrowing. They also wrap: 16 stays 16
    // and is out of range, but 256 would turn into a valid 0.
    return DeviceAddress{ip, std::uint8_t(channel), std::uint8_t(id)};
}

DeviceSession session(const QString& ip, int channel, int id, int bitrate = 5000000,
                      const QString& protocol = kProtocol)
{
    return DeviceSession{motor(ip, channel, id), bitrate, protocol};
}

// Signals of a registry in the order they came, errors with their text.
QString line(const SignalRecorder::Entry& event)
{
    // Whatever is not "changed" is taken for an error with its message as first argument.
    return event.name == "changed" ? QStringLiteral("changed") : event.args.value(0).toString();
}

}  // namespace

class DeviceRegistryTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Set by init() before each case; failingStore() then points it elsewhere.
    QString m_path;

    void store(const QByteArray& json, bool withData = true)
    {
        // This local QSettings writes its data when it goes out of scope, so a registry built
        // after the call finds it.
        QSettings settings(m_path, QSettings::IniFormat);
        settings.clear();
        // The schema key marks a store as used. Without it the registry starts with its defaults;
        // with it, an absent document means empty lists.
        settings.setValue("registry/schema", 1);
        if (withData)
            settings.setValue("registry/data", json);
    }

private slots:
    void init()
    {
        // Qt Test calls init() before each data row too, and the rows of one function share this
        // name. Removing the file keeps a row from seeing what the one before it stored.
        m_path = m_dir.filePath(QStringLiteral("%1.ini").arg(QTest::currentTestFunction()));
        QFile::remove(m_path);
    }

    void defaultsWithoutStoredRegistry()
    {
        DeviceRegistry registry(m_path);
        const QString ip = QString::fromLatin1(fenmoor::defaultAdapterAddress);
        QCOMPARE(registry.boards, QList<BoardProfile>({board(ip)}));
        QCOMPARE(registry.motors, QList<DeviceAddress>({motor(ip, 0, 1)}));
        // The defaults reach the store only with the first change.
        QVERIFY(!QSettings(m_path, QSettings::IniFormat).contains("registry/schema"));
    }

    void defaultStoreIsTheApplicationSettings()
    {
        {
            DeviceRegistry registry;
            QVERIFY(registry.addBoard(board("10.9.9.9")));
        }
        QCOMPARE(QSettings().value("registry/schema").toInt(), 1);
        DeviceRegistry again;
        // The default board plus the added one. This holds only if the application settings
        // contain no registry when the case starts.
        QCOMPARE(again.boards.size(), 2);
        QCOMPARE(again.boards.last().ip, QStringLiteral("10.9.9.9"));
    }

    void roundTrip()
    {
        {
            DeviceRegistry registry(m_path);
            QVERIFY(registry.addBoard(board(" 10.0.0.7 ", 8000000)));
            QVERIFY(registry.addMotor(motor("10.0.0.7", 2, 12)));
            QVERIFY(registry.addMotor(motor("10.0.0.7", 0, 0)));
            // Removal goes by index. Additions are appended, so the default motor is still at 0.
            QVERIFY(registry.removeMotor(0));  // the default motor
        }
        QSettings settings(m_path, QSettings::IniFormat);
        QCOMPARE(settings.value("registry/schema").toInt(), 1);
        const QString def = QString::fromLatin1(fenmoor::defaultAdapterAddress);
        QCOMPARE(settings.value("registry/data").toByteArray(),
                 (QStringLiteral("{\"boards\":[{\"bitrate\":5000000,\"ip\":\"%1\",\"protocol\":\"%2\"},"
                                 "{\"bitrate\":8000000,\"ip\":\"10.0.0.7\",\"protocol\":\"%2\"}],"
                                 "\"motors\":[{\"channel\":2,\"id\":12,\"ip\":\"10.0.0.7\"},"
                                 "{\"channel\":0,\"id\":0,\"ip\":\"10.0.0.7\"}]}")
                      .arg(def, kProtocol))
                     .toUtf8());

        DeviceRegistry loaded(m_path);
        QCOMPARE(loaded.boards, QList<BoardProfile>({board(def), board("10.0.0.7", 8000000)}));
        QCOMPARE(loaded.motors, QList<DeviceAddress>({motor("10.0.0.7", 2, 12), motor("10.0.0.7", 0, 0)}));
    }

    void refusalsOnLoad_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("boards");
        QTest::addColumn<QStringList>("motors");
        const QByteArray b1 = R"({"ip":"10.0.0.1","bitrate":5000000,"protocol":"corvane.wirelay.canfd.v1"})";

        QTest::newRow("not JSON") << QByteArray("{boards") << QStringList() << QStringList();
        QTest::newRow("not an object") << QByteArray("[1,2]") << QStringList() << QStringList();
        // A foreign protocol name does not cost the board its place: it is loaded with its rate of
        // 8000000 under the built-in name.
        QTest::newRow("other protocol read as built-in")
            << QByteArray(R"({"boards":[{"ip":"10.0.0.1","bitrate":8000000,"protocol":"other.v9"}]})")
            << QStringList({"10.0.0.1@8000000"}) << QStringList();
        QTest::newRow("bad rate drops board and motors")
            << QByteArray(R"({"boards":[{"ip":"10.0.0.1","bitrate":1000000},)" + b1.mid(0, 0)
                          + R"({"ip":"10.0.0.2","bitrate":5000000}],)"
                            R"("motors":[{"ip":"10.0.0.1","channel":0,"id":1},{"ip":"10.0.0.2","channel":1,"id":2}]})")
            << QStringList({"10.0.0.2@5000000"}) << QStringList({"10.0.0.2 / CAN 1 / M2"});
        QTest::newRow("missing rate") << QByteArray(R"({"boards":[{"ip":"10.0.0.1"}]})") << QStringList()
                                      << QStringList();
        QTest::newRow("addresses normalising alike")
            << QByteArray(R"({"boards":[{"ip":"10.0.0.1","bitrate":5000000},{"ip":"10.1","bitrate":8000000}]})")
            << QStringList({"10.0.0.1@5000000"}) << QStringList();
        // The last entry wraps an IPv4 address in IPv6 notation; it is refused as well and not
        // unwrapped to 10.0.0.3.
        QTest::newRow("IPv6 and host names")
            << QByteArray(R"({"boards":[{"ip":"::1","bitrate":5000000},{"ip":"localhost","bitrate":5000000},)"
                          R"({"ip":"::ffff:10.0.0.3","bitrate":5000000}]})")
            << QStringList() << QStringList();
        QTest::newRow("board stored unnormalised")
            << QByteArray(R"({"boards":[{"ip":"10.0.0.01","bitrate":5000000}],"motors":[)"
                          R"({"ip":"10.0.0.01","channel":0,"id":1},{"ip":"10.0.0.1","channel":0,"id":3}]})")
            << QStringList({"10.0.0.1@5000000"}) << QStringList({"10.0.0.1 / CAN 0 / M3"});
        // One of eight entries survives. Channels 4 and -1, id 16, a missing channel, a repeat, an
        // IP without a board and a missing IP all go. A missing channel is not read as 0. The
        // survivor has the highest channel and id, 3 and 15.
        QTest::newRow("motor ranges and duplicates")
            << QByteArray("{\"boards\":[" + b1
                          + R"(],"motors":[)"
                            R"({"ip":"10.0.0.1","channel":4,"id":1},{"ip":"10.0.0.1","channel":-1,"id":1},)"
                            R"({"ip":"10.0.0.1","channel":0,"id":16},{"ip":"10.0.0.1","id":1},)"
                            R"({"ip":"10.0.0.1","channel":3,"id":15},{"ip":"10.0.0.1","channel":3,"id":15},)"
                            R"({"ip":"10.0.0.9","channel":0,"id":1},{"channel":0,"id":1}]})")
            << QStringList({"10.0.0.1@5000000"}) << QStringList({"10.0.0.1 / CAN 3 / M15"});
    }
    void refusalsOnLoad()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, boards);
        QFETCH(QStringList, motors);
        store(json);
        DeviceRegistry registry(m_path);
        QStringList gotBoards;
        for (const BoardProfile& b : registry.boards) {
            QCOMPARE(b.protocol, kProtocol);
            gotBoards << QStringLiteral("%1@%2").arg(b.ip).arg(b.bitrate);
        }
        QStringList gotMotors;
        for (const DeviceAddress& m : registry.motors)
            gotMotors << m.key();
        QCOMPARE(gotBoards, boards);
        QCOMPARE(gotMotors, motors);
        // Loading reports nothing and rewrites nothing.
        QCOMPARE(QSettings(m_path, QSettings::IniFormat).value("registry/data").toByteArray(), json);
    }

    void schemaWithoutDataIsEmpty()
    {
        // Differs from a first run, where no schema is stored: a used but empty registry does not
        // get the default board and motor back.
        store({}, false);
        DeviceRegistry registry(m_path);
        QVERIFY(registry.boards.isEmpty());
        QVERIFY(registry.motors.isEmpty());
    }

    void addBoardRefusals_data()
    {
        QTest::addColumn<BoardProfile>("candidate");
        QTest::addColumn<QString>("message");
        const QString invalid = QStringLiteral("通信板地址、波特率或协议无效");
        QTest::newRow("not an address") << board("10.0.0.300") << invalid;
        QTest::newRow("IPv6") << board("::1") << invalid;
        QTest::newRow("empty") << board("") << invalid;
        QTest::newRow("zero-padded part") << board("10.0.0.010") << invalid;
        QTest::newRow("three parts") << board("10.0.1") << invalid;
        QTest::newRow("bare number") << board("167772165") << invalid;
        QTest::newRow("rate") << board("10.0.0.5", 1000000) << invalid;
        QTest::newRow("protocol case") << board("10.0.0.5", 5000000, "Corvane.wirelay.canfd.v1") << invalid;
        // The trimmed IP alone identifies a board. The different rate does not make this a second
        // one, nor does it update the stored board.
        QTest::newRow("existing, padded") << board("  10.0.0.4 ", 8000000) << QStringLiteral("该 IP 的通信板已存在");
    }
    void addBoardRefusals()
    {
        QFETCH(BoardProfile, candidate);
        QFETCH(QString, message);
        store(R"({"boards":[{"ip":"10.0.0.4","bitrate":5000000}]})");
        DeviceRegistry registry(m_path);
        SignalRecorder events(&registry, line);
        QVERIFY(!registry.addBoard(candidate));
        // The message is the only signal: a refused addition must not announce a change.
        QCOMPARE(events.lines(), QStringList({message}));
        QCOMPARE(registry.boards.size(), 1);
    }

    // Blanks around a typed address go; a zero-padded part is refused above,
    // since it would be read as octal.
    void addBoardStoresTheTrimmedText()
    {
        store(R"({"boards":[]})");
        DeviceRegistry registry(m_path);
        SignalRecorder events(&registry, line);
        QVERIFY(registry.addBoard(board(" 10.0.0.4 ", 8000000)));
        QCOMPARE(registry.boards, QList<BoardProfile>({board("10.0.0.4", 8000000)}));
        QCOMPARE(events.lines(), QStringList({"changed"}));
    }

    void removeBoardTakesItsMotors()
    {
        store(
            R"({"boards":[{"ip":"10.0.0.1","bitrate":5000000},{"ip":"10.0.0.2","bitrate":5000000}],"motors":[)"
            R"({"ip":"10.0.0.1","channel":0,"id":1},{"ip":"10.0.0.2","channel":0,"id":1},{"ip":"10.0.0.1","channel":1,"id":1}]})");
        DeviceRegistry registry(m_path);
        SignalRecorder events(&registry, line);
        QVERIFY(!registry.removeBoard(" 10.0.0.1"));  // compared exactly
        QVERIFY(events.lines().isEmpty());
        QVERIFY(registry.removeBoard("10.0.0.1"));
        // The board and its two motors go in one step with one signal, so a listener is not called
        // in between with motors whose board is gone.
        QCOMPARE(events.lines(), QStringList({"changed"}));
        QCOMPARE(registry.boards, QList<BoardProfile>({board("10.0.0.2")}));
        QCOMPARE(registry.motors, QList<DeviceAddress>({motor("10.0.0.2", 0, 1)}));
        // A fresh registry reads the store again, which shows that the motors' removal was saved
        // and not just made in memory.
        QCOMPARE(DeviceRegistry(m_path).motors, registry.motors);
    }

    void motorRefusals()
    {
        store(R"({"boards":[{"ip":"10.0.0.1","bitrate":5000000}],"motors":[{"ip":"10.0.0.1","channel":0,"id":1}]})");
        DeviceRegistry registry(m_path);
        SignalRecorder events(&registry, line);
        const QString invalid = QStringLiteral("请先添加对应通信板，并设置有效的通道和电机 ID");
        QVERIFY(!registry.addMotor(motor("10.0.0.1", 4, 1)));
        QVERIFY(!registry.addMotor(motor("10.0.0.1", 0, 16)));
        QVERIFY(!registry.addMotor(motor("10.0.0.2", 0, 2)));
        QVERIFY(!registry.addMotor(motor("10.0.0.01", 0, 2)));
        // Valid in every part but already listed, hence the different message.
        QVERIFY(!registry.addMotor(motor("10.0.0.1", 0, 1)));
        QCOMPARE(events.lines(),
                 QStringList({invalid, invalid, invalid, invalid, QStringLiteral("该通道与电机 ID 已存在")}));
        events.clear();
        // With one motor listed, 0 is the only valid index. An index outside the list returns
        // false without a signal, unlike a refused addition.
        QVERIFY(!registry.removeMotor(-1));
        QVERIFY(!registry.removeMotor(1));
        QVERIFY(events.lines().isEmpty());
        // Channel 3 and id 15 are the highest accepted. The new motor sits at index 1 until the
        // old one at 0 is removed.
        QVERIFY(registry.addMotor(motor("10.0.0.1", 3, 15)));
        QVERIFY(registry.removeMotor(0));
        QCOMPARE(events.lines(), QStringList({"changed", "changed"}));
        QCOMPARE(registry.motors, QList<DeviceAddress>({motor("10.0.0.1", 3, 15)}));
    }

    void discoveredSessions()
    {
        store(R"({"boards":[{"ip":"10.0.0.1","bitrate":5000000}],"motors":[{"ip":"10.0.0.1","channel":0,"id":1}]})");
        DeviceRegistry registry(m_path);
        SignalRecorder events(&registry, line);

        // Already listed with the same rate: nothing saved, nothing announced.
        QVERIFY(registry.storeDiscoveredSession(session(" 10.0.0.1 ", 0, 1)));
        QVERIFY(events.lines().isEmpty());

        // The same joint at the other rate updates its board.
        QVERIFY(registry.storeDiscoveredSession(session("10.0.0.1", 0, 1, 8000000)));
        QCOMPARE(events.lines(), QStringList({"changed"}));
        QCOMPARE(registry.boards, QList<BoardProfile>({board("10.0.0.1", 8000000)}));
        QCOMPARE(registry.motors.size(), 1);

        // A new board and motor together, one save.
        events.clear();
        QVERIFY(registry.storeDiscoveredSession(session("10.0.0.2", 3, 0)));
        QCOMPARE(events.lines(), QStringList({"changed"}));
        QCOMPARE(registry.boards.last(), board("10.0.0.2"));
        QCOMPARE(registry.motors.last(), motor("10.0.0.2", 3, 0));
        QCOMPARE(DeviceRegistry(m_path).boards, registry.boards);

        events.clear();
        const QString invalid = QStringLiteral("自动连接结果无效，未保存设备");
        QVERIFY(!registry.storeDiscoveredSession(session("10.0.0.300", 0, 1)));
        QVERIFY(!registry.storeDiscoveredSession(session("10.0.0.010", 0, 1)));
        QVERIFY(!registry.storeDiscoveredSession(session("10.0.0.1", 4, 1)));
        QVERIFY(!registry.storeDiscoveredSession(session("10.0.0.1", 0, 16)));
        QVERIFY(!registry.storeDiscoveredSession(session("10.0.0.1", 0, 1, 1000000)));
        QVERIFY(!registry.storeDiscoveredSession(session("10.0.0.1", 0, 1, 5000000, "CORVANE.wirelay.canfd.v1")));
        // One message for each of the six refused calls, with no "changed" between them. The
        // protocol name is compared with case here too.
        QCOMPARE(events.lines(), QStringList(6, invalid));
    }

    // A stored document that does not parse is reported once the owner
    // listens, kept under a backup key, and only then overwritten by a change.
    void unreadableDocumentIsReportedAndKept_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("not JSON") << QByteArray("{boards");
        QTest::newRow("not an object") << QByteArray("[1,2]");
    }
    void unreadableDocumentIsReportedAndKept()
    {
        QFETCH(QByteArray, json);
        store(json);
        DeviceRegistry registry(m_path);
        // The recorder attaches after the constructor has read the store, so a report sent during
        // construction would be lost. It comes later, from the event loop that QTRY_COMPARE runs.
        SignalRecorder events(&registry, line);
        // The store has a schema key, so the unreadable document leaves an empty list and not the
        // default board.
        QVERIFY(registry.boards.isEmpty());
        QTRY_COMPARE(events.lines(), QStringList{"设备配置无法读取，原数据已另存备份，设备列表为空"});
        {
            // Scoped so that this reader is gone before the registry writes again. At this point
            // both keys hold the original bytes.
            QSettings stored(m_path, QSettings::IniFormat);
            QCOMPARE(stored.value("registry/unreadableData").toByteArray(), json);
            QCOMPARE(stored.value("registry/data").toByteArray(), json);
        }

        events.clear();
        QVERIFY(registry.addBoard(board("10.0.0.1")));
        QCOMPARE(events.lines(), QStringList{"changed"});
        QSettings stored(m_path, QSettings::IniFormat);
        // The backup has to outlast the save that replaces the document, as it is then the only
        // copy of the old bytes.
        QCOMPARE(stored.value("registry/unreadableData").toByteArray(), json);
        QVERIFY(stored.value("registry/data").toByteArray().contains("10.0.0.1"));
    }

    // A readable document, even one with invalid entries, loads silently.
    void readableDocumentLoadsSilently()
    {
        store(R"({"boards":[{"ip":"10.0.0.300","bitrate":5000000}],"motors":[]})");
        DeviceRegistry registry(m_path);
        SignalRecorder events(&registry, line);
        // A report about the document would come from the event loop, so the loop has to run
        // before silence proves anything.
        QCoreApplication::processEvents();
        QVERIFY(events.lines().isEmpty());
        QVERIFY(!QSettings(m_path, QSettings::IniFormat).contains("registry/unreadableData"));
    }

    // Each save reports its own outcome: a failure does not taint the next one.
    void failingStore()
    {
        // A plain file takes the place of the store's directory, so nothing can be created beneath
        // it. Unlike a read-only directory, this also stops a user with full rights.
        const QString blocker = m_dir.filePath("blocker");
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        m_path = blocker + "/registry.ini";

        DeviceRegistry registry(m_path);
        SignalRecorder events(&registry, line);
        // addBoard() returns true despite the failed save. The error comes first, then "changed",
        // because the list in memory did change.
        QVERIFY(registry.addBoard(board("10.0.0.1")));
        QCOMPARE(events.lines(), QStringList({"设备配置保存失败", "changed"}));
        QCOMPARE(registry.boards.size(), 2);  // the change stays in memory

        QVERIFY(QFile::remove(blocker));
        // With a real directory at that place, the same path can now be written.
        QVERIFY(QDir().mkpath(blocker));
        events.clear();
        // A save writes the whole registry, so this one also stores the board whose own save
        // failed. The reload below compares both lists for that reason.
        QVERIFY(registry.addMotor(motor("10.0.0.1", 1, 1)));
        QCOMPARE(events.lines(), QStringList({"changed"}));
        DeviceRegistry loaded(m_path);
        QCOMPARE(loaded.boards, registry.boards);
        QCOMPARE(loaded.motors, registry.motors);
    }
};

BRACKWELL_TEST_MAIN(DeviceRegistryTest)
#include "tst_deviceregistry.moc"
