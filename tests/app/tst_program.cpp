// The built program run as an operator (or CI) runs it: its command-line
// modes, their exit codes and the screenshots they write. Each run gets a
// scratch HOME, XDG_CONFIG_HOME and TMPDIR and a copy of the program of its
// own, because a normal run keeps its records and config.ini beside it.
//
// The child's platform plug-in is BRACKWELL_APP_PLATFORM (default
// "offscreen"); the test script sets it to "xcb" for the run under Xvfb.

#include "tests/support/FakeAdapter.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <csignal>
#include <sys/types.h>

using fenmoor::CanFrame;
using fenmoor::test::FakeAdapter;

namespace {

constexpr int runTimeoutMs = 180000;

// A scratch home with its own copy of the program.
class Scratch {
public:
    Scratch()
    {
        for (const char* name : {"home", "config", "tmp", "runtime"})
            QDir(m_dir.path()).mkpath(QLatin1String(name));
        QFile::setPermissions(path("runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_program = path("brackwell");
        m_copied = QFile::copy(QStringLiteral(BRACKWELL_PROGRAM), m_program);
    }

    bool isValid() const { return m_dir.isValid() && m_copied; }
    QString path(const char* name) const { return m_dir.filePath(QLatin1String(name)); }

    void setTemporaryFolder(const QString& folder) { m_tmp = folder; }

    void prepare(QProcess& process, const QStringList& arguments) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), path("home"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("runtime"));
        environment.insert(QStringLiteral("TMPDIR"), m_tmp.isEmpty() ? path("tmp") : m_tmp);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                           qEnvironmentVariable("BRACKWELL_APP_PLATFORM", QStringLiteral("offscreen")));
        environment.remove(QStringLiteral("WINDIR"));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(m_dir.path());
        process.setProgram(m_program);
        process.setArguments(arguments);
        process.setProcessChannelMode(QProcess::MergedChannels);
    }

    // The exit code, or -1 when the program crashed or did not end in time.
    int run(const QStringList& arguments, QByteArray* output = nullptr) const
    {
        QProcess process;
        prepare(process, arguments);
        process.start();
        if (!process.waitForStarted() || !process.waitForFinished(runTimeoutMs)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        if (output)
            *output = process.readAll();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

private:
    QTemporaryDir m_dir;
    QString m_program;
    QString m_tmp;
    bool m_copied = false;
};

// Empty when the file is a readable image that is not one flat colour (and,
// when a size is given, has that size); else what is wrong with it.
QString checkScreenshot(const QString& file, QSize size = {})
{
    QImage image;
    if (!image.load(file, "PNG"))
        return file + QStringLiteral(": not a readable PNG");
    if (size.isValid() && image.size() != size)
        return file
            + QStringLiteral(": %1x%2 instead of %3x%4")
                  .arg(image.width())
                  .arg(image.height())
                  .arg(size.width())
                  .arg(size.height());
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != first)
                return {};
        }
    }
    return file + QStringLiteral(": one flat colour");
}

int countCommand(const QList<CanFrame>& frames, int command)
{
    return int(std::count_if(frames.cbegin(), frames.cend(),
                             [command](const CanFrame& frame) { return int(frame.command) == command; }));
}

// Starts the program with the loopback demo against `adapter`; true once it
// streams motion frames.
bool startStreamingDemo(const Scratch& scratch, QProcess& process, const FakeAdapter& adapter)
{
    scratch.prepare(process, {"--loopback-demo"});
    process.start();
    return process.waitForStarted() && QTest::qWaitFor([&] { return countCommand(adapter.frames(), 4) > 50; }, 30000);
}

}  // namespace

class ProgramTest : public QObject {
    Q_OBJECT

private slots:
    void exitCodes_data();
    void exitCodes();
    void pageCapture();
    void deviceDialogCapture();
    void auxiliaryDialogCapture();
    void loopbackDemoEnablesOnceAndMoves();
    void signalEndsInOrder_data();
    void signalEndsInOrder();
};

void ProgramTest::exitCodes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("temporaryFolder");
    QTest::addColumn<int>("expected");

    QTest::newRow("self-test passes") << QStringList{"--smoke-test"} << true << 0;
    QTest::newRow("lifecycle rounds pass") << QStringList{"--lifecycle-test"} << true << 0;
    QTest::newRow("light background gives light drop-downs")
        << QStringList{"--smoke-test", "--background", "#f4f4f4"} << true << 5;
    QTest::newRow("self-test without a temporary folder") << QStringList{"--smoke-test"} << false << 2;
    QTest::newRow("lifecycle without a temporary folder") << QStringList{"--lifecycle-test"} << false << 2;
}

void ProgramTest::exitCodes()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, temporaryFolder);
    QFETCH(int, expected);

    Scratch scratch;
    QVERIFY(scratch.isValid());
    if (!temporaryFolder)
        scratch.setTemporaryFolder(scratch.path("no-such-folder"));
    QByteArray output;
    const int code = scratch.run(arguments, &output);
    QVERIFY2(code == expected,
             qPrintable(QStringLiteral("exit %1, expected %2\n").arg(code).arg(expected)
                        + QString::fromLocal8Bit(output.right(2000))));
}

void ProgramTest::pageCapture()
{
    Scratch scratch;
    QVERIFY(scratch.isValid());
    // A folder that does not exist yet, two levels deep.
    const QString folder = scratch.path("shots/pages");
    QCOMPARE(scratch.run({"--capture", folder, "--capture-size", "1280x800", "--capture-delay-ms", "1500"}), 0);

    for (int page = 1; page <= 12; ++page) {
        const QString problem = checkScreenshot(folder + QStringLiteral("/page-%1.png").arg(page), QSize(1280, 800));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
    const QString notes = checkScreenshot(folder + QStringLiteral("/release-notes.png"));
    QVERIFY2(notes.isEmpty(), qPrintable(notes));
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 13);
}

void ProgramTest::deviceDialogCapture()
{
    Scratch scratch;
    QVERIFY(scratch.isValid());
    const QString file = scratch.path("devices.png");
    QCOMPARE(scratch.run({"--capture-device-dialog", file, "--capture-delay-ms", "300"}), 0);

    for (const char* name : {"devices.png", "devices-popup.png", "devices-motor.png", "devices-auto-connect.png"}) {
        const QString problem = checkScreenshot(scratch.path(name));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
}

void ProgramTest::auxiliaryDialogCapture()
{
    Scratch scratch;
    QVERIFY(scratch.isValid());
    const QString folder = scratch.path("dialogs");
    QCOMPARE(scratch.run({"--capture-auxiliary-dialogs", folder, "--capture-delay-ms", "300"}), 0);

    for (const char* name : {"parameters.png", "parameters-protection.png", "firmware.png", "firmware-slow.png",
                             "storage.png", "curve-follow.png"}) {
        const QString problem = checkScreenshot(folder + QLatin1Char('/') + QLatin1String(name));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
}

// A normal run with the demo against an adapter on 127.0.0.1: one enable
// once connected, then a motion stream once enabled.
void ProgramTest::loopbackDemoEnablesOnceAndMoves()
{
    FakeAdapter adapter(QStringLiteral("127.0.0.1"));
    if (!adapter.isBound())
        QSKIP(qPrintable(QStringLiteral("127.0.0.1 busy: ") + adapter.errorString()));
    adapter.setEcho();

    Scratch scratch;
    QVERIFY(scratch.isValid());
    QProcess process;
    QVERIFY(startStreamingDemo(scratch, process, adapter));
    // Well past the enable and the start: nothing asks for a second one.
    QTest::qWait(1000);
    const QList<CanFrame> frames = adapter.frames();
    const bool running = process.state() == QProcess::Running;
    process.kill();
    process.waitForFinished();

    QVERIFY2(running, process.readAll().right(2000).constData());
    QCOMPARE(countCommand(frames, 2), 1);  // enable
    QCOMPARE(countCommand(frames, 1), 0);  // no disable
    QVERIFY(countCommand(frames, 4) > 50);
}

void ProgramTest::signalEndsInOrder_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");  // 0: none
    QTest::newRow("SIGTERM") << int(SIGTERM) << 0;
    QTest::newRow("SIGINT") << int(SIGINT) << 0;
    QTest::newRow("SIGHUP") << int(SIGHUP) << 0;
    // Two kinds, so that the kernel does not merge them into one.
    QTest::newRow("SIGTERM, then SIGINT at once") << int(SIGTERM) << int(SIGINT);
}

// A terminal's Ctrl+C, a closed terminal or a logout end the program the way
// a closed window does: the streaming joint gets its disable and the program
// exits 0. A second signal while that runs ends the process on the spot.
void ProgramTest::signalEndsInOrder()
{
    QFETCH(int, first);
    QFETCH(int, second);
    FakeAdapter adapter(QStringLiteral("127.0.0.1"));
    if (!adapter.isBound())
        QSKIP(qPrintable(QStringLiteral("127.0.0.1 busy: ") + adapter.errorString()));
    adapter.setEcho();

    Scratch scratch;
    QVERIFY(scratch.isValid());
    QProcess process;
    QVERIFY(startStreamingDemo(scratch, process, adapter));
    QCOMPARE(countCommand(adapter.frames(), 1), 0);

    const auto pid = pid_t(process.processId());
    QCOMPARE(::kill(pid, first), 0);
    if (second != 0)
        QCOMPARE(::kill(pid, second), 0);
    const bool ended = process.waitForFinished(30000);
    if (!ended) {
        process.kill();
        process.waitForFinished();
    }
    const QByteArray output = process.readAll().right(2000);
    QVERIFY2(ended, output.constData());
    if (second != 0) {
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        return;
    }
    QVERIFY2(process.exitStatus() == QProcess::NormalExit, output.constData());
    QCOMPARE(process.exitCode(), 0);
    // The disable was sent before the exit; let the last datagram land.
    QTRY_VERIFY_WITH_TIMEOUT(countCommand(adapter.frames(), 1) >= 1, 5000);
}

QTEST_GUILESS_MAIN(ProgramTest)
#include "tst_program.moc"
