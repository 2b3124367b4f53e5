#pragma once

#include "core/device/DeviceService.h"

#include <QColor>
#include <QString>

#include <array>
#include <functional>

class QCPGraph;
class QCheckBox;
class QDoubleSpinBox;
class QFrame;
class QLabel;
class QPushButton;
class QWidget;

// One joint of the multi-joint page: its targets and sine follow, its own
// buttons and the four lines that show what the device service last reported.
// The card only shows the service's view; whether a request is accepted is the
// service's decision.
namespace fenmoor::ui::multijoint {

// Joints that may be driven together at `rateHz` on a bus of `bitrate` bit/s:
// 3500 round trips a second at 8 Mbit/s, 2500 at 5 Mbit/s, at most seven; any
// other rate or data rate gives 0.
int nodeBudget(int bitrate, int rateHz);

// The card lines, from the joint's last sample (texts shown untranslated).
QString stateLineText(const JointSample& sample);
QString feedbackLineText(const JointSample& sample);
QString statsLineText(const JointSample& sample);
// "STATUSWORD · 0x...." with the fault lines or " · 状态正常"; only for a valid word.
QString statusWordLineText(const JointSample& sample);

// The colour of the k-th card, readable on the theme's plot background.
QColor cardColour(int k);

struct Card {
    int node = 0;
    QColor colour;
    QFrame* frame = nullptr;
    QCheckBox* pick = nullptr;
    QCheckBox* plotToggle = nullptr;  // lives in the plot panel's toggle strip
    QCheckBox* follow = nullptr;
    QDoubleSpinBox* amplitude = nullptr;
    QDoubleSpinBox* frequency = nullptr;
    QDoubleSpinBox* offset = nullptr;
    QWidget* followPanel = nullptr;
    QPushButton* enableButton = nullptr;
    QPushButton* disableButton = nullptr;
    QPushButton* sendButton = nullptr;
    QPushButton* stopButton = nullptr;
    QPushButton* zeroButton = nullptr;
    QLabel* stateLine = nullptr;
    QLabel* feedbackLine = nullptr;
    QLabel* statsLine = nullptr;
    QLabel* statusWordLine = nullptr;
    std::array<QDoubleSpinBox*, 5> targets{};  // position, velocity, kp, kd, torque
    std::array<QCPGraph*, 8> graphs{};
    JointSample sample;

    Motion motion() const;
    PositionFollow positionFollow() const;
};

// What a card's controls ask of its page; every connection uses `context`.
struct CardActions {
    QWidget* context = nullptr;
    std::function<void(MultiAction action, int node)> operate;
    std::function<void()> refresh;
};

// Builds the card frame (not yet laid out) and its pick box checked as given.
// The plot toggle and the graphs are the plot panel's and are set by the page.
Card makeCard(int node, bool picked, const CardActions& actions);

// Page-wide facts the enable rules of one card need.
struct CardGate {
    bool canOperate = false;
    bool othersBusy = false;   // another card is enabled, busy or not at standstill
    bool anyAwaiting = false;  // some card awaits an enable/disable or zero-demand reply
    int pickedCount = 0;
};

// Applies the enable rules and the zero button's text and tooltip.
void applyEnableRules(Card& card, const CardGate& gate);

// Takes a report's sample: rewrites the status-word line when the word
// changed, and the other lines when the card changed or `rewriteLines` holds.
// True when the card changed (the page then needs a refresh).
bool takeSample(Card& card, const JointSample& sample, bool rewriteLines);

// Whether a sample keeps its joint from being zeroed or picked by another card.
bool holdsOthers(const JointSample& sample);
bool busy(const JointSample& sample);
bool awaiting(const JointSample& sample);
bool editable(const JointSample& sample, bool canOperate);
bool sendable(const JointSample& sample, bool canOperate);

}  // namespace fenmoor::ui::multijoint
