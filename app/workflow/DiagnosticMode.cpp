/*
 * Turns on the verbose log together with a link's frame and receive traces, or copies the run's
 * verbose switch onto a link made later.
 */
#include "DiagnosticMode.h"

#include "RunConfig.h"
#include "TTComXDlg.h"

namespace ifb {

void EnableDiagnosticMode(RunConfig& config, TTComXDlg* link) {
    config.setVerboseLog();
    if (!link) return;
    link->setTrace(true);
    link->setRxTrace(true);
}

void ApplyDiagnosticMode(const RunConfig& config, TTComXDlg& link) {
    link.setTrace(config.verboseLog());
    link.setRxTrace(config.verboseLog());
}

}  // namespace ifb
