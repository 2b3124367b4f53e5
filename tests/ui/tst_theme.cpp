/*
 * Checks how a single background colour becomes a complete theme. ThemeColors derives the named
 * colours from it, and themePalette() and styleSheet() take the same background, so the tests
 * compare palette and sheet with a ThemeColors built alongside. Fixed tables pin exact results,
 * while contrast limits and rounding cases pin the arithmetic below them. One test installs the
 * sheet on the whole application and gathers Qt's warnings in a global list, and another stores a
 * background in QSettings and reads it back.
 */
#include "tests/support/ui/UiTestEnvironment.h"
#include "ui/Theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtTest/QtTest>

using namespace fenmoor::ui;

namespace {

// The 27 colours in member order.
QStringList names(const ThemeColors& c)
{
    // The expected strings in fixedThemes_data() follow this order position by position. A new
    // colour needs its place both here and in every row there.
    const QColor* members[] = {
        &c.window,   &c.sidebar,       &c.card,          &c.input,   &c.plot,           &c.button,  &c.hover,
        &c.pressed,  &c.border,        &c.text,          &c.muted,   &c.disabled,       &c.accent,  &c.accentFill,
        &c.onAccent, &c.selection,     &c.onSelection,   &c.success, &c.successSurface, &c.warning, &c.warningSurface,
        &c.danger,   &c.dangerSurface, &c.activeSurface, &c.grid,    &c.actual,         &c.target};
    QStringList result;
    // QColor::name() leaves the alpha out, so a translucent colour would look equal to its opaque
    // twin. The prefix makes such an entry fail the comparison.
    for (const QColor* colour : members)
        result.append(colour->alpha() == 255 ? colour->name() : QStringLiteral("alpha!") + colour->name());
    return result;
}

// The names double as row labels. The first three also have a full colour table in
// fixedThemes_data().
QStringList presets() { return {"#0b1019", "#f1f4f8", "#22252b", "#0b231f", "#21172a"}; }

// A Qt message handler is a plain function pointer and cannot capture anything, so the list and
// the previous handler have to be globals.
QStringList warnings;
QtMessageHandler previousHandler = nullptr;

void collect(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // The offscreen platform's own notice is no verdict on the sheet.
    if (type != QtDebugMsg && type != QtInfoMsg && !message.contains("propagateSizeHints"))
        warnings.append(message);
    // Passing the message on keeps it in the normal test log, whether it was gathered or not.
    previousHandler(type, context, message);
}

// One of each widget family the sheet styles, under the objectNames its rules name.
QWidget* sampleWindow()
{
    // Has no parent, so the caller owns it. The widgets created below all end up under it and are
    // deleted with it.
    auto* window = new QMainWindow;
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    auto add = [layout](QWidget* widget, const char* name = nullptr, const char* property = nullptr,
                        const QVariant& value = {}) {
        // Name and property are set before the widget is first polished. Selectors on a dynamic
        // property are evaluated at that moment; setting it later would need a repolish to take
        // effect.
        if (name)
            widget->setObjectName(QString::fromLatin1(name));
        if (property)
            widget->setProperty(property, value);
        layout->addWidget(widget);
        return widget;
    };
    add(new QLabel("标题"), "title");
    add(new QLabel("分区"), "section");
    add(new QLabel("成功"), nullptr, "statusTone", "success");
    add(new QLabel("校准"), "calibrationStatus", "calibrationState", "waiting");
    add(new QPushButton("使能电机"), "primary");
    add(new QPushButton("普通"));
    auto* nav = new QPushButton("导航");
    nav->setCheckable(true);
    // Checked, so that rules for the :checked state are used as well.
    nav->setChecked(true);
    add(nav, "nav", "compact", true);
    auto* combo = new QComboBox;
    combo->addItems({"默认深蓝", "浅色"});
    add(combo);
    add(new QSpinBox);
    add(new QDoubleSpinBox);
    add(new QLineEdit("文本"), nullptr, "validationError", true);
    auto* check = new QCheckBox("选中");
    check->setChecked(true);
    add(check);
    auto* progress = new QProgressBar;
    // At 40 of the default 0 to 100 both the filled part and the empty groove are painted.
    progress->setValue(40);
    add(progress);
    auto* tabs = new QTabWidget;
    tabs->addTab(new QWidget, "一");
    tabs->addTab(new QWidget, "二");
    add(tabs);
    auto* table = new QTableWidget(2, 2);
    table->setHorizontalHeaderLabels({"名称", "值"});
    add(table, "responseTable");
    add(new QPlainTextEdit("日志"), "eventLogView");
    auto* frame = new QFrame;
    auto* frameLayout = new QVBoxLayout(frame);
    auto* value = new QLabel("12.5");
    // A label one level deeper, inside the named frame, so that rules combining the two can match.
    value->setProperty("dataValue", true);
    frameLayout->addWidget(value);
    add(frame, "phaseAngleCard");
    add(new QSplitter);
    window->setCentralWidget(central);
    window->statusBar()->addWidget(new QLabel("状态"));
    return window;
}

}  // namespace

class ThemeTest : public QObject {
    Q_OBJECT

private slots:
    void fixedThemes_data();
    void fixedThemes();
    void invalidAndTranslucentBackgrounds();
    void paletteRoles();
    void styleSheetReplacesEveryPlaceholder_data();
    void styleSheetReplacesEveryPlaceholder();
    void styleSheetParsesWithoutWarning_data();
    void styleSheetParsesWithoutWarning();
    void plotLabelsReadable_data();
    void plotLabelsReadable();
    void settingsLiveInATemporaryIni();
    void savedBackground_data();
    void savedBackground();
    void blendRoundsHalvesAwayFromZero();
    void contrastRatioBounds();
    void readableColorSteps();
};

void ThemeTest::fixedThemes_data()
{
    // `expected` is cut at single spaces. Each piece of the literals except the last therefore
    // ends in one space; a missing or doubled one would change the number of entries.
    QTest::addColumn<QString>("background");
    QTest::addColumn<bool>("light");
    QTest::addColumn<QString>("expected");
    // window sidebar card input plot button hover pressed border text muted disabled accent accentFill
    // onAccent selection onSelection success successSurface warning warningSurface danger dangerSurface
    // activeSurface grid actual target
    QTest::newRow("default") << "#0b1019" << false
                             << "#0b1019 #0a0e17 #161b23 #090d14 #090d14 #222830 #2f343c #373d45 #454b54 "
                                "#e4edf7 #9cb0c7 #798089 #65e6cf #32cbb1 #071b1b #237d76 #ffffff #72e6ca "
                                "#113e39 #f1ce7f #3b2f1a #ffadb5 #3f1e2a #163f3d #2e333b #49dbbd #8babff";
    QTest::newRow("light") << "#f1f4f8" << true
                           << "#f1f4f8 #fafbfd #fcfdfe #fefefe #fefefe #f2f4f5 #e7eaed #d7dbe0 #bec4cb "
                              "#172b40 #52667c #8e98a3 #006c79 #087e8b #ffffff #176c81 #ffffff #00684e "
                              "#c8eee3 #795000 #fef3ce #a42639 #fee6e8 #cdeeed #d7dade #008066 #365bc7";
    // Text, accent, selection and signal colours equal those of the default row. The surfaces, the
    // border, the grid and the disabled colour follow the background.
    QTest::newRow("graphite") << "#22252b" << false
                              << "#22252b #1f2127 #2c2f35 #1b1e22 #1b1e22 #373a41 #42464c #494d54 #565b62 "
                                 "#e4edf7 #9cb0c7 #848a92 #65e6cf #32cbb1 #071b1b #237d76 #ffffff #72e6ca "
                                 "#16433d #f1ce7f #3f331e #ffadb5 #43222e #1d4542 #3d4146 #49dbbd #8babff";
}

void ThemeTest::fixedThemes()
{
    QFETCH(QString, background);
    QFETCH(bool, light);
    QFETCH(QString, expected);
    // The braces matter: with parentheses the compiler would read this line as the declaration of
    // a function with a parameter named `background`.
    const ThemeColors colors{QColor(background)};
    QCOMPARE(colors.light, light);
    QCOMPARE(names(colors), expected.split(' '));
}

void ThemeTest::invalidAndTranslucentBackgrounds()
{
    // A default-constructed QColor and an unknown name are both invalid. Colours, sheet and
    // palette must each fall back to the same default background.
    const QStringList fallback = names(ThemeColors(QColor(defaultBackgroundName)));
    QCOMPARE(names(ThemeColors(QColor())), fallback);
    QCOMPARE(names(ThemeColors(QColor("no colour"))), fallback);
    QCOMPARE(styleSheet(QColor()), styleSheet(QColor(defaultBackgroundName)));
    QCOMPARE(themePalette(QColor()).color(QPalette::Window), QColor(defaultBackgroundName));

    // The alpha of a chosen colour is dropped, whatever colour model it came in.
    QColor translucent = QColor::fromHsv(120, 200, 90, 60);
    const ThemeColors colors(translucent);
    QCOMPARE(colors.window.alpha(), 255);
    // QColor's comparison includes the colour model, so a window colour left in HSV would not
    // equal the same colour in RGB.
    QCOMPARE(colors.window.spec(), QColor::Rgb);
    QCOMPARE(colors.window.name(), translucent.toRgb().name());
}

void ThemeTest::paletteRoles()
{
    const ThemeColors c{QColor(lightBackgroundName)};
    const QPalette palette = themePalette(QColor(lightBackgroundName));
    const std::pair<QPalette::ColorRole, QColor> roles[] = {
        {QPalette::Window, c.window},
        {QPalette::WindowText, c.text},
        {QPalette::Base, c.input},
        {QPalette::AlternateBase, c.card},
        {QPalette::ToolTipBase, c.card},
        {QPalette::ToolTipText, c.text},
        {QPalette::Button, c.button},
        {QPalette::BrightText, c.text},
        {QPalette::Highlight, c.selection},
        {QPalette::HighlightedText, c.onSelection},
        {QPalette::PlaceholderText, c.muted},
    };
    // These roles look the same in all three groups, so a disabled widget keeps its window text
    // and its highlight. Text and ButtonText differ when disabled and are checked separately
    // below.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (const auto& [role, colour] : roles)
            QCOMPARE(palette.color(group, role), colour);
    }
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        QCOMPARE(palette.color(group, QPalette::Text), c.text);
        QCOMPARE(palette.color(group, QPalette::ButtonText), c.text);
    }
    // Only here does the disabled colour enter the palette checks.
    QCOMPARE(palette.color(QPalette::Disabled, QPalette::Text), c.disabled);
    QCOMPARE(palette.color(QPalette::Disabled, QPalette::ButtonText), c.disabled);
}

void ThemeTest::styleSheetReplacesEveryPlaceholder_data()
{
    QTest::addColumn<QColor>("background");
    for (const QString& preset : presets())
        QTest::newRow(qPrintable(preset)) << QColor(preset);
    // From here on the rows leave the presets: a fallback, a grey from the middle of the range, an
    // extreme, and a translucent colour whose alpha must not reach the sheet.
    QTest::newRow("invalid") << QColor();
    QTest::newRow("mid grey") << QColor("#808080");
    QTest::newRow("dark between the card rules") << QColor("#445566");
    QTest::newRow("white") << QColor(Qt::white);
    QTest::newRow("translucent") << QColor(200, 10, 10, 30);
}

void ThemeTest::styleSheetReplacesEveryPlaceholder()
{
    QFETCH(QColor, background);
    const QString sheet = styleSheet(background);
    QVERIFY(sheet.startsWith('\n'));
    // An '@' marks a placeholder that was not filled in. The message shows up to 80 characters
    // starting 40 before it, and mid() copes with a start before the beginning.
    QVERIFY2(!sheet.contains('@'), qPrintable(sheet.mid(sheet.indexOf('@') - 40, 80)));
    QVERIFY(!sheet.contains("rgba", Qt::CaseInsensitive));
    // Every colour is "#rrggbb": never an alpha form, never upper case.
    static const QRegularExpression value(":\\s*(#[^;\\s}]*)");
    int colours = 0;
    // The pattern takes a '#' that directly follows a colon and reads up to a semicolon, white
    // space or a closing brace. Needing the colon keeps ID selectors such as QLabel#title out. An
    // alpha form such as #80ff0000 would be captured whole and fail the six-digit check.
    for (const auto& match : value.globalMatch(sheet)) {
        ++colours;
        QVERIFY2(QRegularExpression("^#[0-9a-f]{6}$").match(match.captured(1)).hasMatch(),
                 qPrintable(match.captured(1)));
    }
    // Without a minimum, a pattern that matches nothing would let the loop above pass unseen.
    QVERIFY(colours > 100);
    const ThemeColors c(background);
    // Ties the sheet to the theme: well-formed colours alone would not show that they were derived
    // from this background.
    QVERIFY(sheet.contains(c.accentFill.name()));
    QVERIFY(sheet.contains(c.onAccent.name()));
}

void ThemeTest::styleSheetParsesWithoutWarning_data()
{
    QTest::addColumn<QColor>("background");
    QTest::newRow("default") << QColor(defaultBackgroundName);
    QTest::newRow("light") << QColor(lightBackgroundName);
}

void ThemeTest::styleSheetParsesWithoutWarning()
{
    QFETCH(QColor, background);
    // The list is global and outlives a data row, so the warnings of the previous row have to go
    // first.
    warnings.clear();
    // Installed before the sheet is set, because Qt may report a bad sheet when it is set, when a
    // widget is polished or when it is painted.
    previousHandler = qInstallMessageHandler(collect);
    qApp->setPalette(themePalette(background));
    qApp->setStyleSheet(styleSheet(background));
    {
        // The inner block destroys window and menu while the sheet and the handler are still in
        // place, so messages from their destruction are gathered too.
        std::unique_ptr<QWidget> window(sampleWindow());
        window->resize(480, 1100);
        window->show();
        // Showing the window does not polish widgets that stay hidden, such as the page of the
        // second tab, so each child is polished explicitly.
        for (QWidget* widget : window->findChildren<QWidget*>())
            widget->ensurePolished();
        // Painting loads the sheet's icons.
        const QPixmap picture = window->grab();
        QVERIFY(!picture.isNull());
        // The picture goes to the test environment's home unless the variable names another
        // folder. The row's tag in the file name keeps the two themes apart.
        const QString folder =
            qEnvironmentVariable("BRACKWELL_SNAPSHOT_DIR", fenmoor::test::TestEnvironment::instance()->home());
        QVERIFY(picture.save(QDir(folder).filePath(QStringLiteral("theme-%1.png").arg(QTest::currentDataTag()))));
        // A menu is a window of its own and not part of the sample window, so it has to be
        // polished and painted separately.
        QMenu menu;
        menu.addAction("更新记录…");
        menu.ensurePolished();
        QVERIFY(!menu.grab().isNull());
    }
    qApp->setStyleSheet(QString());
    // The handler is put back before the verdict, so the failure report itself does not run
    // through collect().
    qInstallMessageHandler(previousHandler);
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
}

void ThemeTest::plotLabelsReadable_data()
{
    QTest::addColumn<QColor>("background");
    for (const QString& preset : presets())
        QTest::newRow(qPrintable(preset)) << QColor(preset);
}

void ThemeTest::plotLabelsReadable()
{
    QFETCH(QColor, background);
    const ThemeColors c(background);
    // Tick labels are drawn in the muted colour, axis labels in the text colour, on the plot colour.
    QVERIFY(contrastRatio(c.muted, c.plot) >= 4.5);
    QVERIFY(contrastRatio(c.text, c.plot) >= 4.5);
    QVERIFY(contrastRatio(c.text, c.window) >= 4.5);
    QVERIFY(contrastRatio(c.text, c.card) >= 4.5);
    // The two curve colours need only 3.0, while text needs 4.5; these are the usual WCAG minimums
    // for graphics and for normal text.
    QVERIFY(contrastRatio(c.actual, c.plot) >= 3.0);
    QVERIFY(contrastRatio(c.target, c.plot) >= 3.0);
}

void ThemeTest::settingsLiveInATemporaryIni()
{
    // Built without arguments, as in the other tests, so it takes format, organisation and
    // application from the global setup. The checks below prove that such an object writes to the
    // test's own folder and not to the user's real settings.
    const QSettings settings;
    QCOMPARE(QSettings::defaultFormat(), QSettings::IniFormat);
    QCOMPARE(settings.format(), QSettings::IniFormat);
    QCOMPARE(settings.organizationName(), "Corvane");
    QCOMPARE(settings.applicationName(), "Brackwell");
    const QString folder = fenmoor::test::TestEnvironment::instance()->settingsDirectory();
    // The added slash stops a sibling folder from matching: "/tmp/ab/x" starts with "/tmp/a" but
    // not with "/tmp/a/".
    QVERIFY2(settings.fileName().startsWith(folder + '/'), qPrintable(settings.fileName()));
    QVERIFY(folder.startsWith(QDir::tempPath()));
}

void ThemeTest::savedBackground_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("expected");
    // An invalid variant means that the key is removed, not that an empty value is stored.
    QTest::newRow("unset") << QVariant() << "#0b1019";
    QTest::newRow("light preset") << QVariant("#f1f4f8") << "#f1f4f8";
    QTest::newRow("named colour") << QVariant("teal") << "#008080";
    QTest::newRow("garbage") << QVariant("not a colour") << "#0b1019";
    QTest::newRow("empty") << QVariant("") << "#0b1019";
    // Two digits fit none of the hexadecimal forms QColor accepts, so the text is invalid and the
    // default applies.
    QTest::newRow("hash without digits") << QVariant("#12") << "#0b1019";
    QTest::newRow("number") << QVariant(42) << "#0b1019";
    // With eight digits the first two are the alpha: 80 is dropped and ff0000 remains.
    QTest::newRow("alpha dropped") << QVariant("#80ff0000") << "#ff0000";
}

void ThemeTest::savedBackground()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, expected);
    {
        // Each row sets or removes the key itself, so no row depends on the one before. The block
        // ends the writing object before the value is read back.
        QSettings settings;
        if (stored.isValid())
            settings.setValue("ui/backgroundColor", stored);
        else
            settings.remove("ui/backgroundColor");
    }
    // The full qualification is needed: inside the class the plain name means this test function,
    // which hides the free function.
    const QColor colour = fenmoor::ui::savedBackground();
    QCOMPARE(colour.name(), expected);
    QCOMPARE(colour.alpha(), 255);
    QSettings().remove("ui/backgroundColor");
}

void ThemeTest::blendRoundsHalvesAwayFromZero()
{
    // 0.5 × 255 = 127.5, which becomes 128.
    QCOMPARE(blendColor(Qt::black, Qt::white, 0.5), QColor(128, 128, 128));
    // The channels come to 0.5, 1.5 and 2.5 and must give 1, 2 and 3. Rounding halves to even
    // would give 0, 2 and 2, and truncating 0, 1 and 2.
    QCOMPARE(blendColor(QColor(0, 0, 0), QColor(1, 3, 5), 0.5), QColor(1, 2, 3));
    QCOMPARE(blendColor(QColor("#123456"), QColor("#abcdef"), 0), QColor("#123456"));
    QCOMPARE(blendColor(QColor("#123456"), QColor("#abcdef"), 1), QColor("#abcdef"));
    // The result is opaque even when an input is not, so a blend never brings transparency into
    // the theme.
    QCOMPARE(blendColor(QColor(10, 10, 10, 20), QColor(10, 10, 10), 0.3).alpha(), 255);
    // A factor of 2 leads to 2 × 255 = 510, outside a channel's range. The result is an invalid
    // colour, not one clamped to white.
    QVERIFY(!blendColor(Qt::black, Qt::white, 2).isValid());
}

void ThemeTest::contrastRatioBounds()
{
    // The upper end of the scale: (1 + 0.05) / (0 + 0.05) = 21. Two equal colours give the lower
    // end, 1.
    QCOMPARE(contrastRatio(Qt::black, Qt::white), 21.0);
    QCOMPARE(contrastRatio(QColor("#445566"), QColor("#445566")), 1.0);
    // The order of the arguments must not matter, so callers need not know which colour is the
    // lighter one.
    QCOMPARE(contrastRatio(QColor("#172b40"), QColor("#f1f4f8")), contrastRatio(QColor("#f1f4f8"), QColor("#172b40")));
    // A grey just above the 4.5 limit, given to two decimals, hence the tolerance.
    QVERIFY(qAbs(contrastRatio(QColor("#767676"), Qt::white) - 4.54) < 0.01);
}

void ThemeTest::readableColorSteps()
{
    // Already readable: unchanged.
    QCOMPARE(readableColor(QColor("#e4edf7"), QColor("#0b1019"), 4.5), QColor("#e4edf7"));
    // Not reachable: the extreme itself; white wins on dark, black on light.
    QCOMPARE(readableColor(QColor("#808080"), QColor("#0b1019"), 21), QColor(Qt::white));
    // Only pure black against pure white reaches 21, so with either of these backgrounds the
    // search runs to its end.
    QCOMPARE(readableColor(QColor("#808080"), QColor("#f1f4f8"), 21), QColor(Qt::black));
    // Reachable: the first 1 % step that passes, and the step before it does not.
    const QColor background("#2a2a2a");
    const QColor result = readableColor(QColor("#555555"), background, 4.5);
    QVERIFY(contrastRatio(result, background) >= 4.5);
    int step = 0;
    // Finds the step again by repeating the blends towards white until one equals the result. For
    // instance, step 30 gives 85 + 0.30 × 170 = 136, which is #888888. The QVERIFY in the loop
    // body ends the test after 100 steps, so a result that lies on no step cannot make it run
    // forever.
    while (blendColor(QColor("#555555"), Qt::white, step / 100.0) != result)
        QVERIFY(++step <= 100);
    // Step 0 would mean the input was returned unchanged, and then there would be no earlier step
    // to compare with.
    QVERIFY(step > 0);
    // The previous step must still fall short, which makes the result the smallest change that is
    // readable and not just any that is.
    QVERIFY(contrastRatio(blendColor(QColor("#555555"), Qt::white, (step - 1) / 100.0), background) < 4.5);
}

BRACKWELL_UI_TEST_MAIN(ThemeTest)
#include "tst_theme.moc"
