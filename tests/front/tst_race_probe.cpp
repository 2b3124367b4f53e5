// A deliberate data race, for the ThreadSanitizer pass only: a plain int
// written by a std::thread and read in a GUI-thread timer slot. The pass must
// report it; if it does not, the suppressions hide our own races and this
// test fails (it passes only on the race report, see tests/CMakeLists.txt).

#include "tests/support/TestEnvironment.h"

#include <QTimer>
#include <QtTest/QtTest>

#include <chrono>
#include <thread>

namespace {

int sharedValue = 0;  // deliberately unguarded

[[gnu::noinline]] void racyWrite(int value) { sharedValue = value; }

[[gnu::noinline]] int racyRead() { return sharedValue; }

}  // namespace

class RaceProbe : public QObject {
    Q_OBJECT
private slots:
    void plainIntAcrossThreads()
    {
        std::thread writer([] {
            for (int i = 1; i <= 50; ++i) {
                racyWrite(i);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        int reads = 0;
        int last = 0;
        QTimer timer;
        timer.setInterval(1);
        connect(&timer, &QTimer::timeout, this, [&] {
            last = racyRead();
            ++reads;
        });
        timer.start();
        QTRY_VERIFY_WITH_TIMEOUT(reads >= 20, 10000);
        timer.stop();
        writer.join();
        QVERIFY(last >= 0);
    }
};

BRACKWELL_TEST_MAIN(RaceProbe)
#include "tst_race_probe.moc"
