#include "ui/Fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QStringList>

namespace fenmoor::ui {

namespace {

// The first of the candidates that is installed, followed by the rest that are,
// so that a missing glyph can still fall back within the list.
QStringList installed(const QStringList& candidates)
{
    const QStringList families = QFontDatabase::families();
    QStringList found;
    for (const QString& candidate : candidates) {
        for (const QString& family : families) {
            if (family.compare(candidate, Qt::CaseInsensitive) == 0 && !found.contains(family))
                found.append(family);
        }
    }
    return found;
}

}  // namespace

void installFontSubstitutions()
{
    // CJK sans faces first: the Latin-only faces would leave Chinese to the
    // system's last-resort fallback, which may have no glyphs at all.
    const QStringList cjk = installed({"WenQuanYi Micro Hei", "Noto Sans CJK SC", "Noto Sans SC", "Source Han Sans SC",
                                       "WenQuanYi Zen Hei", "Droid Sans Fallback"});
    // Monospace read-outs; the CJK faces follow so that Chinese in them still draws.
    QStringList mono = installed({"DejaVu Sans Mono", "Noto Sans Mono", "Liberation Mono", "Noto Mono"});
    mono += cjk;
    const QStringList windowsSans = {"Microsoft YaHei UI", "Microsoft YaHei"};
    for (const QString& family : windowsSans) {
        if (!installed({family}).isEmpty() || cjk.isEmpty())
            continue;
        QFont::removeSubstitutions(family);
        QFont::insertSubstitutions(family, cjk);
    }
    if (installed({"Consolas"}).isEmpty() && !mono.isEmpty()) {
        QFont::removeSubstitutions("Consolas");
        QFont::insertSubstitutions("Consolas", mono);
    }
}

}  // namespace fenmoor::ui
