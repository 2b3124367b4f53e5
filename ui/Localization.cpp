#include "ui/Localization.h"

#include <QSettings>

namespace fenmoor::ui::i18n {

QString languageCode()
{
    const QString stored = QSettings().value("ui/language", "zh_CN").toString();
    return stored.startsWith("en", Qt::CaseInsensitive) ? QStringLiteral("en_US") : QStringLiteral("zh_CN");
}

bool isEnglish() { return languageCode() == QLatin1String("en_US"); }

void setLanguageCode(const QString& code)
{
    QSettings settings;
    settings.setValue("ui/language", code.startsWith("en", Qt::CaseInsensitive) ? "en_US" : "zh_CN");
    settings.sync();
}

QString text(const QString& source) { return source; }

} // namespace fenmoor::ui::i18n
