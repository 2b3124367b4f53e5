/*
 * Checks the decisions taken before the main window exists: how arguments become options, which
 * transport and delay follow from them, how settings are taken over from two former stores, and
 * how a test run gets a folder of its own. Most tests are tables that pass an argument list
 * through parse() and compare the outcome. The later ones change process-wide state, namely the
 * settings path and TMPDIR, and put it back so that the following tests are not affected. The last
 * one starts the built program itself.
 */
#include "tests/support/ui/UiTestEnvironment.h"

#include "ui/StartUp.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

using namespace fenmoor;
using namespace fenmoor::ui;

namespace {

// What the table rows compare: every option in one line.
QString describe(const StartOptions& o)
{
    // An unset option gives "-" and a set one "=" with its value, so an option set to an empty
    // text still differs from one that is missing. A new option has to be added to the list below,
    // or the tables will not notice it.
    const auto value = [](const std::optional<QString>& v) { return v ? "=" + *v : QStringLiteral("-"); };
    return QStringList{
        o.smokeTest ? "smoke" : "-",
        o.lifecycleTest ? "lifecycle" : "-",
        "capture" + value(o.capture),
        "device" + value(o.captureDeviceDialog),
        "aux" + value(o.captureAuxiliaryDialogs),
        o.loopbackDemo ? "loopback" : "-",
        "language" + value(o.language),
        "background" + value(o.background),
        o.simulation ? "simulation" : "-",
        "size" + value(o.captureSize),
        "delay" + value(o.captureDelayMs),
    }
        .join(' ');
}

// Puts a program path in front, because parseStartOptions() skips the first element.
StartOptions parse(const QStringList& arguments)
{
    return parseStartOptions(QStringList{"/opt/brackwell/brackwell"} + arguments);
}

}  // namespace

// Start-up: the option rules, the transport kind, the delays, the migration
// from the former stores and the test environment.
class StartUpTest : public QObject {
    Q_OBJECT

private slots:
    // Options match as whole arguments, with exact case and exactly two dashes. Whatever does not
    // match is ignored without an error, so those rows expect the defaults.
    void options_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing") << QStringList{} << describe(StartOptions{});
        StartOptions smoke;
        smoke.smokeTest = true;
        QTest::newRow("exact match") << QStringList{"--smoke-test"} << describe(smoke);
        QTest::newRow("value appended with =") << QStringList{"--smoke-test=1"} << describe(StartOptions{});
        QTest::newRow("other case") << QStringList{"--Smoke-Test"} << describe(StartOptions{});
        QTest::newRow("one dash") << QStringList{"-smoke-test"} << describe(StartOptions{});
        QTest::newRow("three dashes") << QStringList{"---smoke-test"} << describe(StartOptions{});
        QTest::newRow("unknown arguments are ignored") << QStringList{"foo", "--bar"} << describe(StartOptions{});
        StartOptions language;
        language.language = "en_US";
        // The second --language and its value have no effect: en_US stays.
        QTest::newRow("first occurrence counts")
            << QStringList{"--language", "en_US", "--language", "zh_CN"} << describe(language);
        // An option that takes a value counts only if another argument follows it.
        QTest::newRow("value at the end is ignored") << QStringList{"--language"} << describe(StartOptions{});
        QTest::newRow("capture without a folder is ignored") << QStringList{"--capture"} << describe(StartOptions{});
        StartOptions capture;
        capture.capture = "/tmp/shots";
        capture.simulation = true;
        QTest::newRow("capture with a folder")
            << QStringList{"--capture", "/tmp/shots", "--simulation"} << describe(capture);
        StartOptions sized;
        sized.captureSize = "1200x700";
        sized.captureDelayMs = "50";
        QTest::newRow("size and delay") << QStringList{"--capture-size", "1200x700", "--capture-delay-ms", "50"}
                                        << describe(sized);
        StartOptions background;
        background.background = "#223344";
        background.lifecycleTest = true;
        QTest::newRow("background and lifecycle")
            << QStringList{"--background", "#223344", "--lifecycle-test"} << describe(background);
    }
    void options()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        QCOMPARE(describe(parse(arguments)), expected);
    }

    // The flag stands where the program path belongs, so it must not switch the self-test on.
    void programPathIsNotAnOption() { QVERIFY(!parseStartOptions({"--smoke-test"}).smokeTest); }

    // Self-tests and captures run on the simulated transport unless the loopback demo asks for
    // UDP. The lifecycle test uses UDP but still gets the test environment, while --simulation
    // alone changes the transport and nothing else.
    void transportKind_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("testEnvironment");
        QTest::newRow("normal run") << QStringList{} << int(TransportKind::Udp) << false;
        QTest::newRow("simulation") << QStringList{"--simulation"} << int(TransportKind::Simulated) << false;
        QTest::newRow("loopback demo") << QStringList{"--loopback-demo"} << int(TransportKind::Udp) << false;
        QTest::newRow("self-test") << QStringList{"--smoke-test"} << int(TransportKind::Simulated) << true;
        QTest::newRow("self-test on the loopback demo")
            << QStringList{"--smoke-test", "--loopback-demo"} << int(TransportKind::Udp) << true;
        QTest::newRow("capture") << QStringList{"--capture", "/tmp/c"} << int(TransportKind::Simulated) << true;
        QTest::newRow("capture with simulation")
            << QStringList{"--capture", "/tmp/c", "--simulation"} << int(TransportKind::Simulated) << true;
        QTest::newRow("device-dialog capture")
            << QStringList{"--capture-device-dialog", "/tmp/d.png"} << int(TransportKind::Simulated) << true;
        QTest::newRow("auxiliary capture on the loopback demo")
            << QStringList{"--capture-auxiliary-dialogs", "/tmp/a", "--loopback-demo"} << int(TransportKind::Udp)
            << true;
        QTest::newRow("lifecycle test") << QStringList{"--lifecycle-test"} << int(TransportKind::Udp) << true;
        QTest::newRow("background alone") << QStringList{"--background", "#fff"} << int(TransportKind::Udp) << false;
    }
    void transportKind()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, kind);
        QFETCH(bool, testEnvironment);
        const StartOptions options = parse(arguments);
        // The enum is compared as an int because the table column holds ints.
        QCOMPARE(int(transportKindFor(options)), kind);
        QCOMPARE(options.testEnvironment(), testEnvironment);
    }

    // The value has to split at a lower-case x into exactly two parts. A part that is no 32-bit
    // number becomes 0 and does not reject the whole value.
    void captureSize_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QSize>("size");  // invalid: no resize
        QTest::newRow("width x height") << "1200x700" << QSize(1200, 700);
        QTest::newRow("upper-case X") << "1200X700" << QSize();
        QTest::newRow("one part") << "1200" << QSize();
        QTest::newRow("three parts") << "1200x700x3" << QSize();
        // QSize counts 0 as valid and only negative sides as invalid. This row therefore expects a
        // parsed size of 1200 by 0, unlike the default QSize(), which is -1 by -1 and stands for
        // no result.
        QTest::newRow("empty height") << "1200x" << QSize(1200, 0);
        QTest::newRow("letters count as 0") << "abcx700" << QSize(0, 700);
        QTest::newRow("beyond 32 bits counts as 0") << "99999999999x700" << QSize(0, 700);
    }
    void captureSize()
    {
        QFETCH(QString, value);
        QFETCH(QSize, size);
        const std::optional<QSize> parsed = parseCaptureSize(value);
        QCOMPARE(parsed.has_value(), size.isValid());
        // Guards the dereference in the rows that expect no size.
        if (parsed)
            QCOMPARE(*parsed, size);
    }

    // A given delay is kept within 100 to 120000 ms: 50 is raised to 100, and 500000 is cut to
    // 120000. Text that is no 32-bit number ends at the floor as well, not at the default. Without
    // the option a self-test waits 800 ms and a capture 4500 ms.
    void delay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("ms");
        QTest::newRow("self-test") << QStringList{"--smoke-test"} << 800;
        QTest::newRow("capture") << QStringList{"--capture", "/tmp/c"} << 4500;
        QTest::newRow("below the floor") << QStringList{"--capture-delay-ms", "50"} << 100;
        QTest::newRow("in range") << QStringList{"--capture-delay-ms", "2500"} << 2500;
        QTest::newRow("above the ceiling") << QStringList{"--capture-delay-ms", "500000"} << 120000;
        QTest::newRow("beyond 32 bits") << QStringList{"--capture-delay-ms", "4294967296"} << 100;
        QTest::newRow("letters") << QStringList{"--capture-delay-ms", "soon"} << 100;
        QTest::newRow("negative") << QStringList{"--capture-delay-ms", "-5"} << 100;
        // The option wins over the 4500 ms of a capture, even when it is shorter.
        QTest::newRow("replaces the capture delay")
            << QStringList{"--capture", "/c", "--capture-delay-ms", "900"} << 900;
    }
    void delay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, ms);
        QCOMPARE(delayedStepMs(parse(arguments)), ms);
    }

    void migrationCopiesOnlyMissingKeys()
    {
        QTemporaryDir scratch;
        // Has to come before the QSettings objects are created, since a new path does not affect
        // existing ones. It keeps the test away from the user's own settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, scratch.path());
        {
            // The inner block matters: the three objects write their values out when they are
            // destroyed, before the migration reads the stores.
            QSettings current(QSettings::NativeFormat, QSettings::UserScope, "Corvane", "Brackwell");
            current.setValue("ui/language", "zh_CN");
            QSettings first(QSettings::NativeFormat, QSettings::UserScope, "Fenmoor", "Fenmoor");
            first.setValue("ui/language", "en_US");
            first.setValue("ui/backgroundColor", "#22252b");
            // Both former stores hold this key with different values, to show that the first one
            // wins.
            first.setValue("device/lastSelection", "from first");
            QSettings second(QSettings::NativeFormat, QSettings::UserScope, "Fenmoor", "FenmoorPreview");
            second.setValue("device/lastSelection", "from second");
            second.setValue("registry/data", "{}");
        }
        // A key is copied only if the current store lacks it. The language stays zh_CN, the colour
        // and the last selection come from the first store, and the registry data comes from the
        // second, the only one that has it.
        migrateFormerSettings();
        QSettings current(QSettings::NativeFormat, QSettings::UserScope, "Corvane", "Brackwell");
        QCOMPARE(current.value("ui/language").toString(), QStringLiteral("zh_CN"));
        QCOMPARE(current.value("ui/backgroundColor").toString(), QStringLiteral("#22252b"));
        QCOMPARE(current.value("device/lastSelection").toString(), QStringLiteral("from first"));
        QCOMPARE(current.value("registry/data").toString(), QStringLiteral("{}"));
        QSettings first(QSettings::NativeFormat, QSettings::UserScope, "Fenmoor", "Fenmoor");
        QCOMPARE(first.value("ui/language").toString(), QStringLiteral("en_US"));  // former stores unchanged
        // The scratch folder is deleted at the end of this function, so the path must not go on
        // pointing there.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           test::TestEnvironment::instance()->settingsDirectory());
    }

    // The path is unusable in two ways: nothing exists there, or a plain file stands where the
    // folder should be.
    void testEnvironmentNeedsATemporaryFolder_data()
    {
        QTest::addColumn<bool>("fileInstead");
        QTest::newRow("missing folder") << false;
        QTest::newRow("a file, not a folder") << true;
    }
    void testEnvironmentNeedsATemporaryFolder()
    {
        QFETCH(bool, fileInstead);
        // Created while TMPDIR still has its usual value, because QTemporaryDir depends on it as
        // well.
        QTemporaryDir scratch;
        const QString unusable = scratch.filePath("tmp");
        if (fileInstead) {
            QFile file(unusable);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const QByteArray saved = qgetenv("TMPDIR");
        qputenv("TMPDIR", unusable.toUtf8());
        // A marker value: a failed call must leave the caller's text as it was.
        QString records = "untouched";
        const bool made = createTestEnvironment(&records) != nullptr;
        // Restored before the checks, because a failing QVERIFY returns from the function at once
        // and later tests would run with the unusable folder.
        qputenv("TMPDIR", saved);
        QVERIFY(!made);
        QCOMPARE(records, QStringLiteral("untouched"));
    }

    void testEnvironmentRedirectsSettings()
    {
        QString records;
        // The returned object owns the folder and removes it when it goes out of scope, so it has
        // to outlive the checks below.
        std::unique_ptr<QTemporaryDir> dir = createTestEnvironment(&records);
        QVERIFY(dir);
        QCOMPARE(records, dir->path() + "/records");
        QSettings().setValue("ui/backgroundColor", "#102030");
        // Forces the value to disk now; otherwise the write could be delayed and the check for the
        // file system entry would come too early.
        QSettings().sync();
        QVERIFY(QFile::exists(dir->path() + "/" + QCoreApplication::organizationName()));
        // Points the settings back to the shared test folder before the one made here is removed.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           test::TestEnvironment::instance()->settingsDirectory());
    }

    // Covers the whole way from a failing test environment to the exit code, which can only be
    // seen in a separate process.
    void unusableTemporaryFolderEndsWithCode2()
    {
        // The program itself, beside the test programs' folders.
        const QString program = QCoreApplication::applicationDirPath() + "/../../brackwell";
        if (!QFile::exists(program))
            QSKIP("the brackwell program is not built");
        QTemporaryDir scratch;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The name is never created inside the scratch folder, so the child process finds no
        // temporary folder. Only the child's environment is changed, and nothing has to be
        // restored here.
        environment.insert("TMPDIR", scratch.filePath("missing"));
        // Lets the program start on a machine without a display.
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, {"--smoke-test"});
        QVERIFY(process.waitForFinished(60000));
        // After a crash the exit code means nothing, so a normal exit is checked first.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitNoTemporaryFolder);
    }
};

BRACKWELL_UI_TEST_MAIN(StartUpTest)
#include "tst_mainwindow_startup.moc"
