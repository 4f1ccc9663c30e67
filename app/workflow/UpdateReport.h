#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "Operator.h"
#include "StageTimeline.h"
#include "WriteMessages.h"

namespace ifb {

// How one update ended, as the result dialog, the log, the record and the
// station each read it.
struct UpdateReport {
    // None: the cancel end (the access point unread or the join not
    // confirmed); the closing steps did not run.
    std::optional<UpdateOutcome> outcome;
    std::optional<NgCode> ng;  // why it is NG, when known
    // Stopped before the board took the new firmware: the cancel end, or a
    // stop asked for before then.
    bool cancelled = false;
    QList<StageTiming> stages;
    qint64 totalMs = 0;
    std::optional<qint64> bytesSent;
    QString romBefore;
    QString romAfter;  // empty: not read after the write
    QString toolName;  // the upload tool's file name, for the remedy
};

// The report as the result dialog shows it (only for an update that ended).
inline WriteResult WriteResultOf(const UpdateReport& report) {
    return {report.outcome.value_or(UpdateOutcome::Aborted), report.ng, report.toolName, report.totalMs};
}

}  // namespace ifb
