#pragma once

#include <QSettings>
#include <QString>
#include <QStringView>

#include <span>

// The user interface is written in Chinese; English comes from one fixed table.
namespace fenmoor::ui::i18n {

// "zh_CN" or "en_US", read from "ui/language" at every call.
QString languageCode();
bool isEnglish();
// Stores "en_US" for any code beginning with "en" (any case), else "zh_CN".
// Anything but NoError: the store could not be written and the language in
// force stays.
QSettings::Status setLanguageCode(const QString& code);
// The display form of a Chinese source text.
QString text(const QString& source);

// Installs Qt's own translation for the language in force (the buttons of the
// questions, the file and colour pickers), in place of one installed before.
// False when Qt has none for it; Qt's texts then stay English.
bool installQtTranslations();

namespace detail {

struct Entry {
    QStringView source;
    QStringView english;
};

// The English table as listed, duplicates included: a later entry replaces an
// earlier one with the same source. For checks over the whole table.
std::span<const Entry> entries();
// Fixed message beginnings whose rest (an address, a number, a reason) stays as it is.
std::span<const Entry> prefixRules();

}  // namespace detail

}  // namespace fenmoor::ui::i18n
