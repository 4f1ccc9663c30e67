/*
 * Helpers of the operation context: opening the progress dialog, and collecting the attached
 * board's facts for an update record.
 */
#include "OperationContext.h"

#include "EventWait.h"
#include "TTComXDlg.h"

namespace ifb {

void OperationContext::startProgress(ProgressKind kind, const QString& banner, bool statusShowsBanner) const {
    op.openProgress({kind, QStringLiteral("しばらくお待ちください"), banner});
    op.setStatusText(statusShowsBanner ? banner : QString());
    // Lets the dialog and the status text paint before the caller's blocking work starts.
    ProcessPendingEvents();
}

UpdateFacts OperationContext::boardFacts() const {
    const AttachedBoard& attached = board.attached();
    UpdateFacts facts;
    facts.startedAt = QDateTime::currentDateTimeUtc();
    // Without a link the port stays at its default in the record.
    if (const TTComXDlg* link = board.link()) facts.port = link->serialLine().port;
    facts.model = attached.ModelName;
    facts.targetId = attached.TargetId;
    facts.romBefore = attached.RomVersion;
    facts.uploader = config.option().App_ESPOta;
    // A unit of 0 or less leaves facts.unit at its default.
    if (attached.unit > 0) facts.unit = attached.unit;
    return facts;
}

}  // namespace ifb
