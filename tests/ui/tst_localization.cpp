/*
 * Checks how Chinese source texts become English, how the language choice is stored, and whether
 * the translation table is consistent. Tests choose a language with setLanguageCode(), or write
 * the setting directly with storeRaw(), and then compare what text() returns. The cases cover
 * whole texts from the table, firmware messages translated part by part, and prefix rules that
 * carry the rest over unchanged; text that matches nothing stays Chinese. The last test walks the
 * complete table and holds each pair to shared rules on placeholders, spacing and punctuation. The
 * language lives in the settings shared by all tests, so init() puts it back to Chinese before
 * each one.
 */
#include "tests/support/ui/UiTestEnvironment.h"

#include "core/transport/MotionTimer.h"
#include "ui/Localization.h"
#include "ui/Prompts.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

namespace i18n = fenmoor::ui::i18n;

namespace {

// The English in force for every source: the last entry of the list wins.
std::map<QString, QString> inForce()
{
    // Assigning through the index operator overwrites an earlier entry with the same source, so
    // the map ends up with one English text per source, the last one listed.
    std::map<QString, QString> english;
    for (const i18n::detail::Entry& entry : i18n::detail::entries())
        english[entry.source.toString()] = entry.english.toString();
    return english;
}

// Sorted, because a translation may put its placeholders in another order, but not made unique, so
// a placeholder used twice must also appear twice in the English.
QStringList placeholders(const QString& text)
{
    static const QRegularExpression placeholder(QStringLiteral("%\\d+"));
    QStringList found;
    for (auto match = placeholder.globalMatch(text); match.hasNext();)
        found.append(match.next().captured());
    found.sort();
    return found;
}

// Returns the spaces themselves and not their number, so a comparison also notices a different
// kind of space. A text made only of spaces is returned whole.
QString leadingSpace(const QString& text)
{
    qsizetype n = 0;
    while (n < text.size() && text.at(n).isSpace())
        ++n;
    return text.left(n);
}

QString trailingSpace(const QString& text)
{
    qsizetype n = 0;
    while (n < text.size() && text.at(text.size() - 1 - n).isSpace())
        ++n;
    return text.right(n);
}

// A Chinese character or a full-width mark: none may be left in an English text.
bool hasChineseCharacter(const QString& text)
{
    // Works on whole code points, since characters above 0xFFFF would otherwise arrive as
    // surrogate pairs and never match the last range. The middle dot used as separator lies
    // outside all the ranges and is allowed in English.
    for (const char32_t c : text.toUcs4()) {
        if ((c >= 0x3000 && c <= 0x303F) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF)
            || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF))
            return true;
    }
    return false;
}

// Bypasses the normalisation in setLanguageCode(), so a test can store any spelling. An invalid
// QVariant removes the key, which stands for a setting that was never written.
void storeRaw(const QVariant& value)
{
    QSettings settings;
    if (value.isValid())
        settings.setValue("ui/language", value);
    else
        settings.remove("ui/language");
}

}  // namespace

class LocalizationTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before each row as well, so no row inherits the language that the previous one stored.
    void init() { i18n::setLanguageCode("zh_CN"); }

    // First so that it also races the table's construction.
    void threadsTranslateAtOnce()
    {
        // Set before the threads start, so they only read the language and never race a change of
        // it.
        i18n::setLanguageCode("en_US");
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // A failing check would only return from the lambda it stands in, so the threads count
            // mismatches in an atomic and the comparison waits until all have been joined. Each
            // round looks up one whole table text and one text that needs a prefix rule.
            threads.emplace_back([&wrong] {
                for (int i = 0; i < 500; ++i) {
                    if (i18n::text(QStringLiteral("运动调试")) != QLatin1String("Motion Control")
                        || i18n::text(QStringLiteral("通信中断 · 超时")) != QStringLiteral("Communication lost · 超时"))
                        ++wrong;
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        QCOMPARE(wrong.load(), 0);
    }

    void translatesInBothLanguages_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("expected");
        // clang-format off
        QTest::newRow("zh: page name unchanged") << "zh_CN" << "运动调试" << "运动调试";
        // In Chinese the source must come back whole, even where a rule would match it in English.
        QTest::newRow("zh: prefix rule not applied") << "zh_CN" << "通信中断 · 超时" << "通信中断 · 超时";
        QTest::newRow("zh: firmware text not split") << "zh_CN" << "固件升级失败 · 固件文件为空"
                                                     << "固件升级失败 · 固件文件为空";
        QTest::newRow("en: page name") << "en_US" << "运动调试" << "Motion Control";
        QTest::newRow("en: dialog title") << "en_US" << "通信板与电机管理" << "Communication Board & Motor Manager";
        QTest::newRow("en: fixed label with spaces") << "en_US" << "03   STATUSWORD" << "03   STATUSWORD";
        QTest::newRow("en: full-width semicolon") << "en_US" << "；" << "; ";
        QTest::newRow("en: full-width comma") << "en_US" << "，" << ", ";
        // A trailing full-width comma may turn into the separator; everyEntryFitsItsSource() makes
        // the matching exception when it counts separators.
        QTest::newRow("en: comma ending becomes separator") << "en_US" << "周期挂起，" << "Stream on hold · ";
        QTest::newRow("en: placeholder kept") << "en_US" << "已完成 %1 / 32 项" << "%1 / 32 checked";
        // The source comes from the transport code and is not copied here, so rewording the notice
        // there without updating the table fails this row.
        QTest::newRow("en: scheduling notice") << "en_US" << fenmoor::DeviceIoThread::normalSchedulingNotice()
                                               << QString("No real-time scheduling, the stream jitters under load; grant: limits.d rtprio or setcap cap_sys_nice+ep");
        QTest::newRow("en: unknown text stays Chinese") << "en_US" << "没有这条文字" << "没有这条文字";
        QTest::newRow("en: empty stays empty") << "en_US" << "" << "";
        // The lookup is exact: one trailing space makes this a different text, which the table
        // does not hold.
        QTest::newRow("en: near miss stays Chinese") << "en_US" << "运动调试 " << "运动调试 ";
        // clang-format on
    }
    void translatesInBothLanguages()
    {
        QFETCH(QString, language);
        QFETCH(QString, source);
        QFETCH(QString, expected);
        i18n::setLanguageCode(language);
        QCOMPARE(i18n::text(source), expected);
    }

    // The stored value is read at every call, also when written past setLanguageCode.
    void storedCodeIsNormalised_data()
    {
        // Typed as QVariant so that the last row can hold no value at all, which is a different
        // case from an empty string.
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("code");
        // A stored code counts as English when it begins with "en" in upper or lower case. So "EN"
        // and "english" give en_US, while "e" is too short and "zh_en" has it in the wrong place;
        // both fall back to zh_CN.
        QTest::newRow("EN") << QVariant("EN") << "en_US";
        QTest::newRow("en-GB") << QVariant("en-GB") << "en_US";
        QTest::newRow("english") << QVariant("english") << "en_US";
        QTest::newRow("en_US") << QVariant("en_US") << "en_US";
        QTest::newRow("empty") << QVariant("") << "zh_CN";
        QTest::newRow("fr") << QVariant("fr") << "zh_CN";
        QTest::newRow("e alone") << QVariant("e") << "zh_CN";
        QTest::newRow("en not at the start") << QVariant("zh_en") << "zh_CN";
        QTest::newRow("missing") << QVariant() << "zh_CN";
    }
    void storedCodeIsNormalised()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, code);
        // Nothing tells the translation code about this write, so the checks below pass only if
        // the setting is read afresh.
        storeRaw(stored);
        QCOMPARE(i18n::languageCode(), code);
        QCOMPARE(i18n::isEnglish(), code == "en_US");
        QCOMPARE(i18n::text("关闭"), code == "en_US" ? QStringLiteral("Close") : QStringLiteral("关闭"));
    }

    void setLanguageCodeStoresCanonicalCode_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("stored");
        // clang-format off
        QTest::newRow("En_gb") << "En_gb" << "en_US";
        QTest::newRow("ENGLISH") << "ENGLISH" << "en_US";
        QTest::newRow("fr") << "fr" << "zh_CN";
        QTest::newRow("empty") << "" << "zh_CN";
        // clang-format on
    }
    void setLanguageCodeStoresCanonicalCode()
    {
        QFETCH(QString, given);
        QFETCH(QString, stored);
        // Stores the opposite language first. Otherwise a call that did nothing could pass, since
        // init() has already stored zh_CN, which some rows expect.
        i18n::setLanguageCode(stored == "en_US" ? "zh_CN" : "en_US");
        i18n::setLanguageCode(given);
        QCOMPARE(QSettings().value("ui/language").toString(), stored);
        QCOMPARE(i18n::languageCode(), stored);
        // Written to the file at once, not only held in memory.
        QFile file(QSettings().fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The INI format writes the key ui/language as a line language=... under the section ui,
        // so the group name is not part of the text searched for.
        QVERIFY2(file.readAll().contains("language=" + stored.toLatin1()), qPrintable(file.fileName()));
    }

    void unwritableStoreKeepsTheLanguage()
    {
        // Remembered before the paths are redirected, because they apply to the whole process and
        // have to be put back for the tests that follow.
        const QString settingsDirectory = fenmoor::test::TestEnvironment::instance()->settingsDirectory();
        QTemporaryDir broken;
        // Where the settings file should be stands a folder: nothing can be written.
        QVERIFY(QDir(broken.path()).mkpath("Corvane/Brackwell.ini"));
        // A new path only affects QSettings objects created afterwards. Both scopes are moved,
        // because a user-scope object falls back to the system scope when a key is absent.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, broken.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, broken.path());
        // Any settings object held open elsewhere in the program shares what Qt keeps in memory.
        const QSettings heldOpen;
        // This write cannot reach the disk. While the object above keeps Qt's cached copy alive, a
        // value left in memory would still be read back as en_US, so the checks also cover that.
        i18n::setLanguageCode("en_US");
        // The results are only collected here. A failing QCOMPARE returns at once, and the
        // settings paths would then stay on the temporary folder, so they are restored before
        // anything is compared.
        const QString code = i18n::languageCode();
        const QString shown = i18n::text("关闭");
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDirectory);
        QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, settingsDirectory);
        QCOMPARE(code, QStringLiteral("zh_CN"));
        QCOMPARE(shown, QStringLiteral("关闭"));
    }

    // Qt's own texts (the buttons of every question among them) follow the
    // chosen language too.
    void qtOwnTextsFollowTheLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("yes");
        QTest::addColumn<QString>("no");
        // clang-format off
        QTest::newRow("zh_CN") << "zh_CN" << "是" << "否";
        QTest::newRow("en_US") << "en_US" << "Yes" << "No";
        // And back, as a restart in the other language does.
        QTest::newRow("zh_CN again") << "zh_CN" << "是" << "否";
        // clang-format on
    }
    void qtOwnTextsFollowTheLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, yes);
        QFETCH(QString, no);
        i18n::setLanguageCode(language);
        // The call stands first, so it runs in both languages. Its result only has to be true for
        // Chinese, because Qt's built-in texts are English already.
        QVERIFY(i18n::installQtTranslations() || language == "en_US");
        // The mnemonic aside ("是(&Y)" shows as "是(Y)").
        const auto shown = [](const QAbstractButton* button) {
            // Turns "是(&Y)" into "是(Y)" and then cuts at the bracket, leaving "是"; "&Yes" becomes
            // "Yes". A button that does not exist gives an empty string, which fails the
            // comparison instead of crashing.
            return button ? button->text().remove('&').section('(', 0, 0) : QString();
        };
        QString shownYes;
        QString shownNo;
        QTimer answer;
        answer.setInterval(10);
        // ask() does not return until the box is answered, so the answer has to come from a timer
        // that fires inside the box's own event loop. Ticks that come before the box is up do
        // nothing.
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            // Stopped before the click, so that no later tick handles the box a second time.
            answer.stop();
            shownYes = shown(box->button(QMessageBox::Yes));
            shownNo = shown(box->button(QMessageBox::No));
            box->button(QMessageBox::No)->click();
        });
        // Must be started before ask(), which blocks this function from there on.
        answer.start();
        const auto answered = fenmoor::ui::prompts::ask(nullptr, QStringLiteral("?"), QStringLiteral("?"));
        QCOMPARE(answered, QMessageBox::No);
        QCOMPARE(shownYes, yes);
        QCOMPARE(shownNo, no);
    }

    void laterDuplicateWins_data()
    {
        // Each source here is listed twice in the table. The columns hold the first English text
        // and the later one, which is the one in force; where both are equal, the entry is still
        // expected twice.
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("english");
        // clang-format off
        QTest::newRow("关节端角度") << "关节端角度" << "Joint Angle" << "Joint-side Angle";
        QTest::newRow("参考角度") << "参考角度" << "Reference Angle" << "Reference Angle";
        QTest::newRow("清空波形") << "清空波形" << "Clear charts" << "Clear Plots";
        QTest::newRow("期望角速度") << "期望角速度 / rad/s" << "Desired velocity / rad/s" << "Target Velocity / rad/s";
        QTest::newRow("事件日志") << "事件日志" << "Event Log" << "Event Log";
        QTest::newRow("等待开始") << "等待开始" << "Ready to search" << "Waiting to Start";
        QTest::newRow("已停止") << "已停止" << "Stopped" << "Stopped";
        QTest::newRow("开始测试") << "开始测试" << "Test Started" << "Start Test";
        QTest::newRow("CAN 超时") << "CAN 超时" << "CAN Timeout" << "CAN timeout";
        QTest::newRow("Brackwell") << "Brackwell" << "Brackwell" << "Brackwell";
        // clang-format on
    }
    void laterDuplicateWins()
    {
        QFETCH(QString, source);
        QFETCH(QString, first);
        QFETCH(QString, english);
        QStringList listed;
        for (const i18n::detail::Entry& entry : i18n::detail::entries()) {
            if (entry.source == source)
                listed.append(entry.english.toString());
        }
        // Compares the whole list in table order, so a third entry, a removed one or a swapped
        // pair fails, even if the translation shown would stay the same.
        QCOMPARE(listed, QStringList({first, english}));
        i18n::setLanguageCode("en_US");
        QCOMPARE(i18n::text(source), english);
    }

    void firmwareMessagesTranslatePartByPart_data()
    {
        // A message is split at the separator, and each part is looked up on its own. A part the
        // table does not hold, such as 12/40 or 0x05, passes through as it is.
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("expected");
        // clang-format off
        QTest::newRow("block write refused")
            << "固件升级失败 · 数据帧写入失败 · 12/40 · 设备错误码 · 0x05"
            << "Firmware update failed · Data frame write failed · 12/40 · Device error code · 0x05";
        QTest::newRow("retry with reason")
            << "固件升级 · 等待数据帧应答超时 · 将重新擦除并整包重试 · 1/3"
            << "Firmware Update · Data frame reply timed out · Erasing again and retrying the whole image · 1/3";
        QTest::newRow("file name kept") << "固件升级失败 · joint_v2.1-固件.bin"
                                        << "Firmware update failed · joint_v2.1-固件.bin";
        // The source splits into four parts, of which the second and the last are empty. They must
        // survive, or the joined text would lose separators.
        QTest::newRow("empty parts kept") << "固件升级失败 ·  · 固件文件为空 · "
                                          << "Firmware update failed ·  · Firmware file is empty · ";
        // Parts are matched only as whole table texts. The second part begins like a prefix rule,
        // but such rules are not tried inside a message, so it stays Chinese.
        QTest::newRow("part with a prefix rule's beginning stays")
            << "固件升级失败 · 通信中断 · 超时" << "Firmware update failed · 通信中断 · 超时";
        // Starting with a known text is not enough: without a separator there is nothing to split,
        // and the text as a whole is unknown.
        QTest::newRow("no separator, not in table") << "固件升级失败：未知" << "固件升级失败：未知";
        QTest::newRow("whole text in table") << "固件升级完成" << "Firmware update complete";
        // clang-format on
    }
    void firmwareMessagesTranslatePartByPart()
    {
        QFETCH(QString, source);
        QFETCH(QString, expected);
        i18n::setLanguageCode("en_US");
        QCOMPARE(i18n::text(source), expected);
    }

    void prefixRulesKeepTheRest_data()
    {
        // Only the beginning named by a rule is replaced; everything after it is device data, a
        // path or a reason and has to come through unchanged.
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("expected");
        QTest::newRow("connected, address kept") << "设备已连接 · 127.0.0.7 / CAN 1 / M3"
                                                 << "Device connected · 127.0.0.7 / CAN 1 / M3";
        // The rest is not looked up a second time, although the table has an English text for it.
        QTest::newRow("rest stays Chinese even when the table holds it")
            << "通信中断 · 未收到设备应答，请检查 IP、网卡和设备供电"
            << "Communication lost · 未收到设备应答，请检查 IP、网卡和设备供电";
        QTest::newRow("offline, longest rule") << "设备离线 · 连续三个检测周期未收到目标应答 · J2"
                                               << "Device offline · three intervals elapsed without a reply from "
                                                  "this joint · J2";
        // clang-format off
        QTest::newRow("back online, stopped") << "设备已恢复在线 · 关节停机状态已核实 · J1"
                                              << "Device back online · stopped state verified · J1";
        QTest::newRow("back online, enabled")
            << "设备已恢复在线 · 关节报告已使能，请核对现场状态 · J1"
            << "Device back online · joint reports enabled. Check its state on site · J1";
        // The rules for this beginning also include the state that follows it. With any other
        // continuation none applies, and the text is not left half translated.
        QTest::newRow("back online, other continuation stays Chinese") << "设备已恢复在线 · 其他情况"
                                                                         << "设备已恢复在线 · 其他情况";
        QTest::newRow("error code") << "电机使能失败 · 错误码 0x0010" << "Failed to enable motor · error code 0x0010";
        QTest::newRow("size") << "固件文件长度 4096 字节" << "Firmware size 4096 字节";
        QTest::newRow("folder") << "无法创建保存目录：/tmp/记录" << "Unable to create record folder: /tmp/记录";
        QTest::newRow("full disk, before the shorter rule")
            << "磁盘空间不足，下线结果未保存：/tmp/记录/a.csv" << "Disk full: the inspection result was not saved: /tmp/记录/a.csv";
        // The rest is appended directly, without a space, so the full-width bracket follows the
        // English word at once.
        QTest::newRow("no space before rest") << "电机参数已应用（J3）" << "Motor parameters applied（J3）";
        // An empty rest is allowed: the rule's own text, closing separator included, is a match.
        QTest::newRow("prefix alone") << "通信建立失败 · " << "Communication failed · ";
        QTest::newRow("separator missing: no rule") << "通信中断" << "通信中断";
        // clang-format on
    }
    void prefixRulesKeepTheRest()
    {
        QFETCH(QString, source);
        QFETCH(QString, expected);
        i18n::setLanguageCode("en_US");
        QCOMPARE(i18n::text(source), expected);
    }

    void prefixRulesAreTheListed()
    {
        const auto rules = i18n::detail::prefixRules();
        // A fixed number, so adding or removing a rule has to be repeated here.
        QCOMPARE(rules.size(), std::size_t(22));
        for (const i18n::detail::Entry& rule : rules) {
            const QString source = rule.source.toString();
            QVERIFY2(!hasChineseCharacter(rule.english.toString()), qPrintable(source));
            // The rest is attached directly to the English, so both sides must agree on the
            // closing separator. Without it, "Communication lost" and "超时" would run together.
            QVERIFY2(source.endsWith(" · ") == rule.english.endsWith(u" · "), qPrintable(source));
        }
    }

    // One pass over every entry; the first bad one is named.
    void everyEntryFitsItsSource()
    {
        const auto entries = i18n::detail::entries();
        // 716 entries give 706 distinct sources. The difference of ten is the ten pairs listed in
        // laterDuplicateWins_data(), so a new entry, and above all a new duplicate, changes these
        // numbers.
        QCOMPARE(entries.size(), std::size_t(716));
        const std::map<QString, QString> english = inForce();
        QCOMPARE(english.size(), std::size_t(706));

        for (const i18n::detail::Entry& entry : entries) {
            const QString source = entry.source.toString();
            const QString target = entry.english.toString();
            // Built ahead of the checks as their failure message, so the report shows the pair
            // that broke a rule.
            const QByteArray name = source.toUtf8() + " -> " + target.toUtf8();
            QVERIFY2(!source.isEmpty() && !target.isEmpty(), name);
            // A placeholder lost or invented in the English would leave a value out or show a bare
            // %1 once the text is filled in.
            QVERIFY2(placeholders(source) == placeholders(target), name);
            QVERIFY2(!hasChineseCharacter(target), name);
            QVERIFY2(leadingSpace(source) == leadingSpace(target), name);
            // Allows for a trailing comma turned into a separator. For "周期挂起，" and "Stream on hold
            // · " the source has none, plus one added, which equals the one in the target.
            const int added = source.endsWith(u"，") && target.endsWith(" · ") ? 1 : 0;
            QVERIFY2(source.count(" · ") + added == target.count(" · "), name);
            // Equal counts alone would still accept a separator that moved from the end to the
            // middle.
            if (source.endsWith(" · "))
                QVERIFY2(target.endsWith(" · "), name);
            // Full-width marks bring their own spacing, while their English counterparts may need
            // a space after them. Sources ending in one are therefore checked by mark, and only
            // the others must match in trailing spaces.
            if (source.endsWith(u"："))
                QVERIFY2(target.endsWith(':') || target.endsWith(": "), name);
            else if (source.endsWith(u"；"))
                QVERIFY2(target.endsWith("; "), name);
            else if (source.endsWith(u"，"))
                QVERIFY2(target.endsWith(", ") || target.endsWith(" · "), name);
            else
                QVERIFY2(trailingSpace(source) == trailingSpace(target), name);
        }

        // Looks up each source through the public call. This also shows that no prefix rule or
        // splitting overrides a whole text in the table, and that the last duplicate is the one
        // used.
        i18n::setLanguageCode("en_US");
        for (const auto& [source, target] : english)
            QVERIFY2(i18n::text(source) == target, source.toUtf8());
        i18n::setLanguageCode("zh_CN");
        for (const auto& [source, target] : english)
            QVERIFY2(i18n::text(source) == source, source.toUtf8());
    }
};

BRACKWELL_UI_TEST_MAIN(LocalizationTest)
#include "tst_localization.moc"
