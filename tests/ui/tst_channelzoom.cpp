/*
 * Tests the button that opens an enlarged window for a chart. Most tests use a plain chart on a
 * page built anew by init(), open the window by clicking, change the source and then fire the
 * window's refresh timer by hand, so nothing waits for real time. Samples are shared with the
 * source and show up at once, while style, the graph list and the followed range are brought over
 * by a refresh. The last test repeats this with a full plot card and its decimated drawing.
 */
#include "tests/support/ui/FireTimer.h"
#include "tests/support/ui/Pixels.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "ui/ChannelZoom.h"
#include "ui/PlotWidget.h"

#include <qcustomplot.h>

#include <QDialog>
#include <QDir>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include <memory>

using fenmoor::ui::channelZoom;
using fenmoor::ui::PlotWidget;

namespace {

// Works only because zoom windows are children of the widget that holds the button.
QList<QDialog*> zoomWindows(QWidget* parent) { return parent->findChildren<QDialog*>("channelZoomWindow"); }

QCustomPlot* zoomChart(QDialog* window) { return window->findChild<QCustomPlot*>(); }

bool fireRefresh(QDialog* window) { return fenmoor::test::fireTimer(window, "channelZoomRefresh"); }

}  // namespace

class ChannelZoomTest : public QObject {
    Q_OBJECT

    // A page holding a plain chart with one graph and its zoom button.
    std::unique_ptr<QWidget> page;
    QCustomPlot* source = nullptr;
    QToolButton* button = nullptr;

    // Gives null unless exactly one window exists after the click, so a duplicate window fails the
    // caller's check too.
    QDialog* openWindow()
    {
        button->click();
        const QList<QDialog*> windows = zoomWindows(page.get());
        return windows.size() == 1 ? windows.first() : nullptr;
    }

private slots:
    void init()
    {
        page = std::make_unique<QWidget>();
        // The page owns the chart, so cleanup() deletes it by resetting the page. A test may also
        // delete it directly, since a QObject then leaves its parent.
        source = new QCustomPlot(page.get());
        source->addGraph();
        source->yAxis->setLabel("电流 / A");
        button = channelZoom(page.get(), source, "J1 电流");
        page->show();
    }
    void cleanup() { page.reset(); }

    void buttonLooksAsPagesExpect()
    {
        QCOMPARE(button->objectName(), QString("channelZoom"));
        QCOMPARE(button->text(), QString("↗"));
        QCOMPARE(button->toolTip(), QString("单独放大 · J1 电流"));
        QCOMPARE(button->size(), QSize(27, 24));
        QVERIFY(button->autoRaise());
        QCOMPARE(button->parentWidget(), page.get());
    }

    void twoClicksOpenOneWindow()
    {
        QDialog* window = openWindow();
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QString("J1 电流  ·  实时波形"));
        QCOMPARE(window->size(), QSize(920, 540));
        QVERIFY(window->testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(zoomChart(window)->yAxis->label(), QString("电流 / A"));
        QCOMPARE(zoomChart(window)->xAxis->label(), QString("时间 / s"));
        // The next click must restore this same window rather than open a second one.
        window->showMinimized();
        QCOMPARE(openWindow(), window);
        QVERIFY(!window->isMinimized());
        QVERIFY(window->isVisible());

        // Closed, it goes; the next click builds a new one.
        window->close();
        // Deletion on close is deferred, and outside the event loop such events have to be
        // delivered explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(zoomWindows(page.get()).isEmpty());
        QVERIFY(openWindow());
    }

    void zoomGraphSharesTheSourceData()
    {
        source->graph(0)->addData(1.0, 2.0);
        QDialog* window = openWindow();
        QCustomPlot* zoom = zoomChart(window);
        QCOMPARE(zoom->graphCount(), 1);
        // Comparing the raw pointers proves that both graphs use one container and not equal
        // copies.
        QCOMPARE(zoom->graph(0)->data().data(), source->graph(0)->data().data());
        source->graph(0)->addData(2.0, 3.0);
        QCOMPARE(zoom->graph(0)->dataCount(), 2);
        // Drops the sample at 1.0 and keeps the one at 2.0, seen by the zoom graph without a
        // refresh.
        source->graph(0)->data()->removeBefore(1.5);
        QCOMPARE(zoom->graph(0)->dataCount(), 1);
    }

    void refreshCopiesStyleAndLegend()
    {
        QDialog* window = openWindow();
        QCustomPlot* zoom = zoomChart(window);
        source->graph(0)->setPen(QPen(Qt::red, 2));
        source->graph(0)->setName("反馈");
        source->graph(0)->setLineStyle(QCPGraph::lsNone);
        // Pen, name and line style are not shared like the data, so they need a refresh to arrive.
        QVERIFY(fireRefresh(window));
        QCOMPARE(zoom->graph(0)->pen(), QPen(Qt::red, 2));
        QCOMPARE(zoom->graph(0)->name(), QString("反馈"));
        QCOMPARE(zoom->graph(0)->lineStyle(), QCPGraph::lsNone);
        QVERIFY(zoom->legend->visible());
        source->graph(0)->setVisible(false);
        QVERIFY(fireRefresh(window));
        QVERIFY(!zoom->graph(0)->visible());
        // With its only graph hidden the legend would have nothing to show.
        QVERIFY(!zoom->legend->visible());
    }

    void addedSourceGraphRebuildsTheList()
    {
        QDialog* window = openWindow();
        QCustomPlot* zoom = zoomChart(window);
        // Together with the graph from init() this makes seven, one more than the limit for
        // antialiasing.
        for (int i = 0; i < 6; ++i)
            source->addGraph();
        QVERIFY(fireRefresh(window));
        QCOMPARE(zoom->graphCount(), 7);
        for (int i = 0; i < 7; ++i)
            QCOMPARE(zoom->graph(i)->data().data(), source->graph(i)->data().data());
        // More than six graphs are drawn without antialiasing.
        QVERIFY(zoom->notAntialiasedElements().testFlag(QCP::aePlottables));
        // Later graphs move down one index, so zoom graph 3 must now share the data of the former
        // source graph 4.
        source->removeGraph(3);
        QVERIFY(fireRefresh(window));
        QCOMPARE(zoom->graphCount(), 6);
        QCOMPARE(zoom->graph(3)->data().data(), source->graph(3)->data().data());
    }

    void wheelStopsFollowingAndDoubleClickResumes()
    {
        source->xAxis->setRange(0, 10);
        QDialog* window = openWindow();
        // The position for the wheel event is taken from the axis rectangle, so the window must be
        // laid out first.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCustomPlot* zoom = zoomChart(window);
        QCOMPARE(zoom->xAxis->range(), QCPRange(0, 10));
        const QPointF centre = zoom->axisRect()->rect().center();
        // An angle of 120 is one notch of an ordinary wheel.
        QWheelEvent wheel(centre, zoom->mapToGlobal(centre), {}, QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(zoom, &wheel);
        QVERIFY(!zoom->property("follow").toBool());
        const QCPRange zoomed = zoom->xAxis->range();
        source->xAxis->setRange(20, 30);
        QVERIFY(fireRefresh(window));
        // The refresh still runs, but with follow off it leaves the user's range alone.
        QCOMPARE(zoom->xAxis->range(), zoomed);

        QTest::mouseDClick(zoom, Qt::LeftButton, {}, centre.toPoint());
        QVERIFY(zoom->property("follow").toBool());
        // The double click takes over the source range itself, without waiting for a refresh.
        QCOMPARE(zoom->xAxis->range(), QCPRange(20, 30));
    }

    void hiddenWindowCostsNothing()
    {
        QDialog* window = openWindow();
        QCustomPlot* zoom = zoomChart(window);
        window->hide();
        source->addGraph();
        QVERIFY(fireRefresh(window));
        // The timer fires, yet the window keeps one graph while the source already has two.
        QCOMPARE(zoom->graphCount(), 1);
    }

    void destroyingTheSourceClosesTheWindow()
    {
        // QPointer turns null when the window is deleted, which the last check uses.
        QPointer<QDialog> window = openWindow();
        QVERIFY(window);
        delete source;
        // The window is hidden at once but deleted later, so it may still be dereferenced here.
        QVERIFY(!window->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!window);
    }

    void plotCardZoomKeepsDecimation()
    {
        PlotWidget card("速度", "速度 / rad/s");
        card.resize(800, 300);
        card.setRollingWindow(30, 3, 0.5);
        card.setMotionSeries();
        card.show();
        // Gives 20001 samples for each series, from 0 to 20 in steps of 0.001.
        for (int i = 0; i <= 20000; ++i) {
            const double x = i * 0.001;
            card.appendActual(x, std::sin(x) + 0.1 * std::sin(x * 200));
            card.appendTarget(x, std::sin(x));
        }
        // A pause with one sample in its middle: a decimated graph draws it as a dot.
        for (double x : {20.5, 21.0, 21.001})
            card.appendActual(x, x == 20.5 ? 0.9 : 0.0);
        // Brings the card's plot up to date before its state is compared with the zoom window.
        QVERIFY(fenmoor::test::fireTimer(&card, "plotReplot"));
        card.findChild<QToolButton*>("channelZoom")->click();
        QList<QDialog*> windows = zoomWindows(&card);
        QCOMPARE(windows.size(), 1);
        QCustomPlot* zoom = zoomChart(windows.first());
        QCOMPARE(zoom->graphCount(), 2);
        QCOMPARE(zoom->graph(1)->data().data(), card.customPlot()->graph(1)->data().data());
        QVERIFY(zoom->graph(1)->visible());
        QCOMPARE(zoom->xAxis->range(), card.customPlot()->xAxis->range());
        QVERIFY(QTest::qWaitForWindowExposed(windows.first()));
        // Drawn at the widget's own size and scale 1.0, so coordToPixel gives positions that are
        // valid in the image.
        const QImage image = zoom->toPixmap(zoom->width(), zoom->height(), 1.0).toImage();
        const QPoint dot(qRound(zoom->xAxis->coordToPixel(20.5)), qRound(zoom->yAxis->coordToPixel(0.9)));
        QVERIFY2(fenmoor::test::drawnAt(image, dot, zoom->graph(0)->pen().color(),
                                        zoom->axisRect()->backgroundBrush().color()),
                 "the zoom window draws no dot where the lone sample lies");
        // The picture is kept for viewing only; nothing is compared with it.
        const QString file = QDir::temp().filePath("channelzoom.png");
        QVERIFY(windows.first()->grab().save(file));
        qInfo("zoom window picture: %s", qPrintable(file));
    }
};

BRACKWELL_UI_TEST_MAIN(ChannelZoomTest)
#include "tst_channelzoom.moc"
