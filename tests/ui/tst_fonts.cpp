#include "core/services/AsyncDeviceService.h"
#include "tests/support/ui/UiFront.h"
#include "tests/support/ui/UiTestEnvironment.h"
#include "ui/Fonts.h"
#include "ui/Theme.h"
#include "ui/Widgets.h"

#include <QDir>
#include <QDoubleSpinBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest/QtTest>

using namespace fenmoor;
using namespace fenmoor::ui;

namespace {

const QStringList cjkFamilies = {"WenQuanYi Micro Hei", "Noto Sans CJK SC",  "Noto Sans SC",
                                 "Source Han Sans SC",  "WenQuanYi Zen Hei", "Droid Sans Fallback"};

bool isCjkFamily(const QString& family)
{
    for (const QString& candidate : cjkFamilies) {
        if (family.compare(candidate, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Every character of the text has a glyph in the font the label resolves to.
QString missingGlyphs(const QLabel* label)
{
    const QFontMetrics metrics(label->font());
    QString missing;
    for (const uint ucs4 : label->text().toUcs4()) {
        if (!QChar::isSpace(ucs4) && !metrics.inFontUcs4(ucs4))
            missing += QString::fromUcs4(reinterpret_cast<const char32_t*>(&ucs4), 1);
    }
    return missing;
}

QString snapshotPath(const QString& name)
{
    const QString folder = qEnvironmentVariable("BRACKWELL_SNAPSHOT_DIR", test::TestEnvironment::instance()->home());
    return QDir(folder).filePath(name);
}

}  // namespace

class FontsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void windowsFamiliesAreSubstituted();
    void chineseLabelsHaveGlyphs_data();
    void chineseLabelsHaveGlyphs();
    void cleanupTestCase();

private:
    std::unique_ptr<test::UiFront> m_front;
};

void FontsTest::initTestCase()
{
    bool cjkInstalled = false;
    for (const QString& family : QFontDatabase::families())
        cjkInstalled = cjkInstalled || isCjkFamily(family);
    if (!cjkInstalled)
        QSKIP("no CJK sans family is installed");
    m_front = std::make_unique<test::UiFront>();
    QVERIFY(m_front->waitForFirstSnapshot());
}

void FontsTest::cleanupTestCase()
{
    m_front.reset();
    qApp->setStyleSheet(QString());
}

void FontsTest::windowsFamiliesAreSubstituted()
{
    // Installed once by the test main, as the program does at start-up; a second call changes nothing.
    installFontSubstitutions();
    for (const char* family : {"Microsoft YaHei UI", "Microsoft YaHei"}) {
        const QStringList substitutes = QFont::substitutes(family);
        QVERIFY2(!substitutes.isEmpty() && isCjkFamily(substitutes.first()), family);
        QVERIFY(isCjkFamily(QFontInfo(QFont(family)).family()));
    }
    const QStringList mono = QFont::substitutes("Consolas");
    QVERIFY(!mono.isEmpty());
    QFont consolas("Consolas");
    QVERIFY2(QFontInfo(consolas).fixedPitch(), qPrintable(QFontInfo(consolas).family()));
}

void FontsTest::chineseLabelsHaveGlyphs_data()
{
    QTest::addColumn<QString>("background");
    QTest::newRow("default") << QString::fromLatin1(defaultBackgroundName);
    QTest::newRow("light") << QString::fromLatin1(lightBackgroundName);
}

void FontsTest::chineseLabelsHaveGlyphs()
{
    QFETCH(QString, background);
    qApp->setPalette(themePalette(QColor(background)));
    qApp->setStyleSheet(styleSheet(QColor(background)));

    m_front->setConnected(true);
    m_front->setJointStatus(2, 0x0005, 48.2f, true);
    m_front->setPower(0, true);

    QWidget window;
    window.setObjectName("tabPage");
    auto* outer = new QVBoxLayout(&window);
    QVBoxLayout* layout = nullptr;
    QFrame* card = widgets::card("运行控制", layout);
    layout->addWidget(widgets::label("曲线跟随与记录：按下使能后开始发送目标。", "muted"));
    layout->addWidget(widgets::motorEnable(m_front->get(), &window));
    layout->addWidget(widgets::row({widgets::button("开始记录 CSV", ""), widgets::button("打开记录目录", "")}));
    layout->addWidget(widgets::button("清空波形", "danger"));
    layout->addWidget(widgets::spin(-10, 10, 1.25, 2));
    outer->addWidget(card);
    outer->addWidget(widgets::liveStatus(m_front->get(), &window));
    outer->addWidget(widgets::jointStatusSummary(m_front->get()));
    m_front->publish();
    window.resize(380, 560);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    auto* heading = window.findChild<QLabel*>("liveFaultHeading");
    heading->ensurePolished();
    QCOMPARE(heading->font().weight(), QFont::Bold);
    const QList<QLabel*> labels = window.findChildren<QLabel*>();
    QVERIFY(labels.size() >= 6);
    for (QLabel* label : labels) {
        label->ensurePolished();
        if (label->text().isEmpty() || label->objectName() == "statusTime")
            continue;
        const QString family = QFontInfo(label->font()).family();
        QVERIFY2(isCjkFamily(family), qPrintable(label->text() + " -> " + family));
        const QString missing = missingGlyphs(label);
        QVERIFY2(missing.isEmpty(), qPrintable(label->text() + " lacks " + missing));
    }
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        button->ensurePolished();
        QVERIFY2(isCjkFamily(QFontInfo(button->font()).family()), qPrintable(button->text()));
    }

    const QString path = snapshotPath(QStringLiteral("fonts-card-%1.png").arg(QTest::currentDataTag()));
    QVERIFY(window.grab().save(path));
    qInfo("snapshot: %s", qPrintable(path));
}

BRACKWELL_UI_TEST_MAIN(FontsTest)
#include "tst_fonts.moc"
