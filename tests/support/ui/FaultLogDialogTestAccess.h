#pragma once

// Test access to the fault-record page: its engine state, its timer (fired
// by the test instead of waited for), the record it shows and the seams for
// the file pickers and the export's file writes.

#include "ui/pages/FaultLogDialog.h"

#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QTimer>

#include <qcustomplot.h>

struct FaultLogDialogTestAccess {
    using Step = FaultLogDialog::Step;

    static Step step(const FaultLogDialog& page) { return page.step; }
    static int command(const FaultLogDialog& page) { return page.command; }
    static int sendCount(const FaultLogDialog& page) { return page.sendCount; }
    static QTimer& timer(FaultLogDialog& page) { return page.replyTimer; }
    static int replyWindowMs(const FaultLogDialog& page) { return page.replyWindowMs; }
    static int commitPollMs(const FaultLogDialog& page) { return page.commitPollMs; }

    // Reply window and commit poll long enough that only the test ends them.
    static void holdTimers(FaultLogDialog& page)
    {
        page.replyWindowMs = 600000;
        page.commitPollMs = 600000;
    }
    static void setCommitLimit(FaultLogDialog& page, qint64 ms) { page.commitLimitMs = ms; }

    // Fires the armed timer now, as its expiry would; false when not armed.
    static bool fire(FaultLogDialog& page)
    {
        if (!page.replyTimer.isActive())
            return false;
        page.replyTimer.stop();
        return QMetaObject::invokeMethod(&page.replyTimer, "timeout", Qt::DirectConnection);
    }

    static const QByteArray& recordBytes(const FaultLogDialog& page) { return page.recordBytes; }
    static const FaultLog::Record& record(const FaultLogDialog& page) { return page.record; }
    static bool liveRecord(const FaultLogDialog& page) { return page.liveRecord; }
    static const QString& loadedAt(const FaultLogDialog& page) { return page.loadedAt; }

    static QLabel* header(const FaultLogDialog& page) { return page.headerLabel; }
    static QLabel* status(const FaultLogDialog& page) { return page.statusLabel; }
    static QLabel* summary(const FaultLogDialog& page) { return page.summaryLabel; }
    static QLabel* hint(const FaultLogDialog& page) { return page.hintLabel; }
    static QProgressBar* progress(const FaultLogDialog& page) { return page.progressBar; }
    static const QList<QCustomPlot*>& plots(const FaultLogDialog& page) { return page.plots; }
    static const QList<QCPItemStraightLine*>& cursors(const FaultLogDialog& page) { return page.cursorLines; }
    static const QList<QCPItemStraightLine*>& zeros(const FaultLogDialog& page) { return page.zeroLines; }

    static void answerOpenFile(FaultLogDialog& page, const QString& path)
    {
        page.chooseOpenFile = [path](QWidget*) { return path; };
    }
    static void answerExportFolder(FaultLogDialog& page, const QString& folder)
    {
        page.chooseExportFolder = [folder](QWidget*) { return folder; };
    }
    static void setWriteFile(FaultLogDialog& page, std::function<bool(const QString&, const QByteArray&)> write)
    {
        page.writeFile = std::move(write);
    }
};
