#pragma once

#include <QString>

// The user interface is written in Chinese; English comes from one fixed table.
namespace fenmoor::ui::i18n {

// "zh_CN" or "en_US", read from "ui/language" at every call.
QString languageCode();
bool isEnglish();
// Stores "en_US" for any code beginning with "en" (any case), else "zh_CN".
void setLanguageCode(const QString& code);
// The display form of a Chinese source text.
QString text(const QString& source);

} // namespace fenmoor::ui::i18n
