// Fault-record page: taking over a full record into the six charts, and one
// cursor move over them, each with the replot it queues.
//
//   ui.faultrecord.show.ms: ShowRecord of the largest record, 24080 bytes or
//     1505 rows of 16 bytes (header and 1500 samples) (median)
//   ui.faultrecord.cursor.ms: one mouse move over a chart (median)

#include "bench/UiBenchSupport.h"
#include "tests/support/FaultRecordJoint.h"
#include "tests/support/ui/FaultLogDialogTestAccess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>

#include <cmath>
#include <cstdio>
#include <vector>

using fenmoor::bench::median;
using fenmoor::bench::print;
using fenmoor::test::FaultRecordJoint;

int main(int argc, char** argv)
{
    fenmoor::bench::TemporaryHome home;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    home.useIniSettings();

    // The largest record: 1000 samples before the trigger, 500 after, every
    // channel moving.
    FaultLog::Info info = FaultRecordJoint::info(1000, 1);
    const QByteArray bytes = FaultRecordJoint::buildRecord(info, [](int i) {
        FaultRecordJoint::RawSample raw{};
        for (int channel = 0; channel < FaultLog::ChannelCount; ++channel)
            raw[std::size_t(channel)] = int(150 * std::sin(0.01 * i * (channel + 1))) + 200;
        return raw;
    });
    FaultLog::Record record;
    QString error;
    if (!FaultLog::ParseRecord(bytes, record, error, nullptr) || record.samples.size() != 1500) {
        std::fprintf(stderr, "ui.faultrecord: the record did not parse: %s\n", qPrintable(error));
        return 1;
    }

    FaultLogDialog page(nullptr, nullptr);
    page.resize(1050, 1600);
    page.show();
    QApplication::processEvents();

    std::vector<double> show;
    for (int round = 0; round < 40; ++round) {
        QElapsedTimer clock;
        clock.start();
        page.ShowRecord(bytes, record, false);
        QApplication::processEvents();  // the queued replots
        show.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    print("ui.faultrecord.show.ms", median(show), "ms");

    QCustomPlot* plot = FaultLogDialogTestAccess::plots(page).first();
    std::vector<double> cursor;
    const int width = plot->width();
    for (int move = 0; move < 200; ++move) {
        const QPointF position(40 + (move * 7) % (width - 80), plot->height() / 2.0);
        QMouseEvent event(QEvent::MouseMove, position, plot->mapToGlobal(position), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
        QElapsedTimer clock;
        clock.start();
        QApplication::sendEvent(plot, &event);
        QApplication::processEvents();
        cursor.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    print("ui.faultrecord.cursor.ms", median(cursor), "ms");
    return 0;
}
