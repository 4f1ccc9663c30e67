#pragma once

namespace ifb {

struct Session;
class TTComXDlg;

// The about box gesture: verbose log lines, and the link's frame and receive
// traces when a link exists.
void EnableDiagnosticMode(Session& session, TTComXDlg* link);
// A link made anew (station mode's next board, the port dialog's choice)
// takes the run's switches: the three always go together.
void ApplyDiagnosticMode(const Session& session, TTComXDlg& link);

}  // namespace ifb
