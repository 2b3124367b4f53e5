#pragma once

#include <QByteArray>
#include <QString>

// The few file-system calls the recorders need beyond QFile: QFile reports a
// short write without its cause and cannot tell whether an open file still has
// its name. POSIX underneath.
namespace fenmoor::files {

// Writes `size` bytes at the descriptor's position, retrying short writes.
// `error` is the errno that stopped it (0 when all were written).
struct WriteResult {
    qint64 written = 0;
    int error = 0;
};
WriteResult writeAll(int fd, const char* data, qint64 size);

// Cuts an open file to `size` bytes; the errno on failure, else 0.
int truncate(int fd, qint64 size);

// Reads bytes [0, size) of an open file into `out`; the errno on failure, else 0.
int readBack(int fd, qint64 size, QByteArray& out);

// Whether `path` still names the open file: false once it was removed (with its
// folder or alone), renamed, or replaced by another file.
bool stillNamed(int fd, const QString& path);

// The cause of a failed file operation as the operator reads it: "磁盘空间不足"
// for a full disk, the system's own text otherwise.
QString errorText(int error);
bool isDiskFull(int error);

}  // namespace fenmoor::files
