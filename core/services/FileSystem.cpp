/*
 * Wraps POSIX descriptor calls so that a caller gets an errno value or a yes/no answer. Writing,
 * cutting and reading back start again when a signal interrupts them. A recorder writes rows with
 * writeAll, cuts a torn one off with truncate, then asks stillNamed whether the path still leads
 * to them; if not, readBack fetches them through the open descriptor.
 */
#include "core/services/FileSystem.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fenmoor::files {

WriteResult writeAll(int fd, const char* data, qint64 size)
{
    WriteResult result;
    while (result.written < size) {
        const ssize_t n = ::write(fd, data + result.written, static_cast<size_t>(size - result.written));
        if (n > 0) {
            result.written += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // A write that takes nothing without saying why is a full device.
            result.error = n < 0 ? errno : ENOSPC;
            break;
        }
    }
    return result;
}

int truncate(int fd, qint64 size)
{
    while (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

int readBack(int fd, qint64 size, QByteArray& out)
{
    out.resize(size);
    qint64 done = 0;
    while (done < size) {
        // pread leaves the descriptor's position alone, so a later writeAll still goes on where
        // the last one ended.
        const ssize_t n = ::pread(fd, out.data() + done, static_cast<size_t>(size - done), static_cast<off_t>(done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            out.resize(done);
            return n < 0 ? errno : EIO;  // shorter than what was written
        }
    }
    return 0;
}

bool stillNamed(int fd, const QString& path)
{
    struct stat open { };
    struct stat named { };
    if (::fstat(fd, &open) != 0 || open.st_nlink == 0)
        return false;
    if (::stat(QFile::encodeName(path).constData(), &named) != 0)
        return false;
    // Inode numbers are unique only within one device, so both must match.
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

bool isDiskFull(int error) { return error == ENOSPC; }

QString errorText(int error)
{
    if (isDiskFull(error))
        return QStringLiteral("磁盘空间不足");
    return QString::fromStdString(std::generic_category().message(error));
}

}  // namespace fenmoor::files
