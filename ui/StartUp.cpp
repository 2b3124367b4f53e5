/*
 * Takes the program from its command line to its exit code. The arguments become a StartOptions
 * value, which decides the transport, the temporary environment and whether the program ends
 * itself after a delayed step. The order in qMain() matters: the former settings are copied first,
 * then a test or capture mode redirects the default settings to its temporary folder, and after
 * that the theme reads the saved colour. The main window is destroyed before that folder is
 * removed.
 */
#include "ui/StartUp.h"

#include "core/platform/TerminationSignals.h"
#include "ui/Fonts.h"
#include "ui/Localization.h"
#include "ui/MainWindow.h"
#include "ui/SelfTest.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QSettings>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>

namespace fenmoor::ui {

namespace {

// migrateFormerSettings() and the default QSettings() constructor both find the current store by
// these two names, so a change here points the program at a different store.
const QString organisation = QStringLiteral("Corvane");
const QString application = QStringLiteral("Brackwell");
const QString version = QStringLiteral("1.0.17");
const QString appIcon = QStringLiteral(":/branding/corvane-app-icon.svg");

bool present(const QStringList& arguments, const QString& option) { return arguments.indexOf(option) >= 0; }

// The argument after the first occurrence; none when the option is absent or last.
std::optional<QString> valueOf(const QStringList& arguments, const QString& option)
{
    const qsizetype at = arguments.indexOf(option);
    if (at < 0 || at + 1 >= arguments.size())
        return std::nullopt;
    // The value is taken as it stands, even if it looks like an option: "--capture --simulation"
    // gives capture the text "--simulation" and also sets simulation.
    return arguments.at(at + 1);
}

}  // namespace

bool StartOptions::testEnvironment() const
{
    // A capture option counts by being present, so an empty path still turns its mode on. The
    // lifecycle test is missing from delayedStep() because qMain() returns its result before
    // reaching that step.
    return smokeTest || lifecycleTest || capture || captureDeviceDialog || captureAuxiliaryDialogs;
}

bool StartOptions::delayedStep() const
{
    return smokeTest || capture || captureDeviceDialog || captureAuxiliaryDialogs;
}

StartOptions parseStartOptions(const QStringList& arguments)
{
    // The program path is not an option, whatever it is called.
    const QStringList list = arguments.mid(1);
    StartOptions options;
    options.smokeTest = present(list, QStringLiteral("--smoke-test"));
    options.lifecycleTest = present(list, QStringLiteral("--lifecycle-test"));
    options.capture = valueOf(list, QStringLiteral("--capture"));
    options.captureDeviceDialog = valueOf(list, QStringLiteral("--capture-device-dialog"));
    options.captureAuxiliaryDialogs = valueOf(list, QStringLiteral("--capture-auxiliary-dialogs"));
    options.loopbackDemo = present(list, QStringLiteral("--loopback-demo"));
    options.language = valueOf(list, QStringLiteral("--language"));
    options.background = valueOf(list, QStringLiteral("--background"));
    options.simulation = present(list, QStringLiteral("--simulation"));
    options.captureSize = valueOf(list, QStringLiteral("--capture-size"));
    options.captureDelayMs = valueOf(list, QStringLiteral("--capture-delay-ms"));
    return options;
}

TransportKind transportKindFor(const StartOptions& options)
{
    // Tested first so that the demo wins over the modes below: "--smoke-test --loopback-demo"
    // gives UDP, "--smoke-test" alone the simulated drive.
    if (options.loopbackDemo)
        return TransportKind::Udp;
    if (options.delayedStep() || options.simulation)
        return TransportKind::Simulated;
    return TransportKind::Udp;
}

std::optional<QSize> parseCaptureSize(const QString& value)
{
    // Empty parts are kept, so "800x" still has two parts and gives 800 by 0, while "800" and
    // "1x2x3" give no size.
    const QStringList parts = value.split(QLatin1Char('x'), Qt::KeepEmptyParts);
    if (parts.size() != 2)
        return std::nullopt;
    bool ok = false;
    int width = parts.at(0).toInt(&ok, 10);
    if (!ok)
        width = 0;
    int height = parts.at(1).toInt(&ok, 10);
    if (!ok)
        height = 0;
    return QSize(width, height);
}

int delayedStepMs(const StartOptions& options)
{
    // Without the option a "--capture" run waits 4500 ms and the other modes 800. A given value is
    // held between 100 and 120000: "50" becomes 100, "999999" becomes 120000, and text that is no
    // number gives 100.
    if (!options.captureDelayMs)
        return options.capture ? 4500 : 800;
    bool ok = false;
    const int value = options.captureDelayMs->toInt(&ok, 10);
    if (!ok)
        return 100;
    return std::clamp(value, 100, 120000);
}

void copyMissingSettings(QSettings& current, QSettings& former)
{
    for (const QString& key : former.allKeys()) {
        if (!current.contains(key))
            current.setValue(key, former.value(key));
    }
}

void migrateFormerSettings()
{
    // One object serves both passes, so the second sees what the first has copied: a key found in
    // both former stores keeps the value from "Fenmoor". The format is named here, so the default
    // format set by createTestEnvironment() has no influence on it.
    QSettings current(QSettings::NativeFormat, QSettings::UserScope, organisation, application);
    for (const QString& formerApplication : {QStringLiteral("Fenmoor"), QStringLiteral("FenmoorPreview")}) {
        QSettings former(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Fenmoor"), formerApplication);
        copyMissingSettings(current, former);
    }
    current.sync();
}

void applySavedTheme()
{
    const QColor background = savedBackground();
    QApplication::setPalette(themePalette(background));
    qApp->setStyleSheet(styleSheet(background));
}

std::unique_ptr<QTemporaryDir> createTestEnvironment(QString* recordsDir)
{
    // A missing temporary folder would put ours at the file-system root.
    const QString base = QDir::tempPath();
    if (base.isEmpty() || !QFileInfo(base).isDir())
        return nullptr;
    // QTemporaryDir replaces the X's to get a unique name and deletes the folder when it is
    // destroyed, so the caller must hold the result for as long as the settings and records are in
    // use.
    auto dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/brackwell-XXXXXX"));
    if (!dir->isValid())
        return nullptr;
    if (recordsDir)
        *recordsDir = dir->path() + QStringLiteral("/records");
    // Done only once the folder exists, so a failure leaves the defaults as they were. QSettings
    // objects created earlier are not redirected.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir->path());
    return dir;
}

}  // namespace fenmoor::ui

int qMain(int argc, char** argv)
{
    using namespace fenmoor::ui;

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(organisation);
    QCoreApplication::setApplicationName(application);
    QCoreApplication::setApplicationVersion(version);
    QApplication::setWindowIcon(QIcon(appIcon));

    migrateFormerSettings();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const StartOptions options = parseStartOptions(QCoreApplication::arguments());

    // The offscreen platform gets its fonts loaded by file. A missing file just makes
    // addApplicationFont() return -1, which is ignored.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        const QString windows = qEnvironmentVariable("WINDIR", QStringLiteral("C:/Windows"));
        QFontDatabase::addApplicationFont(windows + QStringLiteral("/Fonts/msyh.ttc"));
        QFontDatabase::addApplicationFont(windows + QStringLiteral("/Fonts/segoeui.ttf"));
        QApplication::setFont(QFont(QStringLiteral("Microsoft YaHei"), 9));
    }
    // The Windows families of the style sheet and the font above map to
    // installed ones here.
    installFontSubstitutions();

    // Stays empty in a normal run; only the test environment fills it in.
    QString recordsDir;
    std::unique_ptr<QTemporaryDir> temporary;
    if (options.testEnvironment()) {
        temporary = createTestEnvironment(&recordsDir);
        if (!temporary)
            return exitNoTemporaryFolder;
    }
    if (options.language)
        i18n::setLanguageCode(*options.language);
    i18n::installQtTranslations();
    // By now QSettings() means the INI file in the temporary folder, so the colour does not reach
    // the user's own store. It must be written before applySavedTheme() reads the same key;
    // without a test environment the option has no effect.
    if (options.testEnvironment() && options.background)
        QSettings().setValue(QStringLiteral("ui/backgroundColor"), *options.background);

    applySavedTheme();

    if (options.lifecycleTest) {
        const int code = runLifecycleTest(recordsDir);
        temporary.reset();
        return code;
    }

    // From here on a termination signal ends the program as a closed window does.
    fenmoor::platform::TerminationSignals termination;
    bool terminated = false;
    auto window = std::make_unique<MainWindow>(recordsDir, transportKindFor(options), nullptr);
    // The window is the context object, so the connection ends with it and the handler cannot run
    // on a destroyed window.
    QObject::connect(&termination, &fenmoor::platform::TerminationSignals::received, window.get(),
                     [&window, &terminated](int number) {
                         terminated = true;
                         window->endWithoutQuestions(fenmoor::platform::TerminationSignals::name(number));
                     });
    window->show();
    if (options.loopbackDemo)
        window->startLoopbackDemo();

    if (options.smokeTest) {
        // A non-zero result is the exit code and skips the delayed step; zero goes on to it.
        if (const int failed = runSelfTestChecks(*window)) {
            window.reset();
            temporary.reset();
            return failed;
        }
    }

    if (options.captureSize) {
        if (const std::optional<QSize> size = parseCaptureSize(*options.captureSize))
            window->resize(*size);
    }

    if (options.delayedStep()) {
        // A run that captures just the device dialog gets no demo motion.
        if (!options.loopbackDemo && (options.smokeTest || options.capture || options.captureAuxiliaryDialogs))
            window->startDemoMotion();
        // The references stay valid because exec() runs inside this function. The step's result
        // becomes the value exec() returns.
        QTimer::singleShot(delayedStepMs(options), &app, [&options, &recordsDir, &window] {
            QCoreApplication::exit(runDelayedStep(*window, options, recordsDir));
        });
    }
    // A signal taken before the loop ran (the self-test's own event
    // processing) has already asked for the end.
    const int code = terminated ? 0 : QApplication::exec();

    // The window was given a records path inside the folder, so it has to go first.
    window.reset();
    temporary.reset();
    return code;
}
