#include "DiagnosticMode.h"

#include "RunConfig.h"
#include "TTComXDlg.h"

namespace ifb {

void EnableDiagnosticMode(RunConfig& config, TTComXDlg* link) {
    config.setVerboseLog();
    if (!link) return;
    link->fTrace = true;
    link->fRxTrace = true;
}

void ApplyDiagnosticMode(const RunConfig& config, TTComXDlg& link) {
    link.fTrace = config.verboseLog();
    link.fRxTrace = config.verboseLog();
}

}  // namespace ifb
