#include "ui/Localization.h"

#include <QCoreApplication>
#include <QHash>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QSettings>
#include <QTranslator>

#include <chrono>
#include <memory>

namespace fenmoor::ui::i18n {

namespace {

const QString kLanguageKey = QStringLiteral("ui/language");
const QString kEnglish = QStringLiteral("en_US");
const QString kChinese = QStringLiteral("zh_CN");
constexpr QStringView kSeparator = u" · ";

QString normalised(const QString& code) { return code.startsWith(u"en", Qt::CaseInsensitive) ? kEnglish : kChinese; }

// The language is read from the settings store at every call, yet opening a
// settings object costs tens of microseconds (every text of every page goes
// through here). So each thread keeps one open: Qt shares a parsed settings
// file between all settings objects of the process, so a write made through
// any of them is seen here at once. The object is opened anew when the
// application's names or the default format change, after setLanguageCode,
// and at least every half second, so that a store moved with
// QSettings::setPath or a write by another process is picked up as well.
class StoreReader {
public:
    QString value()
    {
        const auto now = std::chrono::steady_clock::now();
        const QString organization = QCoreApplication::organizationName();
        const QString domain = QCoreApplication::organizationDomain();
        const QString application = QCoreApplication::applicationName();
        const QSettings::Format format = QSettings::defaultFormat();
        if (!m_settings || now - m_openedAt > kReopenAfter || format != m_format || organization != m_organization
            || application != m_application || domain != m_domain) {
            m_settings.reset();  // before the new one opens, so the file is not read twice
            m_settings = std::make_unique<QSettings>();
            m_openedAt = now;
            m_format = format;
            m_organization = organization;
            m_domain = domain;
            m_application = application;
        }
        return m_settings->value(kLanguageKey, kChinese).toString();
    }

    void forget() { m_settings.reset(); }

private:
    static constexpr std::chrono::milliseconds kReopenAfter{500};

    std::unique_ptr<QSettings> m_settings;
    std::chrono::steady_clock::time_point m_openedAt;
    QSettings::Format m_format = QSettings::NativeFormat;
    QString m_organization;
    QString m_domain;
    QString m_application;
};

StoreReader& storeReader()
{
    thread_local StoreReader reader;
    return reader;
}

// Built once, by the first caller in English mode; only read afterwards.
const QHash<QStringView, QStringView>& englishTable()
{
    static const QHash<QStringView, QStringView> table = [] {
        QHash<QStringView, QStringView> built;
        built.reserve(qsizetype(detail::entries().size()));
        for (const detail::Entry& entry : detail::entries())
            built.insert(entry.source, entry.english);  // a later entry replaces an earlier one
        return built;
    }();
    return table;
}

// The table's texts are static: no copy is needed to hand one out.
QString fromTable(QStringView english) { return QString::fromRawData(english.data(), english.size()); }

}  // namespace

QString languageCode() { return normalised(storeReader().value()); }

bool isEnglish() { return languageCode() == kEnglish; }

QSettings::Status setLanguageCode(const QString& code)
{
    QSettings::Status status = QSettings::NoError;
    {
        QSettings settings;
        const QVariant previous = settings.value(kLanguageKey);
        settings.setValue(kLanguageKey, normalised(code));
        settings.sync();
        status = settings.status();
        if (status != QSettings::NoError) {
            // Not stored: Qt would still answer with the new value from memory,
            // so put the old one back and keep the language in force.
            if (previous.isValid())
                settings.setValue(kLanguageKey, previous);
            else
                settings.remove(kLanguageKey);
        }
    }
    storeReader().forget();
    return status;
}

QString text(const QString& source)
{
    if (source.isEmpty() || !isEnglish())
        return source;

    const QHash<QStringView, QStringView>& table = englishTable();
    if (const auto found = table.constFind(QStringView(source)); found != table.constEnd())
        return fromTable(found.value());

    // Firmware messages join fixed texts with file names and numbers: each part
    // the table holds is translated, the others are kept.
    if (source.startsWith(u"固件升级") && source.contains(kSeparator)) {
        QStringList parts;
        for (const QStringView part : QStringView(source).split(kSeparator, Qt::KeepEmptyParts)) {
            const auto translated = table.constFind(part);
            parts.append(translated != table.constEnd() ? fromTable(translated.value()) : part.toString());
        }
        return parts.join(kSeparator);
    }

    for (const detail::Entry& rule : detail::prefixRules()) {
        if (QStringView(source).startsWith(rule.source)) {
            QString translated;
            translated.reserve(rule.english.size() + source.size() - rule.source.size());
            translated.append(rule.english).append(QStringView(source).mid(rule.source.size()));
            return translated;
        }
    }
    return source;
}

bool installQtTranslations()
{
    QCoreApplication* const application = QCoreApplication::instance();
    if (!application)
        return false;
    static QPointer<QTranslator> installed;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed.data();
    }
    const QString directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto* translator = new QTranslator(application);
    if (!translator->load(QLocale(languageCode()), QStringLiteral("qtbase"), QStringLiteral("_"), directory)) {
        // Without the file Qt's buttons stay English; the program prints nothing of its own.
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}

}  // namespace fenmoor::ui::i18n
