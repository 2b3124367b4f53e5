#pragma once

#include <QString>
#include <QTemporaryDir>

#include <functional>

namespace fenmoor::test {

// A tmpfs of a few KiB, for writes that meet a full disk the way a real one
// fills: page by page, with short writes. Mounted in a private mount namespace
// of the calling thread (the test's own), so nothing outside the test sees it;
// that needs root. When it cannot be had, mounted() is false and why() says so
// (for QSKIP).
//
//   SmallDisk disk(64 * 1024);
//   if (!disk.mounted())
//       QSKIP(qPrintable(disk.why()));
//   ... write into disk.path() ...
//   QVERIFY(disk.fill());   // every free page taken
//   disk.release();         // and given back
class SmallDisk {
public:
    enum Mode {
        Writable,
        ReadOnly
    };
    explicit SmallDisk(qint64 bytes, Mode mode = Writable);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
    QString why() const { return m_why; }
    QString path() const { return m_mountPoint.path(); }

    // A read-only disk is made writable for the callback, to put files on it.
    bool prepare(const std::function<bool(const QString& path)>& fill);

    // Fills the disk with a hidden file until the system refuses a byte.
    bool fill();
    void release();

private:
    QTemporaryDir m_mountPoint;
    bool m_mounted = false;
    QString m_why;
};

}  // namespace fenmoor::test
