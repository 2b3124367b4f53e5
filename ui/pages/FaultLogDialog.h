#pragma once

#include "core/device/DeviceService.h"
#include "core/protocol/CanFrame.h"
#include "core/protocol/FaultLogProtocol.h"
#include "ui/PageContext.h"

#include <QByteArray>
#include <QDialog>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QTimer>

#include <functional>

class QCustomPlot;
class QCPItemStraightLine;
class QKeyEvent;
class QLabel;
class QMouseEvent;
class QProgressBar;
class QPushButton;
class QWidget;

namespace fenmoor {
class AsyncDeviceService;
}

namespace fenmoor::ui {

// Page 7: reads the joint's latest fault recording, shows it in six coupled
// charts, opens and exports record files, and answers three small queries.
QWidget* createFaultLogPage(PageContext context);

}  // namespace fenmoor::ui

// The fault-record page. One request is outstanding at a time; it is sent
// through the front's sendDiagnostic and answered by the front's
// responseFrame. Its texts are shown as written, in every language.
//
// The request engine and the views live in FaultLogDialog.cpp, opening and
// exporting record files in FaultLogFiles.cpp.
class FaultLogDialog : public QDialog {
public:
    enum class Step {
        Idle = 0,
        ConfirmStopped = 1,
        Summary = 2,
        WaitCommit = 3,
        Chunk = 4,
        Query = 5
    };

    FaultLogDialog(fenmoor::AsyncDeviceService* service, QWidget* parent);
    ~FaultLogDialog() override;

    // true: confirm the joint stopped, then download the whole record;
    // false: read the summary only.
    void StartRead(bool download);
    // Takes over a record that passed FaultLog::ParseRecord.
    void ShowRecord(QByteArray bytes, FaultLog::Record record, bool live);
    void OpenBin();
    void Export();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend struct FaultLogDialogTestAccess;

    // The front's fields whose change ends a running request. The front also
    // announces snapshots in which none of them changed.
    struct Watched {
        int connectionState = 0;
        bool enabled = false;
        int powerState = 0;
        fenmoor::DeviceOperation operation = fenmoor::DeviceOperation::Idle;
        fenmoor::DeviceAddress address;
        friend bool operator==(const Watched&, const Watched&) = default;
    };

    // Request engine.
    void Request(Step step, int command, const QByteArray& payload);
    void SendPending();
    void RequestChunk();
    void Receive(const fenmoor::CanFrame& frame);
    void Finish(const QString& text);
    void SetWorking(bool working);
    void ReplyTimedOut();
    void StartQuery(int command);
    void ServiceStateChanged();
    void ReceiveQuery(const fenmoor::CanFrame& frame);
    void ReceiveRecordReply(const fenmoor::CanFrame& frame);
    void WaitForCommit(bool answeredSummary, int recordingState);
    bool JointUsable() const;
    Watched WatchedState() const;

    // Views.
    void BuildCharts(QWidget* holder);
    void RefreshHeader();
    void CoupleRange(QCustomPlot* source);
    void MoveCursor(QCustomPlot* source, QMouseEvent* event);

    fenmoor::AsyncDeviceService* service = nullptr;

    // Request engine state.
    Step step = Step::Idle;
    int command = 0;
    QByteArray payload;
    int sendCount = 0;
    int restartCount = 0;
    int chunkLength = 0;
    bool downloadWanted = false;
    QByteArray downloaded;
    FaultLog::Info info;
    QTimer replyTimer;
    QElapsedTimer commitWait;
    Watched watched;

    // Timings (tests shorten or lengthen them and fire the timer themselves).
    int replyWindowMs = 100;
    int commitPollMs = 200;
    qint64 commitLimitMs = 29999;

    // The record shown.
    QByteArray recordBytes;
    FaultLog::Record record;
    bool liveRecord = false;
    fenmoor::DeviceSession recordSession;
    quint32 exportDataRate = 0;
    QString loadedAt;

    // The operator's choices and the file writes, replaceable by tests.
    std::function<QString(QWidget*)> chooseOpenFile;
    std::function<QString(QWidget*)> chooseExportFolder;
    std::function<bool(const QString& path, const QByteArray& data)> writeFile;

    // Widgets.
    QLabel* headerLabel = nullptr;
    QPushButton* readButton = nullptr;
    QPushButton* summaryButton = nullptr;
    QPushButton* openButton = nullptr;
    QPushButton* exportButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* statusButton = nullptr;
    QPushButton* countersButton = nullptr;
    QPushButton* calibrationButton = nullptr;
    QLabel* statusLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* summaryLabel = nullptr;
    QLabel* hintLabel = nullptr;
    QList<QCustomPlot*> plots;
    QList<QCPItemStraightLine*> zeroLines;
    QList<QCPItemStraightLine*> cursorLines;
    bool cursorRedrawQueued = false;
};
