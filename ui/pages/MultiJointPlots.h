#pragma once

#include "core/device/DeviceService.h"
#include "ui/PlotMath.h"

#include <QColor>
#include <QList>
#include <QString>

#include <array>
#include <limits>
#include <unordered_map>

class QCPGraph;
class QCPRange;
class QCheckBox;
class QCustomPlot;
class QHBoxLayout;
class QPushButton;
class QTimer;
class QWidget;

namespace fenmoor::ui::multijoint {

// The four stacked live plots of the multi-joint page (position, velocity,
// torque, temperatures) with eight graphs per joint in the joint's colour.
// Times are seconds on the device service's multi-joint clock. The plots
// follow the newest 6 s, keep 30 s, share one time axis and are only drawn
// by repaint(), which the page calls every 40 ms while it is shown.
class MultiJointPlots {
public:
    static constexpr int plotCount = 4;
    static constexpr double followSeconds = 6;
    static constexpr double keptSeconds = 30;
    static constexpr double trimEverySeconds = 0.25;
    // How often the page calls repaint(); the plots draw in turn within it.
    static constexpr int repaintPeriodMs = 40;

    // One joint's share: its show/hide box in the toggle strip and its graphs.
    struct Lane {
        QCheckBox* toggle = nullptr;
        std::array<QCPGraph*, 8> graphs{};
    };

    // `page` is the context of every connection and the zoom windows' parent.
    explicit MultiJointPlots(QWidget* page);

    QWidget* panel() const { return m_panel; }
    QCustomPlot* plot(int index) const { return m_plots[index]; }

    // Adds the k-th joint's toggle and graphs and applies the visibility again.
    Lane addLane(const QString& name, const QColor& colour, int k);
    // Removes every graph and every toggle.
    void clearLanes();

    // Appends one report's feedback of a joint to its graphs.
    void append(const Lane& lane, const JointSample& sample);
    // Drops points older than 30 s before the newest once 0.25 s of new data came.
    void trimIfDue();
    // Empties every graph; the time window keeps following.
    void clearData();
    // Draws when dirty and the panel is on screen, the four plots in turn over
    // the period; false when nothing was drawn.
    bool repaint(bool onScreen);
    void theme();
    void applyVisibility();
    void resetFollowing();

    bool following = true;
    bool dirty = false;
    bool rangeSyncing = false;
    double latestTime = 0;
    double lastTrimTime = 0;

private:
    void coupleTimeRange(int source, const QCPRange& range);
    void followWindow(QCustomPlot* plot);

    // The extremes of a graph's newest followSeconds, kept as samples come so
    // that following does not scan every visible point at each repaint.
    // Samples out of time order leave it inexact: the graph is scanned.
    struct FollowRange {
        detail::RollingRange range;
        double lastKey = -std::numeric_limits<double>::infinity();
        bool exact = true;
    };

    QWidget* m_page = nullptr;
    QWidget* m_panel = nullptr;
    QHBoxLayout* m_toggleStrip = nullptr;
    QCheckBox* m_feedbackBox = nullptr;
    QCheckBox* m_targetBox = nullptr;
    std::array<QCustomPlot*, plotCount> m_plots{};
    std::array<QTimer*, plotCount> m_slots{};
    QList<Lane> m_lanes;
    std::unordered_map<const QCPGraph*, FollowRange> m_followRanges;
};

}  // namespace fenmoor::ui::multijoint
