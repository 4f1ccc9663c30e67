#pragma once

namespace ifb {

class RunConfig;
class TTComXDlg;

// The about box gesture: verbose log lines, and the link's frame and receive
// traces when a link exists.
void EnableDiagnosticMode(RunConfig& config, TTComXDlg* link);
// A link made anew (station mode's next board, the port dialog's choice)
// takes the run's switches: the three always go together.
void ApplyDiagnosticMode(const RunConfig& config, TTComXDlg& link);

}  // namespace ifb
