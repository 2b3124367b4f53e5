/*
 * Drives a device service end to end against a scripted transport, checking its defaults,
 * connection handshake, send rules, reply handling and close sequence without a network. A test
 * sets up the script, connects, then reads what the transport was given and what the service
 * signalled. Scripted replies arrive inside the sending call, so an undelayed handshake is already
 * finished when connecting returns. Timeouts are triggered by hand through the test access helper
 * rather than waited for. Signal recorders only see what follows their construction, so where they
 * are created decides which events a test judges. The host configuration file is state shared by
 * all tests and is removed around each one.
 */
#include "core/device/DeviceService.h"
#include "core/device/HostConfiguration.h"
#include "core/protocol/LegacyCanFdCodec.h"
#include "tests/support/DeviceServiceFixture.h"
#include "tests/support/DeviceServiceTestAccess.h"
#include "tests/support/HostConfigFile.h"
#include "tests/support/ScriptedTransport.h"
#include "tests/support/SignalRecorder.h"
#include "tests/support/TestEnvironment.h"

#include <QThread>

using namespace fenmoor;
using namespace fenmoor::test;

namespace {

// A service on a scripted transport; the joint answers the version request.
struct Rig {
    // Non-owning: the service holds the transport, so this pointer is good only while the service
    // lives. It is kept because the unique_ptr is moved away in the constructor.
    ScriptedTransport* wire = nullptr;
    std::unique_ptr<DeviceService> service;

    // With answerVersion the handshake can complete by itself; pass false to keep the service in
    // Connecting or to script another reply. delayMs is the transport's initial delay, and a
    // nonzero value such as 300 makes the first version request wait for the repeat timer.
    explicit Rig(bool answerVersion = true, int delayMs = 0)
    {
        auto owned = std::make_unique<ScriptedTransport>();
        wire = owned.get();
        wire->initialDelayMs = delayMs;
        if (answerVersion)
            wire->answer(22, versionPayload());
        service = std::make_unique<DeviceService>(std::move(owned));
    }

    void connect(const QString& ip = QStringLiteral("127.0.0.7"), int channel = 1, int node = 3)
    {
        service->connectSession(sessionFor(ip, channel, node));
    }

    // The service fills in board, channel and node from its current session, so call this after
    // connect() when the frame must look like the joint's own reply. Change the fields afterwards
    // to imitate another sender.
    CanFrame frame(int command, QByteArray payload) const
    {
        return Access::makeFrame(*service, command, std::move(payload));
    }
};

// Receives records in another thread.
class Sink : public QObject {
public:
    // Apart from the counter, these fields are plain data written in the worker thread. The test
    // reads them only after that thread has been joined, which is what makes the unsynchronised
    // access sound.
    TestResult result;
    MultiReport report;
    DeviceAddress faultAddress;
    ushort faultWord = 0;
    CanFrame frame;
    Telemetry telemetry;
    Motion target;
    SingleMotionStatistics statistics;
    // Atomic because the test thread polls it while the worker thread increments it.
    std::atomic<int> received{0};
    Qt::HANDLE thread = nullptr;
};

}  // namespace

// Qt Test runs each private slot as a test, and a slot named X_data fills the table from which X
// is run once per row. A helper placed among the private slots would therefore be run as a test
// too.
class TestDeviceServiceCore : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test and each data row, so a configuration left on disk by an aborted run
    // cannot change the rates a new service reads.
    void init() { ScopedHostConfig::remove(); }
    void cleanup() { ScopedHostConfig::remove(); }

    void constructionSetsDefaultsAndSendsNothing();
    void timerIntervals_data();
    void timerIntervals();
    void hostConfigurationRates_data();
    void hostConfigurationRates();
    void hostConfigurationCopiesTemplateOnce();
    void sendRateFromConfig_data();
    void sendRateFromConfig();

    void connectsAtOnceWithoutDelay();
    void versionRequestRepeatsOnUdpTiming();
    void handshakeTimesOut();
    void openFailure();
    void versionSendFailure();
    void versionReplyLengths_data();
    void versionReplyLengths();

    void boardByteOfAddress_data();
    void boardByteOfAddress();
    void sendGate_data();
    void sendGate();
    void failedEnableSendRestoresMarker();
    void piggyBackRidesBehindMotionBatch();
    void diagnosticRequests_data();
    void diagnosticRequests();

    void frameAcceptance_data();
    void frameAcceptance();
    void wholeBoardNumberIsCompared();
    void connectingAcceptsOnlyVersion();
    void plainReplies_data();
    void plainReplies();
    void listenerClosingStopsHandling();

    void closeSequenceInOrder();
    void closeWhileIdleSendsNoDisable();
    void failConnectionWhenDisconnectedLogsNothing();
    void deletingConnectedServiceSendsNothing();
    void transportErrorBecomesMessage();
    void recordsCrossThreads();
};

void TestDeviceServiceCore::constructionSetsDefaultsAndSendsNothing()
{
    // The token is checked on fifty separate services because one value inside the range would say
    // little about its limits. Both 0 and 65535 are excluded. Construction must also leave the
    // transport unopened and silent.
    for (int i = 0; i < 50; ++i) {
        Rig rig;
        const std::uint16_t token = rig.service->requestToken();
        QVERIFY(token >= 1 && token <= 65534);
        QVERIFY(rig.wire->sent.isEmpty());
        QVERIFY(rig.wire->opened.isEmpty());
    }
    Rig rig;
    DeviceService& s = *rig.service;
    QCOMPARE(s.connectionState(), DeviceService::Disconnected);
    QCOMPARE(s.powerState(), DeviceService::Stable);
    QCOMPARE(s.operation(), DeviceOperation::Idle);
    QVERIFY(!s.isEnabled());
    QCOMPARE(s.address(), DeviceAddress{});
    QCOMPARE(s.session(), DeviceSession{});
    QCOMPARE(s.controlMode(), -1);
    QVERIFY(s.version().isEmpty());
    QCOMPARE(s.motionSendHz(), 500);
    // Only the statistics and rate timers run without a session.
    QStringList active = Access::activeTimers(s);
    active.sort();
    // Sorted first because the order in which the names come back is not part of the check. The
    // outer parentheses stop the preprocessor from splitting the braced list at its comma into
    // extra macro arguments.
    QCOMPARE(active, (QStringList{"rateMeasurement", "statistics"}));
    // Counts all named timers, running or not, so adding or removing a timer in the service means
    // updating this number.
    QCOMPARE(Access::timerNames(s).size(), 31);
}

// These are the values right after construction, without a session or a configuration file. The
// two "default" rows follow from the fallback rate of 100 Hz: 1000 / 100 = 10 ms.
void TestDeviceServiceCore::timerIntervals_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("interval");
    QTest::addColumn<bool>("singleShot");
    QTest::addColumn<bool>("precise");
    QTest::newRow("multi maintenance") << "multiMaintenance" << 25 << false << true;
    QTest::newRow("joint poll") << "jointStatusPoll" << 1000 << false << true;
    QTest::newRow("joint window") << "jointStatusWindow" << 850 << true << true;
    QTest::newRow("enable") << "enableTimeout" << 600 << true << false;
    QTest::newRow("set-home guard") << "setHomeGuard" << 550 << true << true;
    QTest::newRow("statistics") << "statistics" << 50 << false << false;
    QTest::newRow("linearity") << "linearityPoll" << 2 << false << true;
    QTest::newRow("phase default") << "phaseAnglePoll" << 10 << false << true;
    QTest::newRow("angle error default") << "angleErrorPoll" << 10 << false << true;
    QTest::newRow("inspection step") << "inspectionStepPoll" << 1000 << false << false;
    QTest::newRow("inspection start") << "inspectionStartRepeat" << 500 << false << false;
    QTest::newRow("history") << "historyTimeout" << 1800 << true << false;
    QTest::newRow("calibration") << "calibrationReportPoll" << 500 << false << false;
    QTest::newRow("reboot") << "firmwareRebootWait" << 1500 << true << false;
    QTest::newRow("connect") << "connectTimeout" << 2200 << true << false;
    QTest::newRow("liveness") << "liveness" << 1000 << false << true;
    QTest::newRow("rates") << "rateMeasurement" << 1000 << false << false;
    QTest::newRow("mode switch") << "modeSwitchTimeout" << 1500 << true << false;
    QTest::newRow("rate change") << "canFdRateTimeout" << 1500 << true << false;
}

void TestDeviceServiceCore::timerIntervals()
{
    QFETCH(QString, name);
    QFETCH(int, interval);
    QFETCH(bool, singleShot);
    QFETCH(bool, precise);
    Rig rig;
    QTimer* timer = Access::timer(*rig.service, name);
    // Stops here when the name is unknown, since the checks below dereference the pointer.
    QVERIFY(timer);
    QCOMPARE(timer->interval(), interval);
    QCOMPARE(timer->isSingleShot(), singleShot);
    // Only precise or not is compared, so a timer expected as not precise may have either of Qt's
    // coarser types.
    QCOMPARE(timer->timerType() == Qt::PreciseTimer, precise);
}

// A rate counts only as a whole number from 1 to 500; otherwise that key alone falls back to 100
// Hz. The interval is 1000 / rate, rounded to the nearest millisecond: 7 Hz gives 142.86, so 143,
// and 3 Hz gives 333.3, so 333.
void TestDeviceServiceCore::hostConfigurationRates_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("phaseHz");
    QTest::addColumn<int>("angleErrorHz");
    QTest::addColumn<int>("phaseMs");
    QTest::addColumn<int>("angleErrorMs");
    QTest::newRow("missing") << QByteArray() << 100 << 100 << 10 << 10;
    QTest::newRow("7 and 500") << QByteArray("[periodic_queries]\nuvw_phase_angle_hz=7\nangle_error_hz=500\n") << 7
                               << 500 << 143 << 2;
    QTest::newRow("1 Hz") << QByteArray("[periodic_queries]\nuvw_phase_angle_hz=1\nangle_error_hz=1\n") << 1 << 1
                          << 1000 << 1000;
    QTest::newRow("zero and text") << QByteArray("[periodic_queries]\nuvw_phase_angle_hz=abc\nangle_error_hz=0\n")
                                   << 100 << 100 << 10 << 10;
    QTest::newRow("negative and 501") << QByteArray("[periodic_queries]\nuvw_phase_angle_hz=-3\nangle_error_hz=501\n")
                                      << 100 << 100 << 10 << 10;
    // 2.5 is not truncated to 2 but refused, giving 100 Hz, while the valid 3 beside it is kept.
    QTest::newRow("fraction") << QByteArray("[periodic_queries]\nuvw_phase_angle_hz=2.5\nangle_error_hz=3\n") << 100
                              << 3 << 10 << 333;
    QTest::newRow("one of them") << QByteArray("[periodic_queries]\nangle_error_hz=8\n") << 100 << 8 << 10 << 125;
}

void TestDeviceServiceCore::hostConfigurationRates()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, phaseHz);
    QFETCH(int, angleErrorHz);
    QFETCH(int, phaseMs);
    QFETCH(int, angleErrorMs);
    // Declared before the service so that the file is in place when the constructor reads it. An
    // empty row writes nothing and so tests the case of no file at all.
    ScopedHostConfig config;
    if (!ini.isEmpty())
        config.writeText(ini);
    QCOMPARE(HostConfiguration::filePath(), ScopedHostConfig::path());
    // The same row is checked at three levels: the parsed pair, the rates the service reports and
    // the intervals its timers really have. A mistake in converting hertz to milliseconds shows
    // only in the last.
    const auto rates = HostConfiguration::periodicQueryRates();
    QCOMPARE(rates.first, phaseHz);
    QCOMPARE(rates.second, angleErrorHz);
    Rig rig;
    QCOMPARE(rig.service->phaseAngleRateHz(), phaseHz);
    QCOMPARE(rig.service->angleErrorRateHz(), angleErrorHz);
    QCOMPARE(Access::interval(*rig.service, "phaseAnglePoll"), phaseMs);
    QCOMPARE(Access::interval(*rig.service, "angleErrorPoll"), angleErrorMs);
}

void TestDeviceServiceCore::hostConfigurationCopiesTemplateOnce()
{
    ScopedHostConfig config;
    // Writes only the template; the check below confirms that config.ini itself does not exist
    // yet. Building the service is what creates it.
    config.writeDefault({{"periodic_queries/angle_error_hz", 50}, {"motion/send_hz", 1000}});
    QVERIFY(!QFile::exists(ScopedHostConfig::path()));
    {
        Rig rig;
        QCOMPARE(rig.service->angleErrorRateHz(), 50);
        QCOMPARE(rig.service->motionSendHz(), 1000);
    }
    QVERIFY(QFile::exists(ScopedHostConfig::path()));
    // A present config.ini is never replaced by the template.
    config.write({{"periodic_queries/angle_error_hz", 20}});
    config.writeDefault({{"periodic_queries/angle_error_hz", 60}});
    QCOMPARE(HostConfiguration::periodicQueryRates().second, 20);
    // Deleted again: recreated from the template.
    QFile::remove(ScopedHostConfig::path());
    // Reading the rates is enough to recreate the file; no service is built at this point.
    QCOMPARE(HostConfiguration::periodicQueryRates().second, 60);
    QVERIFY(QFile::exists(ScopedHostConfig::path()));
}

// Of the rates tried, only 1000 replaces the default of 500. The 750 row shows that a number
// between the two is not accepted as it stands but falls back to 500, just as text does.
void TestDeviceServiceCore::sendRateFromConfig_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("hz");
    QTest::newRow("missing") << QByteArray() << 500;
    QTest::newRow("1000") << QByteArray("[motion]\nsend_hz=1000\n") << 1000;
    QTest::newRow("750") << QByteArray("[motion]\nsend_hz=750\n") << 500;
    QTest::newRow("500") << QByteArray("[motion]\nsend_hz=500\n") << 500;
    QTest::newRow("text") << QByteArray("[motion]\nsend_hz=fast\n") << 500;
}

void TestDeviceServiceCore::sendRateFromConfig()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, hz);
    ScopedHostConfig config;
    if (!ini.isEmpty())
        config.writeText(ini);
    Rig rig;
    QCOMPARE(rig.service->motionSendHz(), hz);
    // The direct read and the service must agree, so a fallback applied in only one of them would
    // fail here.
    QCOMPARE(HostConfiguration::motionSendHz(ScopedHostConfig::path()), hz);
}

void TestDeviceServiceCore::connectsAtOnceWithoutDelay()
{
    Rig rig;
    // Created before connecting so that the events of the leading disconnect and of Connecting are
    // recorded as well.
    SignalRecorder events(rig.service.get());
    rig.connect();
    DeviceService& s = *rig.service;
    // No event loop has run since connect(): request, scripted reply and state change all happened
    // within that call.
    QCOMPARE(s.connectionState(), DeviceService::Connected);
    QCOMPARE(s.version(), QStringLiteral("V3-118"));
    // The version, then the control mode is asked for once.
    QCOMPARE(rig.wire->sentCommands(), (QList<int>{22, 42}));
    QCOMPARE(rig.wire->opened.size(), 1);
    QCOMPARE(rig.wire->opened.first(), sessionFor("127.0.0.7", 1, 3));
    QCOMPARE(s.address().key(), QStringLiteral("127.0.0.7 / CAN 1 / M3"));
    const QStringList texts = events.messages();
    QVERIFY(texts.contains(QStringLiteral("正在建立通信 · 127.0.0.7 / CAN 1 / M3")));
    QCOMPARE(texts.last(), QStringLiteral("通信建立成功 · 127.0.0.7 / CAN 1 / M3"));
    QCOMPARE(events.last("versionChanged").value(0).toString(), QStringLiteral("V3-118"));
    QVERIFY(Access::isActive(s, "liveness"));
    QVERIFY(Access::isActive(s, "jointStatusPoll"));
    // Both handshake timers must be stopped on success; a connect timeout left running could
    // otherwise fire during the live session.
    QVERIFY(!Access::isActive(s, "connectTimeout"));
    QVERIFY(!Access::isActive(s, "versionRepeat"));
    // The leading disconnect of connectSession closes nothing open yet, then
    // Connecting, then Connected.
    const int connecting =
        events.indexOf("message", events.indexOf("stateChanged", events.indexOf("refreshRateChanged")));
    // The nested search proves the order from the inside out: the first refreshRateChanged comes
    // from the leading disconnect, a stateChanged follows it, and a message follows that.
    QVERIFY(connecting > 0);
}

void TestDeviceServiceCore::versionRequestRepeatsOnUdpTiming()
{
    // No scripted answer, and a delay of 300 ms that becomes the repeat interval checked below.
    Rig rig(false, 300);
    rig.connect();
    DeviceService& s = *rig.service;
    QCOMPARE(s.connectionState(), DeviceService::Connecting);
    QVERIFY(rig.wire->sent.isEmpty());  // the first request waits one interval
    QCOMPARE(Access::interval(s, "versionRepeat"), 300);
    QCOMPARE(Access::interval(s, "connectTimeout"), 2200);
    // Each firing stands for one elapsed interval and sends one more request, so three firings
    // give exactly three. The timer stays active because it repeats until a reply or the timeout
    // ends it.
    QVERIFY(Access::fire(s, "versionRepeat"));
    QVERIFY(Access::fire(s, "versionRepeat"));
    QVERIFY(Access::fire(s, "versionRepeat"));
    QCOMPARE(rig.wire->sentCommands(), (QList<int>{22, 22, 22}));
    QVERIFY(Access::isActive(s, "versionRepeat"));
    // The two numbers of the payload become the two parts of the version text, here 614 and 1214
    // in "V614-1214".
    rig.wire->inject(rig.frame(22, versionPayload(614, 1214)));
    QCOMPARE(s.connectionState(), DeviceService::Connected);
    QCOMPARE(s.version(), QStringLiteral("V614-1214"));
    QVERIFY(!Access::isActive(s, "versionRepeat"));
    QVERIFY(!Access::isActive(s, "connectTimeout"));
}

void TestDeviceServiceCore::handshakeTimesOut()
{
    Rig rig(false, 300);
    SignalRecorder events(rig.service.get());
    rig.connect();
    QVERIFY(Access::fire(*rig.service, "versionRepeat"));
    QVERIFY(Access::fire(*rig.service, "connectTimeout"));
    QCOMPARE(rig.service->connectionState(), DeviceService::Failed);
    QCOMPARE(events.messages().last(), QStringLiteral("通信建立失败 · 版本应答超时"));
    QVERIFY(!rig.wire->isOpen());
    // The two left are the statistics and rate timers that run without a session, so failing has
    // to stop every timer the handshake started.
    QVERIFY(Access::activeTimers(*rig.service).size() == 2);
    // A late version reply changes nothing.
    rig.wire->inject(rig.frame(22, versionPayload()));
    QCOMPARE(rig.service->connectionState(), DeviceService::Failed);
}

void TestDeviceServiceCore::openFailure()
{
    Rig rig;
    // The version answer stays scripted, so the refused open is the only reason the connection can
    // fail, and no request may be sent after it.
    rig.wire->failOpen = true;
    SignalRecorder events(rig.service.get());
    rig.connect();
    QCOMPARE(rig.service->connectionState(), DeviceService::Failed);
    QCOMPARE(events.messages().last(), QStringLiteral("通信建立失败 · 无法打开 UDP 会话"));
    QVERIFY(rig.wire->sent.isEmpty());
    QVERIFY(!Access::isActive(*rig.service, "connectTimeout"));
}

void TestDeviceServiceCore::versionSendFailure()
{
    Rig rig;
    // Makes the transport refuse command 22. The handshake then fails at once instead of waiting
    // for the timeout.
    rig.wire->failSends(22);
    SignalRecorder events(rig.service.get());
    rig.connect();
    QCOMPARE(rig.service->connectionState(), DeviceService::Failed);
    QCOMPARE(events.messages().last(), QStringLiteral("通信建立失败 · 版本请求发送失败"));
    // The connection failure is the one report of this error; the general send failure text must
    // not appear beside it.
    QVERIFY(!events.messages().contains(QStringLiteral("UDP 发送失败 · 命令 22")));
}

// Only the 2-byte and 4-byte forms are accepted here, the short one with 0 as its second number.
// The 3-byte row starts with 0x66 0x02, which is 614 read low byte first, yet it is refused for
// its length.
void TestDeviceServiceCore::versionReplyLengths_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("connects");
    QTest::addColumn<QString>("version");
    QTest::newRow("4 bytes") << versionPayload(614, 1214) << true << "V614-1214";
    QTest::newRow("2 bytes") << Codec::u16(614) << true << "V614-0";
    QTest::newRow("3 bytes") << QByteArray("\x66\x02\x01", 3) << false << "";
    QTest::newRow("1 byte") << QByteArray("\x01", 1) << false << "";
    QTest::newRow("8 bytes") << QByteArray(8, '\x01') << false << "";
}

void TestDeviceServiceCore::versionReplyLengths()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, connects);
    QFETCH(QString, version);
    // Built without the default answer so that the row's payload is the only version reply the
    // service gets. A refused length leaves it in Connecting, not Failed, so a later valid reply
    // could still connect it.
    Rig rig(false);
    rig.wire->answer(22, payload);
    rig.connect();
    QCOMPARE(rig.service->connectionState(), connects ? DeviceService::Connected : DeviceService::Connecting);
    QCOMPARE(rig.service->version(), version);
}

// The fourth part of the address is read as an unsigned 32-bit number and cut to its low byte: 300
// - 256 = 44, and 4294967295 gives 255. One more no longer fits in 32 bits and gives 0. An address
// with five parts also gives 0, not its third or last number.
void TestDeviceServiceCore::boardByteOfAddress_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<int>("board");
    QTest::newRow("7") << "10.0.0.7" << 7;
    QTest::newRow("300") << "10.1.2.300" << 44;
    QTest::newRow("not a number") << "10.1.2.3.4" << 0;
    QTest::newRow("missing") << "10.1.2" << 0;
    QTest::newRow("too large") << "1.2.3.4294967296" << 0;
    QTest::newRow("largest") << "1.2.3.4294967295" << 255;
}

void TestDeviceServiceCore::boardByteOfAddress()
{
    QFETCH(QString, ip);
    QFETCH(int, board);
    Rig rig;
    rig.connect(ip, 2, 12);
    const CanFrame frame = rig.frame(23, {});
    QCOMPARE(int(frame.board), board);
    QCOMPARE(int(frame.channel), 2);
    QCOMPARE(int(frame.node), 12);
    QCOMPARE(int(frame.command), 23);
    // Frames built for sending carry neither time nor sequence number; the receive time is added
    // when a frame comes in.
    QVERIFY(frame.timestamp.isNull());
    QVERIFY(!frame.sequence);
    // Compares a frame really sent as well, so the handshake is shown to use the same board byte
    // as the helper.
    QCOMPARE(int(rig.wire->sent.first().board), board);
}

// A send has three outcomes: passed, refused with a message, or dropped silently. A missing or
// recovering session refuses loudly, whereas a disable in progress drops quietly. The power
// numbers are cast to the service's enum, so the rows depend on its order.
void TestDeviceServiceCore::sendGate_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("power");
    QTest::addColumn<bool>("disableRequested");
    QTest::addColumn<int>("command");
    QTest::addColumn<bool>("passes");
    QTest::addColumn<bool>("refusalLogged");
    using S = DeviceService;
    QTest::newRow("disconnected") << int(S::Disconnected) << 0 << false << 23 << false << true;
    QTest::newRow("failed") << int(S::Failed) << 0 << false << 1 << false << true;
    QTest::newRow("connecting 22") << int(S::Connecting) << 0 << false << 22 << true << false;
    QTest::newRow("connecting 23") << int(S::Connecting) << 0 << false << 23 << false << true;
    QTest::newRow("connected") << int(S::Connected) << 0 << false << 23 << true << false;
    QTest::newRow("connected enable pending") << int(S::Connected) << 1 << false << 4 << true << false;
    QTest::newRow("disable pending motion") << int(S::Connected) << 2 << false << 4 << false << false;
    // While a disable is pending, motion is held back but the disable command itself still gets
    // through, so it can be repeated.
    QTest::newRow("disable pending disable") << int(S::Connected) << 2 << false << 1 << true << false;
    QTest::newRow("disable unconfirmed") << int(S::Connected) << 3 << false << 4 << true << false;
    QTest::newRow("requested motion") << int(S::Connected) << 0 << true << 4 << false << false;
    // A raised disable request is stricter than motion blocking: even the status read 23 is
    // dropped, and only the disable goes out.
    QTest::newRow("requested status") << int(S::Connected) << 0 << true << 23 << false << false;
    QTest::newRow("requested disable") << int(S::Connected) << 0 << true << 1 << true << false;
    QTest::newRow("recovering probe") << int(S::Recovering) << 0 << false << 22 << true << false;
    QTest::newRow("recovering other") << int(S::Recovering) << 0 << false << 23 << false << true;
    QTest::newRow("recovery disabling probe") << int(S::RecoveryDisabling) << 0 << false << 22 << true << false;
    QTest::newRow("recovery disabling other") << int(S::RecoveryDisabling) << 0 << false << 4 << false << true;
    QTest::newRow("unconfirmed probe") << int(S::RecoveredUnconfirmed) << 0 << false << 22 << true << false;
    QTest::newRow("unconfirmed other") << int(S::RecoveredUnconfirmed) << 0 << false << 51 << false << true;
}

void TestDeviceServiceCore::sendGate()
{
    QFETCH(int, state);
    QFETCH(int, power);
    QFETCH(bool, disableRequested);
    QFETCH(int, command);
    QFETCH(bool, passes);
    QFETCH(bool, refusalLogged);
    Rig rig;
    rig.connect();
    // A real session is opened first, then the rules are removed so that no scripted reply can
    // alter the state forced below. Clearing the sent list leaves just the one frame under test.
    rig.wire->clearRules();
    rig.wire->clearSent();
    DeviceService& s = *rig.service;
    Access::setState(s, DeviceService::ConnectionState(state));
    Access::setPowerState(s, DeviceService::PowerState(power));
    if (disableRequested)
        s.raiseDisableRequest();
    SignalRecorder events(&s, {"message"});
    const QByteArray payload = command == 4 ? QByteArray(16, '\0') : QByteArray();
    QCOMPARE(Access::send(s, command, payload), passes);
    QCOMPARE(rig.wire->sent.size(), passes ? 1 : 0);
    QCOMPARE(events.messages(), refusalLogged ? QStringList{"请先连接设备"} : QStringList{});
    // Leave the session quietly.
    Access::setState(s, DeviceService::Disconnected);
}

void TestDeviceServiceCore::failedEnableSendRestoresMarker()
{
    Rig rig;
    rig.connect();
    DeviceService& s = *rig.service;
    // Only the first send of command 2 fails, so the same command can be tried again further down.
    rig.wire->failSends(2, 1);
    SignalRecorder events(&s, {"message"});
    QVERIFY(!Access::send(s, 2));
    // The marker must not stay set after a failed send, or the service would take the joint as
    // having been told to enable. The session itself survives the failure.
    QVERIFY(!Access::enableSent(s));
    QCOMPARE(events.messages(), QStringList{"UDP 发送失败 · 命令 2"});
    QCOMPARE(s.connectionState(), DeviceService::Connected);
    QVERIFY(Access::send(s, 2));
    QVERIFY(Access::enableSent(s));
    QVERIFY(Access::lastPowerCommandValid(s));
    Access::setEnableSent(s, false);
}

void TestDeviceServiceCore::piggyBackRidesBehindMotionBatch()
{
    Rig rig;
    rig.connect();
    DeviceService& s = *rig.service;
    const QList<CanFrame> motion{rig.frame(4, QByteArray(16, '\0'))};
    // Baseline without the piggyback flag: the batch goes out unchanged, with one frame.
    QVERIFY(Access::sendMotionBatch(s, motion));
    QCOMPARE(rig.wire->batches.last().size(), 1);

    // The flag asks for one status read. It is appended after the motion frame, so motion keeps
    // its place at the front, and the flag is cleared once the read has gone out.
    Access::setJointStatusPiggyback(s, true);
    QVERIFY(Access::sendMotionBatch(s, motion));
    const QList<CanFrame> batch = rig.wire->batches.last();
    QCOMPARE(batch.size(), 2);
    QCOMPARE(int(batch.at(0).command), 4);
    QCOMPARE(int(batch.at(1).command), 51);
    QVERIFY(batch.at(1).payload.isEmpty());
    QVERIFY(!Access::jointStatusPiggyback(s));

    // While the joint may not be polled the read stays pending.
    Access::setJointStatusPiggyback(s, true);
    // A pending enable holds back the status read but not the motion batch, and the flag survives
    // so that a later batch can carry the read.
    Access::setPowerState(s, DeviceService::EnablePending);
    QVERIFY(Access::sendMotionBatch(s, motion));
    QCOMPARE(rig.wire->batches.last().size(), 1);
    QVERIFY(Access::jointStatusPiggyback(s));
    Access::setPowerState(s, DeviceService::Stable);
}

// Five commands are let through as diagnostics. The others, among them the disable command 1, are
// dropped without a message, so this path cannot be used to switch the joint's power.
void TestDeviceServiceCore::diagnosticRequests_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("payloadSize");
    QTest::addColumn<bool>("sent");
    QTest::newRow("29 summary") << 29 << 1 << true;
    QTest::newRow("38") << 38 << 0 << true;
    QTest::newRow("50") << 50 << 0 << true;
    QTest::newRow("51") << 51 << 0 << true;
    QTest::newRow("53") << 53 << 0 << true;
    QTest::newRow("30") << 30 << 0 << false;
    QTest::newRow("54") << 54 << 0 << false;
    QTest::newRow("1") << 1 << 0 << false;
}

void TestDeviceServiceCore::diagnosticRequests()
{
    QFETCH(int, command);
    QFETCH(int, payloadSize);
    QFETCH(bool, sent);
    Rig rig;
    rig.connect();
    rig.wire->clearSent();
    SignalRecorder events(rig.service.get(), {"message"});
    rig.service->sendDiagnostic(Command(command), QByteArray(payloadSize, '\0'));
    QCOMPARE(rig.wire->sent.size(), sent ? 1 : 0);
    QVERIFY(events.messages().isEmpty());
    // A sent fault record request also marks the read as under way in the service.
    if (command == 29)
        QVERIFY(Access::faultRecordRead(*rig.service));

    // Never while a task or a stream runs, or the joint is not connected.
    rig.wire->clearSent();
    Access::setOperation(*rig.service, DeviceOperation::Parameters);
    rig.service->sendDiagnostic(Command(command), QByteArray(payloadSize, '\0'));
    // Back to Idle before the motion tick starts, so that in the second attempt the running stream
    // is the only obstacle.
    Access::setOperation(*rig.service, DeviceOperation::Idle);
    Access::startMotionTick(*rig.service);
    rig.service->sendDiagnostic(Command(command), QByteArray(payloadSize, '\0'));
    QVERIFY(rig.wire->sent.isEmpty());
    rig.service->disconnectDevice();
    // Drops whatever the disconnect itself may have sent, leaving only the diagnostic attempt to
    // be judged.
    rig.wire->clearSent();
    rig.service->sendDiagnostic(Command(command), QByteArray(payloadSize, '\0'));
    QVERIFY(rig.wire->sent.isEmpty());
}

// Each row below the first differs from the session address in exactly one field, so a filter that
// skipped a field would let its row through. Node 31 is refused like any other foreign node.
void TestDeviceServiceCore::frameAcceptance_data()
{
    QTest::addColumn<int>("board");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("node");
    QTest::addColumn<bool>("published");
    QTest::newRow("own joint") << 7 << 1 << 3 << true;
    QTest::newRow("other board") << 8 << 1 << 3 << false;
    QTest::newRow("other channel") << 7 << 2 << 3 << false;
    QTest::newRow("other node") << 7 << 1 << 4 << false;
    QTest::newRow("broadcast node") << 7 << 1 << 31 << false;
    QTest::newRow("node 0") << 7 << 1 << 0 << false;
}

void TestDeviceServiceCore::frameAcceptance()
{
    QFETCH(int, board);
    QFETCH(int, channel);
    QFETCH(int, node);
    QFETCH(bool, published);
    Rig rig;
    rig.connect("127.0.0.7", 1, 3);
    SignalRecorder events(rig.service.get());
    CanFrame frame;
    frame.board = std::uint8_t(board);
    frame.channel = std::uint8_t(channel);
    frame.node = std::uint8_t(node);
    frame.command = Command(5);
    frame.payload = QByteArray(1, '\0');
    frame.sequence = 0x1203;
    // Taken before injecting, as the lower bound for the time the service puts on the frame. The
    // frame goes in without a timestamp, and the check below allows one millisecond of slack.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    rig.wire->inject(frame);
    QCOMPARE(events.count("responseFrame"), published ? 1 : 0);
    QCOMPARE(events.messages(), published ? QStringList{"电机复位成功"} : QStringList{});
    if (published) {
        // Listeners get the raw frame before its meaning is announced as a message.
        QCOMPARE(events.names().first(), QByteArray("responseFrame"));
        const CanFrame relayed = events.args("responseFrame").value(0).value<CanFrame>();
        QCOMPARE(relayed.timestamp.timeSpec(), Qt::UTC);
        QVERIFY(relayed.timestamp >= before.addMSecs(-1));
        QCOMPARE(relayed.sequence, std::optional<std::uint16_t>(0x1203));
        QCOMPARE(relayed.payload, frame.payload);
    }
}

void TestDeviceServiceCore::wholeBoardNumberIsCompared()
{
    Rig rig;
    rig.connect("127.0.0.300", 0, 1);  // board byte 44 in frames
    // 300 is cut to 44 in the frame, because the field has a single byte. The scripted answer is
    // in place, but the service compares with the full 300 and so stays in Connecting.
    QCOMPARE(int(rig.wire->sent.first().board), 44);
    // A reply from board 44 is not from adapter 300.
    QCOMPARE(rig.service->connectionState(), DeviceService::Connecting);
}

void TestDeviceServiceCore::connectingAcceptsOnlyVersion()
{
    Rig rig(false);
    rig.connect();
    // Created after connect(), so the events of starting the handshake are not counted and the
    // check for zero covers the three refused frames alone.
    SignalRecorder events(rig.service.get());
    rig.wire->inject(rig.frame(23, Codec::u16(0)));
    rig.wire->inject(rig.frame(22, QByteArray(3, '\x01')));
    // Valid in command and length, with the node as its only difference.
    CanFrame otherNode = rig.frame(22, versionPayload());
    otherNode.node = 4;
    rig.wire->inject(otherNode);
    QCOMPARE(events.size(), 0);
    QCOMPARE(rig.service->connectionState(), DeviceService::Connecting);
    rig.wire->inject(rig.frame(22, versionPayload()));
    QCOMPARE(rig.service->connectionState(), DeviceService::Connected);
    // The accepted reply is relayed first, and only then does the version change.
    QCOMPARE(events.names().first(), QByteArray("responseFrame"));
    QCOMPARE(events.names().at(1), QByteArray("versionChanged"));
}

// A single zero byte means success and another value failure, though a failed encoder stop has no
// text. Replies of an unexpected length, empty or two bytes, give no message either. The fault
// record is relayed without one.
void TestDeviceServiceCore::plainReplies_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("reset ok") << 5 << QByteArray(1, '\0') << QStringList{"电机复位成功"};
    QTest::newRow("reset failed") << 5 << QByteArray(1, '\x01') << QStringList{"电机复位失败"};
    QTest::newRow("reset empty") << 5 << QByteArray() << QStringList{};
    QTest::newRow("clear error ok") << 17 << QByteArray(1, '\0') << QStringList{"清除错误成功"};
    QTest::newRow("clear error failed") << 17 << QByteArray(1, '\x02') << QStringList{"清除错误失败"};
    QTest::newRow("clear error 2 bytes") << 17 << QByteArray(2, '\0') << QStringList{};
    QTest::newRow("encoder stop") << 27 << QByteArray(1, '\0') << QStringList{"编码器采集已停止"};
    QTest::newRow("encoder stop failed") << 27 << QByteArray(1, '\x01') << QStringList{};
    QTest::newRow("fault record") << 29 << QByteArray(64, '\0') << QStringList{};
}

void TestDeviceServiceCore::plainReplies()
{
    QFETCH(int, command);
    QFETCH(QByteArray, payload);
    QFETCH(QStringList, texts);
    Rig rig;
    rig.connect();
    SignalRecorder events(rig.service.get());
    rig.wire->inject(rig.frame(command, payload));
    // The frame is relayed in every row, whether or not a message follows.
    QCOMPARE(events.count("responseFrame"), 1);
    QCOMPARE(events.messages(), texts);
}

void TestDeviceServiceCore::listenerClosingStopsHandling()
{
    Rig rig;
    rig.connect();
    DeviceService& s = *rig.service;
    // Same thread, so this slot runs inside the emission and the session is gone when the emit
    // returns. The service has to notice that before it interprets the reply; otherwise it would
    // announce a reset for a closed session.
    QObject::connect(&s, &DeviceService::responseFrame, &s, [&s] { s.disconnectDevice(); });
    SignalRecorder events(&s);
    rig.wire->inject(rig.frame(5, QByteArray(1, '\0')));
    QCOMPARE(s.connectionState(), DeviceService::Disconnected);
    QVERIFY(!events.messages().contains(QStringLiteral("电机复位成功")));
}

void TestDeviceServiceCore::closeSequenceInOrder()
{
    Rig rig;
    // Gives the closing disable an immediate reply, so the test can show that a reply arriving
    // during the close is not relayed.
    rig.wire->answer(1, QByteArray(1, '\0'));
    rig.connect();
    DeviceService& s = *rig.service;
    // The enabled state is what makes the close send a disable; an idle joint gets none.
    Access::setEnabled(s, true);
    rig.wire->clearSent();
    // Connecting begins with a disconnect that may already have closed the transport, so only the
    // increase is compared.
    const int closesBefore = rig.wire->closes;
    SignalRecorder events(&s);
    s.disconnectDevice();

    // Best-effort disable straight to the transport, then the transport closes.
    QCOMPARE(rig.wire->sentCommands(), QList<int>{1});
    QCOMPARE(rig.wire->closes, closesBefore + 1);
    QCOMPARE(s.connectionState(), DeviceService::Disconnected);
    QVERIFY(!s.isEnabled());
    // The reply to the closing frame belongs to the ended session.
    QCOMPARE(events.count("responseFrame"), 0);

    // The statistics reset of the close emits zeros.
    QCOMPARE(events.names(),
             (QList<QByteArray>{"message", "singleMotionStatisticsChanged", "targetChanged", "stateChanged",
                                "versionChanged", "refreshRateChanged"}));
    QCOMPARE(events.messages(), QStringList{"断开会话 · 127.0.0.7 / CAN 1 / M3"});
    QCOMPARE(events.last("versionChanged").value(0).toString(), QStringLiteral("—"));
    QCOMPARE(events.last("refreshRateChanged").value(0).toInt(), 0);
    QCOMPARE(events.last("targetChanged").value(0).value<Motion>().position, 0.0f);
    QStringList active = Access::activeTimers(s);
    active.sort();
    QCOMPARE(active, (QStringList{"rateMeasurement", "statistics"}));
}

void TestDeviceServiceCore::closeWhileIdleSendsNoDisable()
{
    Rig rig;
    rig.connect();
    rig.wire->clearSent();
    // The generation rises by one on a close, which sets the ended session apart from the next
    // one.
    const std::uint64_t generation = Access::sessionGeneration(*rig.service);
    SignalRecorder events(rig.service.get());
    rig.service->disconnectDevice();
    QVERIFY(rig.wire->sent.isEmpty());
    QCOMPARE(Access::sessionGeneration(*rig.service), generation + 1);
    // Disconnecting again logs no second "断开会话" but still resets.
    events.clear();
    rig.service->disconnectDevice();
    QVERIFY(events.messages().isEmpty());
    // Only the last two events are compared: the reset of version and refresh rate is repeated
    // even though no session was open.
    QCOMPARE(events.names().mid(events.size() - 2), (QList<QByteArray>{"versionChanged", "refreshRateChanged"}));
}

void TestDeviceServiceCore::failConnectionWhenDisconnectedLogsNothing()
{
    Rig rig;
    SignalRecorder events(rig.service.get());
    // Without a connection attempt there is nothing to fail, so the state stays Disconnected
    // instead of turning to Failed and the given text is dropped.
    Access::failConnection(*rig.service, QStringLiteral("通信建立失败 · 版本应答超时"));
    QCOMPARE(events.size(), 0);
    QCOMPARE(rig.service->connectionState(), DeviceService::Disconnected);
}

void TestDeviceServiceCore::deletingConnectedServiceSendsNothing()
{
    auto owned = std::make_unique<ScriptedTransport>();
    // A QPointer becomes null when its object is destroyed, which later proves that the service
    // deleted its transport.
    QPointer<ScriptedTransport> wire = owned.get();
    // A separate handle on the record, needed because it is read after the transport has been
    // destroyed.
    const auto journal = wire->journal;
    {
        DeviceService service(std::move(owned));
        wire->answer(22, versionPayload());
        service.connectSession(sessionFor("127.0.0.7", 0, 1));
        // The joint counts as enabled, the state in which disconnectDevice() would send a disable.
        // The destructor must stay silent all the same.
        Access::setEnabled(service, true);
        Access::setEnableSent(service, true);
        QCOMPARE(service.connectionState(), DeviceService::Connected);
        // Cleared as the last step in the block, so any entry found afterwards can only come from
        // destruction.
        journal->clear();
    }
    QVERIFY(wire.isNull());
    QVERIFY(journal->isEmpty());
}

void TestDeviceServiceCore::transportErrorBecomesMessage()
{
    Rig rig;
    SignalRecorder events(rig.service.get());
    // Emitted on the transport without a session: the text reaches the message signal unchanged
    // and independent of the connection state.
    emit rig.wire->errorOccurred(QStringLiteral("The address is not available"));
    QCOMPARE(events.messages(), QStringList{"The address is not available"});
}

void TestDeviceServiceCore::recordsCrossThreads()
{
    Rig rig;
    DeviceService& s = *rig.service;
    QThread thread;
    Sink sink;
    // The sink is the context object of the connections below, so its thread is where their
    // lambdas run. That thread's event loop, started by QThread's default run(), delivers the
    // queued calls.
    sink.moveToThread(&thread);
    thread.start();
    // Called last in each lambda, so the count rises only after the data of that signal has been
    // stored.
    const auto note = [&sink] {
        sink.thread = QThread::currentThreadId();
        ++sink.received;
    };
    // A queued connection copies the arguments into an event, which requires their types to be
    // known to Qt's meta-type system. That is what this test checks for each record type the
    // service signals.
    QObject::connect(
        &s, &DeviceService::inspectionFinished, &sink,
        [&sink, note](TestResult r) {
            sink.result = r;
            note();
        },
        Qt::QueuedConnection);
    QObject::connect(
        &s, &DeviceService::multiUpdate, &sink,
        [&sink, note](MultiReport r) {
            sink.report = r;
            note();
        },
        Qt::QueuedConnection);
    QObject::connect(
        &s, &DeviceService::deviceFaultReported, &sink,
        [&sink, note](DeviceAddress a, ushort w) {
            sink.faultAddress = a;
            sink.faultWord = w;
            note();
        },
        Qt::QueuedConnection);
    QObject::connect(
        &s, &DeviceService::responseFrame, &sink,
        [&sink, note](CanFrame f) {
            sink.frame = f;
            note();
        },
        Qt::QueuedConnection);
    QObject::connect(
        &s, &DeviceService::motionSampleReceived, &sink,
        [&sink, note](Telemetry t, double, Motion m) {
            sink.telemetry = t;
            sink.target = m;
            note();
        },
        Qt::QueuedConnection);
    QObject::connect(
        &s, &DeviceService::singleMotionStatisticsChanged, &sink,
        [&sink, note](SingleMotionStatistics st) {
            sink.statistics = st;
            note();
        },
        Qt::QueuedConnection);

    TestResult result;
    // Distinct values are set in nested and array members so that a shallow or partial copy would
    // show up after delivery.
    result.values[8] = 0.5f;
    result.text = QStringLiteral("测试成功");
    result.thresholds[3] = 30;
    MultiReport report;
    JointSample joint;
    joint.node = 5;
    joint.feedbackSamples.append(Telemetry{1.5, 1, 2, 3, 4, 5});
    report.joints.append(joint);
    report.text = QStringLiteral("ok");
    DeviceAddress address;
    address.ip = QStringLiteral("127.0.0.9");
    address.id = 4;
    CanFrame frame;
    frame.payload = "abc";
    emit s.inspectionFinished(result);
    emit s.multiUpdate(report);
    emit s.deviceFaultReported(address, 0x0102);
    emit s.responseFrame(frame);
    emit s.motionSampleReceived(Telemetry{2.0, 1, 1, 1, 1, 1}, 2.0, Motion{1, 2, 3, 4, 5});
    emit s.singleMotionStatisticsChanged(SingleMotionStatistics{3, 2, 1});
    // Runs the event loop until all six emissions have arrived, since queued delivery gives no
    // result when emit returns.
    QTRY_COMPARE(sink.received.load(), 6);
    thread.quit();
    // Joining the thread ensures that its writes to the plain fields of the sink are complete and
    // visible before the checks below.
    thread.wait();
    QVERIFY(sink.thread != QThread::currentThreadId());
    QCOMPARE(sink.result.values[8], 0.5f);
    // The mask was never assigned above, so this is its default, with bits 0 to 7 set. values[8]
    // lies beyond those bits and is still carried across.
    QCOMPARE(sink.result.validMask, std::uint16_t(0x00FF));
    QCOMPARE(sink.result.text, result.text);
    QCOMPARE(sink.report.joints.size(), 1);
    QCOMPARE(sink.report.joints.first().feedbackSamples.first().time, 1.5);
    QCOMPARE(sink.faultAddress, address);
    QCOMPARE(sink.faultWord, ushort(0x0102));
    QCOMPARE(sink.frame.payload, QByteArray("abc"));
    QCOMPARE(sink.target.kd, 5.0f);
    QCOMPARE(sink.statistics, (SingleMotionStatistics{3, 2, 1}));
}

// The class with Q_OBJECT is defined in this .cpp, so its generated moc code has to be included
// below; without it the meta-object would be missing at link time.
BRACKWELL_TEST_MAIN(TestDeviceServiceCore)
#include "tst_device_service_core.moc"
