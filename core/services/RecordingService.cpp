#include "core/services/RecordingService.h"

#include "core/services/FileSystem.h"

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
// Rows wait in memory until this much is due or the next flush.
constexpr qint64 kWriteAt = 16384;

// "<what>：<path>" with its cause: a full disk is named in front, any other
// cause (the system's text) follows.
QString failure(const QString& what, const QString& cause, const QString& path)
{
    return what + QStringLiteral("：") + path + QStringLiteral(" · ") + cause;
}

QString failure(const QString& what, int error, const QString& path)
{
    if (files::isDiskFull(error))
        return files::errorText(error) + QStringLiteral("，") + what + QStringLiteral("：") + path;
    return failure(what, files::errorText(error), path);
}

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
        report(QStringLiteral("保存目录不能为空"));
        return false;
    }
    if (file.isOpen()) {
        report(QStringLiteral("请先停止记录，再修改保存目录"));
        return false;
    }
    const QString cleaned = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    if (!QDir().mkpath(cleaned)) {
        report(QStringLiteral("无法创建保存目录：") + cleaned);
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
        report(QStringLiteral("无法创建记录目录"));
        return false;
    }
    const QString path = directory
        + QStringLiteral("/%1_%2.csv")
              .arg(temperature ? QStringLiteral("temperature") : QStringLiteral("motion"),
                   now().toString(QStringLiteral("yyyyMMdd_HHmmss_zzz")));
    file.setFileName(path);
    // Unbuffered: the rows wait in m_pending, where a failed write can be cut
    // back to its last whole row. Readable: a file that loses its name is
    // copied out of the open file.
    if (!file.open(QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        report(file.errorString());
        return false;
    }
    m_written = 0;
    m_pending = temperature ? kTemperatureHeader : kMotionHeader;
    flushTimer.start();
    if (temperature)
        autoStopTimer.start(kAutoStopMs);
    emit changed(true, file.fileName());
    return true;
}

void RecordingService::stop()
{
    if (!file.isOpen()) {
        flushTimer.stop();
        autoStopTimer.stop();
        return;
    }
    if (writePending())
        end(file.fileName());
}

void RecordingService::end(const QString& path)
{
    flushTimer.stop();
    autoStopTimer.stop();
    file.close();
    m_pending.clear();
    emit changed(false, path);
}

void RecordingService::report(const QString& message)
{
    m_lastError = message;
    emit errorOccurred(message);
}

void RecordingService::fail(const QString& message)
{
    report(message);
    end(QString());
}

// Writes the waiting rows, then checks that the file still has its name. On
// false the recording has ended and the failure is reported.
bool RecordingService::writePending()
{
    const int fd = file.handle();
    const files::WriteResult result = files::writeAll(fd, m_pending.constData(), m_pending.size());
    if (result.error != 0) {
        // The whole rows that reached the disk stay; the rest of a torn one goes.
        const qint64 whole = result.written == 0 ? 0 : m_pending.lastIndexOf('\n', result.written - 1) + 1;
        if (whole != result.written)
            files::truncate(fd, m_written + whole);
        fail(failure(QStringLiteral("记录写入失败，已停止，文件保留到最后一整行"), result.error, file.fileName()));
        return false;
    }
    m_written += m_pending.size();
    m_pending.clear();
    // Removed with its folder or moved away, the open file still takes every
    // row, and all of them would be lost at close.
    if (!files::stillNamed(fd, file.fileName())) {
        rescue();
        return false;
    }
    return true;
}

// Writes what the nameless file holds into a new file at the recorder's
// folder, made again when it went, and ends the recording as failed.
void RecordingService::rescue()
{
    const QString lost = file.fileName();
    QByteArray rows;
    const int error = files::readBack(file.handle(), m_written, rows);
    const QString what = QStringLiteral("记录文件已被删除或移走，数据未能另存");
    if (error != 0) {
        fail(failure(what, error, lost));
        return;
    }
    QDir().mkpath(directory);
    const QFileInfo name(lost);
    QFile copy(QDir(directory).filePath(name.fileName()));
    for (int n = 2; !copy.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered); ++n) {
        if (!copy.exists() || n > 99) {
            fail(failure(what, copy.errorString(), lost));
            return;
        }
        copy.setFileName(QDir(directory).filePath(QStringLiteral("%1_%2.csv").arg(name.completeBaseName()).arg(n)));
    }
    const files::WriteResult result = files::writeAll(copy.handle(), rows.constData(), rows.size());
    if (result.error != 0) {
        files::truncate(copy.handle(), 0);
        copy.close();
        copy.remove();
        fail(failure(what, result.error, lost));
        return;
    }
    copy.close();
    fail(QStringLiteral("记录文件已被删除或移走，记录已停止；已写入的数据另存到：") + copy.fileName());
}

void RecordingService::queue(const char* data, qint64 size)
{
    m_pending.append(data, size);
    if (m_pending.size() >= kWriteAt)
        writePending();
}

void RecordingService::flushTick()
{
    if (file.isOpen())
        writePending();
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
    queue(row.data(), row.size());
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
    queue(row.data(), row.size());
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
    queue(row.data(), row.size());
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
        report(QStringLiteral("无法创建记录目录"));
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

    const QString notSaved = QStringLiteral("下线结果未保存");
    const bool created = !QFileInfo::exists(path);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        report(failure(notSaved, out.errorString(), path));
        return false;
    }
    const qint64 before = out.size();

    QByteArray bytes;
    if (before == 0)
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

    // A short write leaves part of a row: cut back to where the file ended.
    const files::WriteResult written = files::writeAll(out.handle(), bytes.constData(), bytes.size());
    if (written.error != 0) {
        if (written.written > 0)
            files::truncate(out.handle(), before);
        // An empty file of ours would keep the day's rows from this name.
        if (created)
            out.remove();
        report(failure(notSaved, written.error, path));
        return false;
    }
    return true;
}

}  // namespace fenmoor
