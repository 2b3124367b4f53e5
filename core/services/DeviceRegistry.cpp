/*
 * Keeps the lists of adapter boards and motors and stores them through QSettings as one JSON
 * document. The constructor loads the lists; each editing method checks its input, changes the
 * lists in memory and calls save(), which rewrites the whole document and emits changed(). Loading
 * and adding accept a motor only if its board is listed, and removing a board takes its motors
 * along. A stored document that cannot be parsed is held in m_unreadable until its backup has been
 * written.
 */
#include "core/services/DeviceRegistry.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace fenmoor {

namespace {

// The presence of this key, not its value, tells load() that a registry was saved before.
const QString kSchemaKey = QStringLiteral("registry/schema");
const QString kDataKey = QStringLiteral("registry/data");
const QString kBackupKey = QStringLiteral("registry/unreadableData");
const QString kProtocolId = QStringLiteral("corvane.wirelay.canfd.v1");

bool validBitrate(qint64 bitrate) { return bitrate == 5000000 || bitrate == 8000000; }

// The normalised IPv4 text of a stored address, or a null string when it is not
// IPv4. Only for what the registry's own file holds; what is typed goes through
// typedAdapterAddress, which takes nothing but the plain form.
QString normalisedIpv4(const QString& text)
{
    QHostAddress address;
    if (!address.setAddress(text) || address.protocol() != QAbstractSocket::IPv4Protocol)
        return {};
    return address.toString();
}

}  // namespace

// openSettings() reads m_path, so the class must declare m_path before settings: members are
// initialised in declaration order, whatever the order written here.
DeviceRegistry::DeviceRegistry(QString path, QObject* parent)
    : QObject(parent), m_path(std::move(path)), settings(openSettings())
{
    load();
}

std::unique_ptr<QSettings> DeviceRegistry::openSettings() const
{
    // Without a path, QSettings picks its location from the application's organization and
    // application names, so those have to be set before the registry is created.
    if (m_path.isEmpty())
        return std::make_unique<QSettings>();
    return std::make_unique<QSettings>(m_path, QSettings::IniFormat);
}

// Compares the text exactly, so the argument must be in the same normalised form as the stored
// addresses.
bool DeviceRegistry::hasBoard(const QString& ip) const
{
    for (const BoardProfile& board : boards) {
        if (board.ip == ip)
            return true;
    }
    return false;
}

void DeviceRegistry::load()
{
    // First use: start with one default board and motor 1 on its channel 0. They exist only in
    // memory until something calls save().
    if (!settings->contains(kSchemaKey)) {
        const DeviceAddress address;
        boards.append(BoardProfile{address.ip, 5000000u, kProtocolId});
        motors.append(DeviceAddress{address.ip, 0, 1});
        return;
    }

    const QByteArray stored = settings->value(kDataKey).toByteArray();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(stored, &parseError);
    // Valid JSON that is not an object, such as an array, counts as unreadable too. Empty data
    // does not; it simply yields empty lists.
    if (!stored.isEmpty() && (parseError.error != QJsonParseError::NoError || !document.isObject())) {
        // An unreadable document loads as empty, but is neither lost nor
        // overwritten: it is kept under the backup key before any save.
        m_unreadable = stored;
        // The result can be ignored here: on failure m_unreadable stays filled, and save() tries
        // again before it writes.
        backUpUnreadable();
        // Reported once the owner had the chance to listen.
        QMetaObject::invokeMethod(
            this, [this] { emit errorOccurred(QStringLiteral("设备配置无法读取，原数据已另存备份，设备列表为空")); },
            Qt::QueuedConnection);
        return;
    }
    const QJsonObject root = document.object();
    for (const QJsonValue& entry : root.value(QStringLiteral("boards")).toArray()) {
        const QJsonObject board = entry.toObject();
        const QString ip = normalisedIpv4(board.value(QStringLiteral("ip")).toString());
        // A missing or non-integer rate becomes 0, which validBitrate() rejects, so the entry is
        // skipped. Of several boards with the same address the first one is kept.
        const qint64 bitrate = board.value(QStringLiteral("bitrate")).toInteger(0);
        if (ip.isNull() || !validBitrate(bitrate) || hasBoard(ip))
            continue;
        // The protocol is set from the constant; the one in the stored entry is not read.
        boards.append(BoardProfile{ip, static_cast<quint32>(bitrate), kProtocolId});
    }
    // Has to follow the boards, because hasBoard() decides whether a motor is kept.
    for (const QJsonValue& entry : root.value(QStringLiteral("motors")).toArray()) {
        const QJsonObject motor = entry.toObject();
        // The default of -1 makes an entry without this field fail the range check below. That
        // check runs on the wide integer, before the cast to quint8 could turn 256 into 0.
        const qint64 channel = motor.value(QStringLiteral("channel")).toInteger(-1);
        const qint64 id = motor.value(QStringLiteral("id")).toInteger(-1);
        const QString ip = motor.value(QStringLiteral("ip")).toString();
        if (channel < 0 || channel > 3 || id < 0 || id > 15 || !hasBoard(ip))
            continue;
        const DeviceAddress address{ip, static_cast<quint8>(channel), static_cast<quint8>(id)};
        if (!motors.contains(address))
            motors.append(address);
    }
}

// Returns true when there is nothing to back up or the copy has been written. The bytes are
// dropped only after a successful sync, so a failed attempt can be repeated.
bool DeviceRegistry::backUpUnreadable()
{
    if (m_unreadable.isEmpty())
        return true;
    if (settings->status() != QSettings::NoError)
        settings = openSettings();
    settings->setValue(kBackupKey, m_unreadable);
    // Forces the write now, so that status() below tells whether this copy was stored.
    settings->sync();
    if (settings->status() != QSettings::NoError)
        return false;
    m_unreadable.clear();
    return true;
}

void DeviceRegistry::save()
{
    // The unreadable document is never overwritten before its copy is stored.
    if (!backUpUnreadable()) {
        emit errorOccurred(QStringLiteral("设备配置保存失败"));
        // Emitted even though nothing was written, because the lists in memory have already
        // changed and views have to follow them.
        emit changed();
        return;
    }

    QJsonArray boardArray;
    for (const BoardProfile& board : boards) {
        // The bitrate is widened to qint64 because QJsonValue has no constructor for unsigned
        // integers, which would make the call ambiguous.
        boardArray.append(QJsonObject{{QStringLiteral("ip"), board.ip},
                                      {QStringLiteral("bitrate"), static_cast<qint64>(board.bitrate)},
                                      {QStringLiteral("protocol"), board.protocol}});
    }
    QJsonArray motorArray;
    for (const DeviceAddress& motor : motors) {
        motorArray.append(QJsonObject{{QStringLiteral("ip"), motor.ip},
                                      {QStringLiteral("channel"), static_cast<int>(motor.channel)},
                                      {QStringLiteral("id"), static_cast<int>(motor.id)}});
    }
    const QJsonObject root{{QStringLiteral("boards"), boardArray}, {QStringLiteral("motors"), motorArray}};

    // QSettings keeps the first error it ever met; start from a fresh object after
    // one, so that this save reports its own outcome.
    if (settings->status() != QSettings::NoError)
        settings = openSettings();
    // Written even when both lists are empty, so a registry the user has emptied loads as empty
    // next time and does not get the default board back.
    settings->setValue(kSchemaKey, 1);
    settings->setValue(kDataKey, QJsonDocument(root).toJson(QJsonDocument::Compact));
    settings->sync();
    if (settings->status() != QSettings::NoError)
        emit errorOccurred(QStringLiteral("设备配置保存失败"));
    emit changed();
}

// True means the board was accepted into the list, not that it reached storage: a failed save is
// reported through errorOccurred() alone.
bool DeviceRegistry::addBoard(BoardProfile board)
{
    const QString ip = typedAdapterAddress(board.ip);
    if (ip.isNull() || !validBitrate(board.bitrate) || board.protocol != kProtocolId) {
        emit errorOccurred(QStringLiteral("通信板地址、波特率或协议无效"));
        return false;
    }
    if (hasBoard(ip)) {
        emit errorOccurred(QStringLiteral("该 IP 的通信板已存在"));
        return false;
    }
    board.ip = ip;
    boards.append(board);
    save();
    return true;
}

bool DeviceRegistry::removeBoard(const QString& ip)
{
    if (!hasBoard(ip))
        return false;
    boards.removeIf([&ip](const BoardProfile& board) { return board.ip == ip; });
    // Motors left without their board would be dropped by the next load(), so they go in the same
    // step and the same save.
    motors.removeIf([&ip](const DeviceAddress& motor) { return motor.ip == ip; });
    save();
    return true;
}

bool DeviceRegistry::addMotor(DeviceAddress address)
{
    if (address.channel > 3 || address.id > 15 || !hasBoard(address.ip)) {
        emit errorOccurred(QStringLiteral("请先添加对应通信板，并设置有效的通道和电机 ID"));
        return false;
    }
    if (motors.contains(address)) {
        emit errorOccurred(QStringLiteral("该通道与电机 ID 已存在"));
        return false;
    }
    motors.append(address);
    save();
    return true;
}

// The index is a position in the current list, and later entries move down: after removing 1, the
// former 2 is 1. The board stays, even without motors.
bool DeviceRegistry::removeMotor(int index)
{
    if (index < 0 || index >= motors.size())
        return false;
    motors.removeAt(index);
    save();
    return true;
}

// Adds the board and motor of a found session, or updates a known board, with at most one save.
// When both are already stored unchanged it returns true without saving, and so without changed().
bool DeviceRegistry::storeDiscoveredSession(const DeviceSession& session)
{
    const QString ip = typedAdapterAddress(session.address.ip);
    if (ip.isNull() || session.address.channel > 3 || session.address.id > 15 || !validBitrate(session.bitrate)
        || session.protocol != kProtocolId) {
        emit errorOccurred(QStringLiteral("自动连接结果无效，未保存设备"));
        return false;
    }

    bool boardChanged = false;
    auto board = std::find_if(boards.begin(), boards.end(), [&ip](const BoardProfile& b) { return b.ip == ip; });
    if (board == boards.end()) {
        boards.append(BoardProfile{ip, static_cast<quint32>(session.bitrate), session.protocol});
        boardChanged = true;
    } else if (board->bitrate != static_cast<quint32>(session.bitrate) || board->protocol != session.protocol) {
        // The found rate replaces the stored one for the whole board, and thus for its other
        // motors too: a board stored at 5000000 and found at 8000000 is kept at 8000000.
        board->bitrate = static_cast<quint32>(session.bitrate);
        board->protocol = session.protocol;
        boardChanged = true;
    }

    const DeviceAddress motor{ip, session.address.channel, session.address.id};
    if (!motors.contains(motor)) {
        motors.append(motor);
        save();
    } else if (boardChanged) {
        save();
    }
    return true;
}

}  // namespace fenmoor
