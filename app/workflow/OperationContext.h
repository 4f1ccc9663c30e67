#pragma once

#include "BoardConnection.h"
#include "LogRouter.h"
#include "LogSink.h"
#include "Operator.h"
#include "RecordKeeper.h"
#include "RunConfig.h"
#include "WorkflowServices.h"

namespace ifb {

// What every operation of the main window works with: the person at the
// screen, the run's settings, the PC's services, the board's link, the log
// and the records.
struct OperationContext {
    Operator& op;
    RunConfig& config;
    WorkflowServices& services;
    BoardConnection& board;
    LogSink& log;
    // The log pane's sources: the link's traces, the upload tool's output.
    LogRouter& router;
    RecordKeeper& records;

    AttachedBoard& attached() const { return board.attached(); }
    void WriteLog(const QString& text, bool always) const { log.WriteLog(text, always); }
    // The progress dialog with its caption and banner; the status bar shows
    // the banner or nothing.
    void startProgress(ProgressKind kind, const QString& banner, bool statusShowsBanner) const;
    // A record's facts about the attached board, starting now.
    UpdateFacts boardFacts() const;
};

}  // namespace ifb
