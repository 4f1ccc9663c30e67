#include "DiagnosticMode.h"

#include "Session.h"
#include "TTComXDlg.h"

namespace ifb {

void EnableDiagnosticMode(Session& session, TTComXDlg* link) {
    session.VerboseLog = true;
    if (!link) return;
    link->fTrace = true;
    link->fRxTrace = true;
}

void ApplyDiagnosticMode(const Session& session, TTComXDlg& link) {
    link.fTrace = session.VerboseLog;
    link.fRxTrace = session.VerboseLog;
}

}  // namespace ifb
