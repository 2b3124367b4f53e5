/*
 * Mounts a size-limited tmpfs on a temporary directory, after moving the calling thread into its
 * own mount namespace. Each step of the constructor depends on the one before, and the first
 * failure leaves its reason in m_why and m_mounted false. fill() and release() share one filler
 * file, which takes up the free space and gives it back.
 */
#include "tests/support/SmallDisk.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace fenmoor::test {

namespace {

const char kFiller[] = ".filler";

QString systemError(const char* what) { return QStringLiteral("%1: %2").arg(what, std::strerror(errno)); }

// Once per thread: a mount namespace of its own, with nothing passed back
// to the one it came from.
bool privateMounts(QString& why)
{
    // -1 means not tried yet; the result, 0 or 1, and its error text are kept, so later disks in
    // this thread don't unshare again.
    thread_local int done = -1;
    thread_local QString failure;
    if (done < 0) {
        // Without the recursive private flag, mounts could still spread to the parent namespace
        // through shared mount points.
        done = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        if (!done)
            failure = systemError("private mount namespace (needs root)");
    }
    why = failure;
    return done == 1;
}

bool remount(const QString& path, unsigned long flags)
{
    return ::mount(nullptr, QFile::encodeName(path).constData(), nullptr, MS_REMOUNT | flags, nullptr) == 0;
}

}  // namespace

SmallDisk::SmallDisk(qint64 bytes, Mode mode)
{
    if (!m_mountPoint.isValid()) {
        m_why = QStringLiteral("no mount point");
        return;
    }
    if (!privateMounts(m_why))
        return;
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    const unsigned long flags = mode == ReadOnly ? MS_RDONLY : 0;
    if (::mount("tmpfs", QFile::encodeName(path()).constData(), "tmpfs", flags, options.constData()) != 0) {
        m_why = systemError("mount tmpfs");
        return;
    }
    m_mounted = true;
}

SmallDisk::~SmallDisk()
{
    // Detaching works even while files are still open, and comes before m_mountPoint removes its
    // directory.
    if (m_mounted)
        ::umount2(QFile::encodeName(path()).constData(), MNT_DETACH);
}

bool SmallDisk::prepare(const std::function<bool(const QString& path)>& fill)
{
    if (!m_mounted || !remount(path(), 0))
        return false;
    const bool filled = fill(path());
    // The remount comes first so that the disk turns read-only even when the callback failed.
    return remount(path(), MS_RDONLY) && filled;
}

bool SmallDisk::fill()
{
    const int fd = ::open(QFile::encodeName(path() + u'/' + QLatin1String(kFiller)).constData(),
                          O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0)
        return false;
    char block[4096];
    std::memset(block, 'x', sizeof block);
    // Large blocks first, then single bytes for what a partial page still takes.
    for (const std::size_t size : {sizeof block, std::size_t(1)}) {
        while (::write(fd, block, size) > 0) {
        }
    }
    // errno still belongs to the last refused write; close() could overwrite it.
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

void SmallDisk::release() { QFile::remove(path() + u'/' + QLatin1String(kFiller)); }

}  // namespace fenmoor::test
