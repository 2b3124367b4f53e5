#include "tests/support/SmallDisk.h"
#include "tests/support/ui/MainWindowTestAccess.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "ui/Localization.h"

#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

using namespace fenmoor;
using namespace fenmoor::ui;
using Access = MainWindowTestAccess;

// The record-folder dialog, the move of both recorders, and the folder the
// window starts with.
class StorageDialogTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<QTemporaryDir> scratch;
    QList<QUrl> opened;
    // Answers for the folder chooser, taken from the front; an empty list plays a cancelled
    // chooser.
    QStringList folderAnswers;
    QStringList folderStarts;

    MainWindow& build()
    {
        window = Access::create();
        // Works on a copy with two hooks replaced and hands it back, so the other hooks stay as
        // they were. The lambdas capture this fixture and fill its lists.
        MainWindow::Desktop desktop = window->desktop();
        desktop.openUrl = [this](const QUrl& url) {
            opened.append(url);
            return true;
        };
        desktop.chooseFolder = [this](QWidget*, const QString&, const QString& start) {
            folderStarts.append(start);
            return folderAnswers.isEmpty() ? QString() : folderAnswers.takeFirst();
        };
        window->setDesktop(desktop);
        return *window;
    }
    QDialog* open()
    {
        Access::storageDialog(*window);
        // The dialog does not block, so it is looked up among the window's children after the
        // call. The last one is taken because an earlier dialog may still await deletion.
        const QList<QDialog*> dialogs = window->findChildren<QDialog*>();
        return dialogs.isEmpty() ? nullptr : dialogs.last();
    }
    static QPushButton* button(QDialog* dialog, const char* text) { return test::translatedButton(dialog, text); }
    // Cleaned, so that it can be compared directly with the folder a recorder reports.
    QString folder(const QString& name) const { return QDir::cleanPath(scratch->filePath(name)); }
    QStringList directories()
    {
        // Motion recorder first, then temperature; one comparison thus shows whether both moved or
        // both stayed.
        return {Access::recorder(*window).directory, Access::temperatureRecorder(*window).directory};
    }

private slots:
    // Rows added here are global data: Qt Test repeats every test function for each of them, on
    // top of the function's own rows.
    void initTestCase_data() { fenmoor::test::addLanguageRows(); }
    void init()
    {
        fenmoor::test::startWithClearedSettings();
        scratch = std::make_unique<QTemporaryDir>();
        opened.clear();
        folderAnswers.clear();
        folderStarts.clear();
    }
    void cleanup()
    {
        // The window goes before the scratch folder, so no recorder still uses the folder while it
        // is removed.
        window.reset();
        scratch.reset();
        // The program folder is set outside the window and would otherwise carry over into the
        // next test.
        Access::setProgramFolder(QString());
    }

    void savingMovesBothRecorders()
    {
        MainWindow& w = build();
        QPointer<QDialog> dialog = open();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), i18n::text("数据存储"));
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        auto* edit = dialog->findChild<QLineEdit*>("recordDirectoryEdit");
        QCOMPARE(edit->text(), Access::recorder(w).directory);

        // The name cleans to "bench" directly below the scratch folder, while the edit gets the
        // raw spelling with "runs/..". Both recorders and the setting must end up with the clean
        // form.
        const QString target = folder("runs/../bench");
        edit->setText(scratch->path() + QStringLiteral("/runs/../bench"));
        Access::flushAll(w);
        button(dialog, "保存设置")->click();
        QCOMPARE(directories(), (QStringList{target, target}));
        // Nothing made this folder beforehand, so saving has to create it.
        QVERIFY(QFileInfo(target).isDir());
        QCOMPARE(QSettings().value("storage/recordDirectory").toString(), target);
        QCOMPARE(Access::lastLogMessage(w), i18n::text("保存目录已更新：") + target);
        // The dialog is deleted through the event loop, not within the click, so this waits for
        // the pointer to turn null.
        QTRY_VERIFY(dialog.isNull());
    }

    void refusedWhileRecording_data()
    {
        QTest::addColumn<bool>("temperature");
        QTest::newRow("motion recording") << false;
        QTest::newRow("temperature recording") << true;
    }
    void refusedWhileRecording()
    {
        QFETCH(bool, temperature);
        MainWindow& w = build();
        const QStringList before = directories();
        // Either recorder running must block the move of both; the flag also selects the matching
        // kind of recording.
        RecordingService& running = temperature ? Access::temperatureRecorder(w) : Access::recorder(w);
        QVERIFY(running.start(temperature));
        QPointer<QDialog> dialog = open();
        dialog->findChild<QLineEdit*>("recordDirectoryEdit")->setText(folder("elsewhere"));
        button(dialog, "保存设置")->click();
        QCOMPARE(Access::lastLogMessage(w), i18n::text("请先停止正在进行的记录，再修改保存目录"));
        QCOMPARE(directories(), before);
        QVERIFY(!QSettings().contains("storage/recordDirectory"));
        // A dialog that had closed could still await deletion and look alive. Carrying out pending
        // deletions first makes the next check mean that it stayed open.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(dialog && dialog->isVisible());
        running.stop();
    }

    void aBlankFolderIsRefused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        // Blanks alone count as empty and get the same message.
        QTest::newRow("blanks") << "   ";
    }
    void aBlankFolderIsRefused()
    {
        QFETCH(QString, text);
        MainWindow& w = build();
        const QStringList before = directories();
        QPointer<QDialog> dialog = open();
        dialog->findChild<QLineEdit*>("recordDirectoryEdit")->setText(text);
        button(dialog, "保存设置")->click();
        QCOMPARE(Access::lastLogMessage(w), i18n::text("保存目录不能为空"));
        QCOMPARE(directories(), before);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(dialog && dialog->isVisible());
    }

    void aFolderTheTemperatureRecorderRefusesLeavesBoth()
    {
        MainWindow& w = build();
        const QStringList before = directories();
        const QString target = folder("vanishing");
        // Between the two moves the folder turns into a file: the second
        // recorder cannot use it.
        bool replaced = false;
        // The handler runs inside the motion recorder's move, before the temperature recorder gets
        // its turn.
        connect(&Access::recorder(w), &RecordingService::directoryChanged, this, [&](const QString& path) {
            // Undoing the move can signal again with the old folder. Only the first arrival at the
            // target may trigger the swap.
            if (replaced || path != target)
                return;
            replaced = true;
            QDir(path).removeRecursively();
            QFile blocker(path);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        });
        QVERIFY(!w.setRecordingDirectory(target));
        // Shows that the motion recorder had really moved; a refusal by the first recorder would
        // otherwise pass for the case meant here.
        QVERIFY(replaced);
        // The motion recorder must have been taken back to its old folder, and the setting below
        // stays unwritten.
        QCOMPARE(directories(), before);
        QVERIFY(!QSettings().contains("storage/recordDirectory"));
    }

    void browseFillsTheFolder()
    {
        build();
        QDialog* dialog = open();
        auto* edit = dialog->findChild<QLineEdit*>("recordDirectoryEdit");
        const QString start = edit->text();
        // A single answer for two clicks: the first click takes it, the second finds the list
        // empty and gets an empty path.
        folderAnswers.append(folder("picked"));
        button(dialog, "浏览…")->click();
        // The chooser must start from the folder shown in the edit.
        QCOMPARE(folderStarts, QStringList{start});
        QCOMPARE(edit->text(), QDir::toNativeSeparators(folder("picked")));
        button(dialog, "浏览…")->click();  // cancelled
        QCOMPARE(edit->text(), QDir::toNativeSeparators(folder("picked")));
    }

    void openCurrentFolderOpensOnlyAFolder()
    {
        MainWindow& w = build();
        QDialog* dialog = open();
        // The recorder's folder, created when missing, not the edited text.
        QDir(Access::recorder(w).directory).removeRecursively();
        dialog->findChild<QLineEdit*>("recordDirectoryEdit")->setText(folder("typed"));
        button(dialog, "打开当前目录")->click();
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(Access::recorder(w).directory)});
        QVERIFY(QFileInfo(Access::recorder(w).directory).isDir());

        // A desktop that cannot open it: the event log names the folder.
        MainWindow::Desktop refusing = w.desktop();
        // Still notes the URL, so the count of two below shows that the desktop was asked before
        // the failure was logged.
        refusing.openUrl = [this](const QUrl& url) {
            opened.append(url);
            return false;
        };
        // The dialog is already open, so its button must use the desktop in force at the click,
        // not one kept from when it was opened.
        w.setDesktop(refusing);
        button(dialog, "打开当前目录")->click();
        QCOMPARE(opened.size(), 2);
        QCOMPARE(Access::lastLogMessage(w),
                 i18n::text("系统无法打开文件夹，请手动前往：")
                     + QDir::toNativeSeparators(Access::recorder(w).directory));

        // A stored folder that names a file is never handed to the desktop.
        const QString file = folder("notes.txt");
        QFile notes(file);
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.close();
        QSettings().setValue("storage/recordDirectory", file);
        // This deletes the dialog too; the plain pointer to it must not be used until open()
        // assigns it again.
        window.reset();
        opened.clear();
        window = std::make_unique<MainWindow>(QString(), TransportKind::Simulated);
        MainWindow::Desktop desktop = window->desktop();
        desktop.openUrl = [this](const QUrl& url) {
            opened.append(url);
            return true;
        };
        window->setDesktop(desktop);
        // The file's path is taken over at start as it stands; the refusal comes only when the
        // folder is to be opened.
        QCOMPARE(Access::recorder(*window).directory, QDir::cleanPath(file));
        dialog = open();
        button(dialog, "打开当前目录")->click();
        QVERIFY(opened.isEmpty());
        QCOMPARE(Access::lastLogMessage(*window),
                 i18n::text("保存目录不是文件夹，未打开：") + QDir::toNativeSeparators(QDir::cleanPath(file)));
    }

    void resolvedRecordDirectory_data()
    {
        const QDir appDir(QCoreApplication::applicationDirPath());
        // Two levels up from the program: from /opt/App/bin this reaches /opt, which makes the
        // former folder /opt/Fenmoor/bin/records. cdUp() moves only to a folder that exists.
        QDir grandparent(appDir);
        grandparent.cdUp();
        grandparent.cdUp();
        const QString fallback = appDir.filePath("records");
        const QString former = grandparent.filePath("Fenmoor/bin/records");

        QTest::addColumn<QString>("requested");
        QTest::addColumn<QString>("stored");  // empty: absent
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("storedAfter");
        // clang-format off
        QTest::newRow("requested wins, untrimmed") << " /tmp/given " << "/tmp/stored" << " /tmp/given " << "/tmp/stored";
        // The fallback is used but not stored: the setting stays absent.
        QTest::newRow("nothing stored") << "" << "" << fallback << "";
        // A request of blanks counts as none, so the stored folder decides.
        QTest::newRow("a stored folder") << "  " << "/tmp/stored" << "/tmp/stored" << "/tmp/stored";
        // Here the setting itself is rewritten to the fallback, so the old folder is not met again
        // at the next start.
        QTest::newRow("the former installation's folder") << "" << former << fallback << fallback;
        QTest::newRow("the former folder in another case") << "" << former.toUpper() << fallback << fallback;
        QTest::newRow("the former folder, spelt with dots")
            << "" << grandparent.filePath("x/../Fenmoor/bin/records") << fallback << fallback;
        // Only the former folder itself is replaced; a match by prefix would wrongly catch this
        // one.
        QTest::newRow("a folder below the former one") << "" << former + "/2025" << former + "/2025" << former + "/2025";
        // clang-format on
    }
    void resolvedRecordDirectory()
    {
        QFETCH(QString, requested);
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        QFETCH(QString, storedAfter);
        QSettings settings;
        // An empty column leaves the key out instead of storing an empty string.
        if (!stored.isEmpty())
            settings.setValue("storage/recordDirectory", stored);
        QCOMPARE(ui::resolvedRecordDirectory(requested), expected);
        // An absent key also reads as an empty string, which is what the row with nothing stored
        // expects. QSettings objects of one process share their changes at once, so no sync is
        // needed.
        QCOMPARE(settings.value("storage/recordDirectory").toString(), storedAfter);
    }

    void defaultFolderFollowsTheProgramFolder_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("shippedRecords");  // a "records" folder beside the program
        QTest::newRow("writable program folder") << false << false;
        QTest::newRow("writable, with its records folder") << false << true;
        QTest::newRow("read-only program folder") << true << false;
        QTest::newRow("read-only, with a records folder") << true << true;
    }
    // An installed program (a read-only folder) keeps its records in the
    // user's data folder and says so once; a checkout or a portable folder
    // keeps them beside the program.
    void defaultFolderFollowsTheProgramFolder()
    {
        QFETCH(bool, readOnly);
        QFETCH(bool, shippedRecords);
        std::unique_ptr<test::SmallDisk> disk;
        QString program = folder("program");
        if (readOnly) {
            disk = std::make_unique<test::SmallDisk>(64 * 1024, test::SmallDisk::ReadOnly);
            // Not every machine can provide a read-only folder; the row is then skipped with the
            // reason, not failed.
            if (!disk->mounted())
                QSKIP(qPrintable("no read-only folder for the test: " + disk->why()));
            program = disk->path();
            // The records folder has to be made in this step, as the folder refuses writes
            // afterwards. With none wanted, the callback reports success without creating
            // anything.
            QVERIFY(disk->prepare([&](const QString& path) { return !shippedRecords || QDir(path).mkdir("records"); }));
            QVERIFY(!QFileInfo(program).isWritable());
        } else {
            QVERIFY(QDir().mkpath(program));
            // mkdir() runs only when the row wants the folder; otherwise the condition already
            // holds.
            QVERIFY(!shippedRecords || QDir(program).mkdir("records"));
        }
        Access::setProgramFolder(program);
        const QString userData =
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/records");
        // An existing records folder plays no part: below a read-only program folder it must not
        // be chosen either.
        const QString expected = readOnly ? userData : program + "/records";
        QCOMPARE(ui::resolvedRecordDirectory(QString(), program), expected);

        window = std::make_unique<MainWindow>(QString(), TransportKind::Simulated);
        QCOMPARE(directories(), QStringList({expected, expected}));
        const QString notice = i18n::text("程序目录不可写，记录保存到：");
        // Collected in a list so that a repeated notice fails the comparison. Whatever the log
        // puts before the notice is cut off.
        QStringList notices;
        for (const QString& line : Access::pendingLogLines(*window)) {
            if (line.contains(notice))
                notices.append(line.mid(line.indexOf(notice)));
        }
        QCOMPARE(notices, readOnly ? QStringList{notice + QDir::toNativeSeparators(userData)} : QStringList{});
        RecordingService& recorder = Access::recorder(*window);
        // Makes a real recording, so the folder is shown to be usable and not just reported.
        QVERIFY(recorder.start(true));
        QVERIFY(recorder.file.fileName().startsWith(expected + "/temperature_"));
        recorder.stop();
        QVERIFY(QFileInfo::exists(recorder.file.fileName()));

        // A folder chosen by the operator is kept whatever the program's folder.
        window.reset();
        // Stored before the new window is built, and it must win in the read-only rows too,
        // without the notice.
        QSettings().setValue("storage/recordDirectory", folder("chosen"));
        window = std::make_unique<MainWindow>(QString(), TransportKind::Simulated);
        QCOMPARE(directories(), QStringList({folder("chosen"), folder("chosen")}));
        for (const QString& line : Access::pendingLogLines(*window))
            QVERIFY(!line.contains(notice));
        // This folder lies outside the scratch folder, so cleanup() would not remove it.
        QDir(userData).removeRecursively();
    }
};

BRACKWELL_UI_TEST_MAIN(StorageDialogTest)
#include "tst_storagedialog.moc"
