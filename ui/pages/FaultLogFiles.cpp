#include "ui/pages/FaultLogDialog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QRandomGenerator>
#include <QSaveFile>

namespace {

// One more than the largest record, so that a longer file fails the length
// check instead of being cut to a valid length.
constexpr qint64 readLimit = 24081;

const QString exportFailed = QStringLiteral("导出失败，请检查目录权限与可用空间");

// Written in full and committed, or not at all.
bool saveFile(const QString& path, const QByteArray& data)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(data) != data.size())
        return false;
    return file.commit();
}

// A new, hidden folder in `parent`, removed with its contents unless released.
class StagingFolder {
public:
    explicit StagingFolder(const QDir& parent)
    {
        for (int attempt = 0; attempt < 16 && m_path.isEmpty(); ++attempt) {
            const QString name =
                QStringLiteral(".fault-log-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
            // mkdir fails on a folder that exists: the name is ours alone.
            if (parent.mkdir(name))
                m_path = parent.filePath(name);
            else if (!parent.exists(name))
                break;
        }
    }
    ~StagingFolder()
    {
        if (!m_path.isEmpty())
            QDir(m_path).removeRecursively();
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    QString path() const { return m_path; }
    void release() { m_path.clear(); }

private:
    QString m_path;
};

}  // namespace

void FaultLogDialog::OpenBin()
{
    const QString path = chooseOpenFile ? chooseOpenFile(this) : QString();
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Finish(file.errorString());
        return;
    }
    const QByteArray bytes = file.read(readLimit);
    FaultLog::Record opened;
    QString error;
    if (!FaultLog::ParseRecord(bytes, opened, error, nullptr)) {
        Finish(error);
        return;
    }
    ShowRecord(bytes, std::move(opened), false);
    Finish(QStringLiteral("已打开 %1，采样区 CRC 校验通过").arg(QFileInfo(path).fileName()));
}

void FaultLogDialog::Export()
{
    if (recordBytes.isEmpty())
        return;
    const QString folder = chooseExportFolder ? chooseExportFolder(this) : QString();
    if (folder.isEmpty())
        return;

    const QString name = QStringLiteral("fault_log_node_%1_seq_%2_%3")
                             .arg(liveRecord ? QString::number(recordSession.address.id) : QStringLiteral("unknown"))
                             .arg(record.info.sequence)
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss_zzz")));
    QDir chosen(folder);

    // Filled under a temporary name and renamed at the end: the operator
    // finds the complete folder or none. Made by mkdir, not as a temporary
    // folder (mode 0700), so that it gets the user's umask like any other.
    StagingFolder staging(chosen);
    QJsonObject description{
        {QStringLiteral("sequence"), double(record.info.sequence)},
        {QStringLiteral("loaded_at"), loadedAt},
        {QStringLiteral("source"), liveRecord ? QStringLiteral("joint") : QStringLiteral("bin")},
        {QStringLiteral("sample_rate_hz"), 1000},
        {QStringLiteral("fault_word"), int(record.info.statusWord)},
        {QStringLiteral("fault_detail"), double(record.info.phaseCode)},
    };
    if (liveRecord) {
        description.insert(QStringLiteral("node_id"), int(recordSession.address.id));
        description.insert(QStringLiteral("board_ip"), recordSession.address.ip);
        description.insert(QStringLiteral("channel"), int(recordSession.address.channel));
        description.insert(QStringLiteral("data_rate_bps"), double(exportDataRate));
    }
    if (staging.path().isEmpty()) {
        statusLabel->setText(exportFailed);
        return;
    }

    const QDir inside(staging.path());
    const auto write = writeFile ? writeFile : saveFile;
    const bool written = write(inside.filePath(name + QStringLiteral(".bin")), recordBytes)
        && write(inside.filePath(name + QStringLiteral(".csv")), FaultLog::ToCsv(record))
        && write(inside.filePath(name + QStringLiteral(".json")),
                 QJsonDocument(description).toJson(QJsonDocument::Indented));
    const QString target = chosen.filePath(name);
    // rename() would replace an empty folder of that name; never touch one.
    if (!written || QFileInfo::exists(target) || !chosen.rename(staging.path(), target)) {
        statusLabel->setText(exportFailed);
        return;  // the staging folder goes with `staging`
    }
    staging.release();
    statusLabel->setText(QStringLiteral("已导出至 %1").arg(target));
}
