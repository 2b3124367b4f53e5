#include "core/services/RecordingService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <charconv>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace fenmoor {

namespace {

constexpr char kMotionHeader[] = "time_s,event,position_target_rad,velocity_target_rad_s,torque_or_iq_target,kp,kd,"
                                 "position_real_rad,velocity_real_rad_s,torque_or_iq_real,motor_C,driver_C\n";
constexpr char kTemperatureHeader[] = "timestamp,elapsed_s,driver_C,motor_C\n";
constexpr char kInspectionHeader[] =
    "Index,DeviceType,DeviceID,SN,Timestamp,Linear Error,Speed Torque Min,Speed Torque Max,"
    "Speed Torque Range,Angle Error Max,Position Torque Min,Position Torque Max,"
    "Position Torque Range,Speed Torque Midpoint,Result";
constexpr int kAutoStopMs = 9000000;

// A row under construction. std::to_chars formats as printf does in the C
// locale, whatever locale the user or the C library has chosen.
class Row {
public:
    void text(const char* s) { append(s, std::strlen(s)); }
    void comma() { m_buffer[m_size++] = ','; }
    void fixed(double value, int decimals)
    {
        put(std::to_chars(m_buffer + m_size, m_buffer + kCapacity, value, std::chars_format::fixed, decimals));
    }
    void general9(double value)
    {
        put(std::to_chars(m_buffer + m_size, m_buffer + kCapacity, value, std::chars_format::general, 9));
    }
    // Nine significant digits each, separated by commas.
    void general9(std::initializer_list<double> values)
    {
        bool first = true;
        for (double value : values) {
            if (!std::exchange(first, false))
                comma();
            general9(value);
        }
    }
    void bytes(const QByteArray& b) { append(b.constData(), static_cast<std::size_t>(b.size())); }
    const char* data() const { return m_buffer; }
    qint64 size() const { return static_cast<qint64>(m_size); }

private:
    static constexpr std::size_t kCapacity = 512;

    void append(const char* s, std::size_t n)
    {
        if (n > kCapacity - m_size)
            n = kCapacity - m_size;
        std::memcpy(m_buffer + m_size, s, n);
        m_size += n;
    }
    void put(std::to_chars_result result)
    {
        if (result.ec == std::errc())
            m_size = static_cast<std::size_t>(result.ptr - m_buffer);
    }

    char m_buffer[kCapacity];
    std::size_t m_size = 0;
};

bool beginsWithFormula(const QString& value)
{
    if (value.isEmpty())
        return false;
    const QChar first = value.front();
    return first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' || first == u'\r';
}

// Text cells of the inspection file stay plain unless a spreadsheet could
// misread them.
QByteArray inspectionCell(const QString& value)
{
    if (value.isEmpty() || beginsWithFormula(value) || value.contains(u',') || value.contains(u'"')
        || value.contains(u'\n'))
        return RecordingService::csvCell(value);
    return value.toUtf8();
}

QString inspectionBaseName(const Identity& identity)
{
    QString base = identity.deviceType + identity.deviceId;
    if (base.size() > 120) {
        // Never leave half a surrogate pair at the cut.
        base.truncate(base.at(119).isHighSurrogate() ? 119 : 120);
    }
    for (QChar& c : base) {
        const char16_t u = c.unicode();
        if (u < 32 || u == u'\\' || u == u'/' || u == u':' || u == u'*' || u == u'?' || u == u'"' || u == u'<'
            || u == u'>' || u == u'|')
            c = u'_';
    }
    return base.isEmpty() ? QStringLiteral("inspection") : base;
}

}  // namespace

RecordingService::RecordingService(QString dir, QObject* parent) : QObject(parent)
{
    if (dir.isEmpty())
        dir = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("records"));
    directory = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());

    flushTimer.setInterval(1000);
    flushTimer.setSingleShot(false);
    autoStopTimer.setSingleShot(true);
    connect(&flushTimer, &QTimer::timeout, this, &RecordingService::flushTick);
    connect(&autoStopTimer, &QTimer::timeout, this, &RecordingService::stop);
}

void RecordingService::setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

QDateTime RecordingService::now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }

bool RecordingService::setDirectory(QString dir)
{
    dir = dir.trimmed();
    if (dir.isEmpty()) {
        emit errorOccurred(QStringLiteral("保存目录不能为空"));
        return false;
    }
    if (file.isOpen()) {
        emit errorOccurred(QStringLiteral("请先停止记录，再修改保存目录"));
        return false;
    }
    const QString cleaned = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    if (!QDir().mkpath(cleaned)) {
        emit errorOccurred(QStringLiteral("无法创建保存目录：") + cleaned);
        return false;
    }
    if (cleaned == directory)
        return true;
    directory = cleaned;
    emit directoryChanged(directory);
    return true;
}

bool RecordingService::start(bool temperature)
{
    stop();
    temperatureMode = temperature;
    if (!QDir().mkpath(directory)) {
        emit errorOccurred(QStringLiteral("无法创建记录目录"));
        return false;
    }
    const QString path = directory
        + QStringLiteral("/%1_%2.csv")
              .arg(temperature ? QStringLiteral("temperature") : QStringLiteral("motion"),
                   now().toString(QStringLiteral("yyyyMMdd_HHmmss_zzz")));
    file.setFileName(path);
    m_failed = false;
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        emit errorOccurred(file.errorString());
        return false;
    }
    const char* header = temperature ? kTemperatureHeader : kMotionHeader;
    if (!write(header, static_cast<qint64>(std::strlen(header))))
        return false;
    flushTimer.start();
    if (temperature)
        autoStopTimer.start(kAutoStopMs);
    emit changed(true, file.fileName());
    return true;
}

void RecordingService::stop()
{
    flushTimer.stop();
    autoStopTimer.stop();
    if (!file.isOpen())
        return;
    // After a failed write or flush the failure has been reported once already.
    if (!m_failed && !file.flush()) {
        emit errorOccurred(file.errorString());
        m_failed = true;
    }
    const QString path = file.fileName();
    file.close();
    const bool saved = !m_failed;
    m_failed = false;
    emit changed(false, saved ? path : QString());
}

void RecordingService::fail()
{
    emit errorOccurred(file.errorString());
    m_failed = true;
    stop();
}

bool RecordingService::write(const char* data, qint64 size)
{
    if (file.write(data, size) == size)
        return true;
    fail();
    return false;
}

bool RecordingService::write(const QByteArray& bytes) { return write(bytes.constData(), bytes.size()); }

void RecordingService::flushTick()
{
    if (file.isOpen() && !file.flush())
        fail();
}

void RecordingService::appendSent(double seconds, const Motion& target)
{
    if (!file.isOpen() || temperatureMode)
        return;
    Row row;
    row.fixed(seconds, 6);
    row.text(",TX,");
    row.general9({target.position, target.velocity, target.torque, target.kp, target.kd});
    row.text(",,,,,\n");
    write(row.data(), row.size());
}

void RecordingService::appendFeedback(const Telemetry& feedback)
{
    if (!file.isOpen() || temperatureMode)
        return;
    Row row;
    row.fixed(feedback.time, 6);
    row.text(",RX,,,,,,");
    row.general9(
        {feedback.position, feedback.velocity, feedback.torque, feedback.motorTemperature, feedback.driverTemperature});
    row.text("\n");
    write(row.data(), row.size());
}

void RecordingService::append(const Telemetry& feedback, const Motion&)
{
    if (!file.isOpen())
        return;
    if (!temperatureMode) {
        appendFeedback(feedback);
        return;
    }
    Row row;
    row.bytes(now().toUTC().toString(Qt::ISODateWithMs).toLatin1());
    row.comma();
    row.fixed(feedback.time, 6);
    row.comma();
    row.fixed(feedback.driverTemperature, 2);
    row.comma();
    row.fixed(feedback.motorTemperature, 2);
    row.text("\n");
    write(row.data(), row.size());
}

QByteArray RecordingService::csvCell(QString value)
{
    if (beginsWithFormula(value))
        value.prepend(u'\'');
    value.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return '"' + value.toUtf8() + '"';
}

bool RecordingService::saveTest(const Identity& identity, const DeviceAddress&, const TestResult& result)
{
    QDir dir(directory);
    if (!QDir().mkpath(directory)) {
        emit errorOccurred(QStringLiteral("无法创建记录目录"));
        return false;
    }
    const QDateTime time = now();
    const QString day = time.toString(QStringLiteral("yyyyMMdd"));

    // The day's file is the first one, by name, that still starts with our header.
    QString path;
    const QStringList names =
        dir.entryList({QStringLiteral("*_") + day + QStringLiteral(".csv")}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : names) {
        QFile candidate(dir.filePath(name));
        if (candidate.open(QIODevice::ReadOnly) && candidate.readLine().trimmed() == kInspectionHeader) {
            path = candidate.fileName();
            break;
        }
    }
    if (path.isEmpty()) {
        const QString base = inspectionBaseName(identity);
        path = dir.filePath(base + u'_' + day + QStringLiteral(".csv"));
        for (int n = 2; QFileInfo::exists(path); ++n)
            path = dir.filePath(QStringLiteral("%1_%2_%3.csv").arg(base).arg(n).arg(day));
    }

    int index = 1;
    bool endsOpenLine = false;
    {
        QFile existing(path);
        if (existing.open(QIODevice::ReadOnly)) {
            existing.readLine();
            while (!existing.atEnd()) {
                if (!existing.readLine().trimmed().isEmpty())
                    ++index;
            }
            if (existing.size() > 0 && existing.seek(existing.size() - 1)) {
                char last = '\n';
                existing.getChar(&last);
                endsOpenLine = last != '\n';
            }
        }
    }

    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append)) {
        emit errorOccurred(out.errorString());
        return false;
    }

    QByteArray bytes;
    if (out.size() == 0)
        bytes += QByteArray(kInspectionHeader) + '\n';
    else if (endsOpenLine)
        bytes += '\n';  // a file edited by hand may lack its last line feed
    bytes += QByteArray::number(index);
    bytes += ',' + inspectionCell(identity.deviceType);
    bytes += ',' + inspectionCell(identity.deviceId);
    bytes += ',' + inspectionCell(identity.serial);
    bytes += ',' + time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")).toLatin1();
    for (int i = 0; i < 9; ++i) {
        bytes += ',';
        if (result.validMask & (1u << i))
            bytes += QByteArray::number(static_cast<double>(result.values[i]), 'f', 5);
    }
    QString text = result.text;
    text.replace(u'\n', QStringLiteral(" / "));
    bytes += ',' + inspectionCell(text) + '\n';

    if (out.write(bytes) != bytes.size() || !out.flush()) {
        emit errorOccurred(out.errorString());
        return false;
    }
    return true;
}

}  // namespace fenmoor
