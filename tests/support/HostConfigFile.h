#pragma once

// config.ini beside the test program. Every test program runs from a folder of
// its own, so the file is private to it. A ScopedHostConfig removes
// config.ini and config.default.ini when made and when destroyed, so each test
// function starts without them.
//
//   fenmoor::test::ScopedHostConfig config;
//   config.write({{"motion/send_hz", 1000}});
//   fenmoor::DeviceService service(std::move(transport));  // reads it

#include <QMap>
#include <QString>
#include <QVariant>

namespace fenmoor::test {

class ScopedHostConfig {
public:
    ScopedHostConfig();
    ~ScopedHostConfig();

    static QString path();         // <program folder>/config.ini
    static QString defaultPath();  // <program folder>/config.default.ini
    static void remove();

    // Writes the keys (INI) into config.ini, or into config.default.ini.
    void write(const QMap<QString, QVariant>& values);
    void writeDefault(const QMap<QString, QVariant>& values);
    // Writes raw text, for values QSettings would not produce.
    void writeText(const QByteArray& text);
};

}  // namespace fenmoor::test
