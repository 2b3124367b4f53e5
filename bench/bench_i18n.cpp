// Cost of one text() call in each language, with the language read from an
// INI settings store at every call, over the table's own sources and a few
// texts that take the firmware split, a prefix rule or no rule at all.
#include "bench/BenchSupport.h"
#include "ui/Localization.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <cstdio>

namespace i18n = fenmoor::ui::i18n;

namespace {

QStringList sources()
{
    QStringList texts;
    for (const i18n::detail::Entry& entry : i18n::detail::entries())
        texts.append(entry.source.toString());
    texts.append(QStringLiteral("固件升级失败 · 数据帧写入失败 · 12/40 · 设备错误码 · 0x05"));
    texts.append(QStringLiteral("设备已连接 · 127.0.0.7 / CAN 1 / M3"));
    texts.append(QStringLiteral("任务切换 0 → 4"));
    return texts;
}

// The mean over `calls` calls; the best of a few runs, so a busy machine does not decide it.
double meanNs(const QStringList& texts, int calls)
{
    double best = 1e18;
    qsizetype sink = 0;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < calls; ++i)
            sink += i18n::text(texts.at(i % texts.size())).size();
        best = std::min(best, double(clock.nsecsElapsed()) / calls);
    }
    if (sink == 0)
        std::printf("# no text\n");
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    fenmoor::bench::TemporaryHome home;
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Brackwell"));
    home.useIniSettings();

    const QStringList texts = sources();
    constexpr int calls = 100000;

    i18n::setLanguageCode(QStringLiteral("zh_CN"));
    const double zh = meanNs(texts, calls);
    i18n::setLanguageCode(QStringLiteral("en_US"));
    i18n::text(texts.first());  // the table is built once, outside the timing
    const double en = meanNs(texts, calls);

    std::printf("i18n.text.zh.ns: %.0f ns\n", zh);
    std::printf("i18n.text.en.ns: %.0f ns\n", en);
    return 0;
}
