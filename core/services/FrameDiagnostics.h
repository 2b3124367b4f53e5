#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace fenmoor {

struct CanFrame;

// Turns a drive's reply into readable text for the response viewer. Every fixed
// text goes through the translator before its arguments are filled in; an empty
// translator leaves the Chinese texts as they are.
class FrameDiagnostics {
public:
    using Translator = std::function<QString(const QString&)>;

    static QString commandName(std::uint8_t command, Translator translator = {});
    static QString summary(const CanFrame& frame, Translator translator = {});
    static QStringList statusWordFaults(std::uint16_t word, bool withHex, Translator translator = {},
                                        bool alternateNode = false);
};

}  // namespace fenmoor
