#pragma once

#include <QtGlobal>

#include <deque>

namespace fenmoor {

// Books single-joint motion frames against their command-4 replies. Replies are
// matched to frames in send order; a frame not answered within the loss window
// counts as lost, and its late reply is kept from crediting a newer frame for
// one more window. Times are milliseconds of one clock owned by the caller.
class SingleMotionTracker {
public:
    static constexpr qint64 lossWindowMs = 100;

    struct Request {
        qint64 due = 0;       // send time + loss window
        qint64 motionId = 0;  // counting period the frame belongs to
        qint64 sequence = 0;
        bool flagged = false;  // a stop frame whose reply confirms the stop
    };
    struct Late {
        qint64 due = 0;
        qint64 sequence = 0;
    };

    qint64 sent = 0;
    qint64 received = 0;
    qint64 lost = 0;
    std::deque<Request> outstanding;
    std::deque<Late> late;
    qint64 motionId = 0;
    qint64 sequence = 0;
    qint64 baseline = 0;
    bool resetPending = false;

    // Expires outstanding frames that are due and late entries that are over.
    void advance(qint64 nowMs);
    // Books one frame that was just sent.
    void book(qint64 nowMs, bool flagged);
    // Books one reply; true when it answered the newest booked frame and that
    // frame was flagged.
    bool accountReply(qint64 nowMs);

    // A new counting period starting now (the operator's clear).
    void clearCounts();
    // Forgets everything (session close or reset).
    void reset();
    // A new counting period starting at the next booked frame.
    void markNewPeriod();
};

}  // namespace fenmoor
