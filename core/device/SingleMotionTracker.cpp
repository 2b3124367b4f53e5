/*
 * Pairs replies with sent frames by queue order alone, since a reply carries no identifier here.
 * Frames move from outstanding to late and then out, and booking or accounting first advances both
 * queues, so nowMs must not run backwards.
 */
#include "core/device/SingleMotionTracker.h"

namespace fenmoor {

void SingleMotionTracker::advance(qint64 nowMs)
{
    while (!outstanding.empty() && outstanding.front().due <= nowMs) {
        const Request expired = outstanding.front();
        outstanding.pop_front();
        if (expired.motionId == motionId)
            ++lost;
        // A frame sent at 0 is lost at 100 and stays here until 200.
        late.push_back({expired.due + lossWindowMs, expired.sequence});
    }
    while (!late.empty() && late.front().due <= nowMs)
        late.pop_front();
}

void SingleMotionTracker::book(qint64 nowMs, bool flagged)
{
    advance(nowMs);
    if (resetPending) {
        baseline = sequence;
        ++motionId;
        received = 0;
        lost = 0;
        sent = 1;
        resetPending = false;
    } else {
        ++sent;
    }
    // Every entry still in late now falls at or below baseline, so accountReply spends replies on
    // those before crediting this frame.
    if (outstanding.empty())
        baseline = sequence;
    ++sequence;
    outstanding.push_back({nowMs + lossWindowMs, motionId, sequence, flagged});
}

bool SingleMotionTracker::accountReply(qint64 nowMs)
{
    advance(nowMs);
    if (late.empty() && outstanding.empty())
        return false;
    if (!late.empty() && (outstanding.empty() || outstanding.front().flagged || late.front().sequence <= baseline)) {
        // The reply belongs to a frame already counted lost.
        late.pop_front();
        return false;
    }
    const Request answered = outstanding.front();
    outstanding.pop_front();
    if (answered.motionId == motionId)
        ++received;
    return answered.flagged && answered.sequence == sequence;
}

void SingleMotionTracker::clearCounts()
{
    // Frames still outstanding keep their place for matching but no longer change the counters.
    ++motionId;
    baseline = sequence;
    sent = 0;
    received = 0;
    lost = 0;
}

void SingleMotionTracker::reset() { *this = SingleMotionTracker{}; }

void SingleMotionTracker::markNewPeriod()
{
    // Until the next book, no outstanding frame can equal sequence, so no reply confirms a stop.
    ++sequence;
    resetPending = true;
}

}  // namespace fenmoor
