/*
 * Returns the board to the state this run found it in, through BoardCommands and the shared
 * AttachedBoard record. restoreBoardMode writes SavedBoardMode back and then restarts the board.
 * restartBoard sets boardBooting, and waitForBoard clears it once the board answers a mode query,
 * so a caller that sees the flag knows to wait before its next command.
 */
#include "BoardRestore.h"

#include "EventWait.h"
#include "GuardMessages.h"
#include "TickClock.h"
#include "WorkflowTimings.h"

namespace ifb {

bool BoardRestore::restoreBoardMode() {
    AttachedBoard& attached = c_.attached();
    if (!attached.boardModeKnown) {
        c_.WriteLog(guard_messages::ModeRestoreSkipped(), true);
        return false;
    }
    BoardCommands& commands = c_.board.commands();
    // The second SetIFBMode runs only when the first returns false, because of the short-circuit;
    // boardModeRestored records the final answer either way.
    attached.boardModeRestored = commands.SetIFBMode(attached.SavedBoardMode, kRestoreReplyTimeoutMs) ||
                                 commands.SetIFBMode(attached.SavedBoardMode, kRestoreReplyTimeoutMs);
    if (!attached.boardModeRestored) {
        c_.WriteLog(guard_messages::ModeRestoreFailed(attached.SavedBoardMode), true);
        return false;
    }
    // The restart's own result is not checked: the return value reports only the mode
    // acknowledgement.
    restartBoard(kRestoreReplyTimeoutMs);
    return true;
}

bool BoardRestore::restartBoard(quint32 timeoutMs) {
    const bool restarted = c_.board.commands().ESP32_RestartCmd(timeoutMs);
    if (restarted) c_.attached().boardBooting = true;
    return restarted;
}

bool BoardRestore::waitForBoard(quint32 limitMs) {
    TickTimeout waited;
    waited.start();
    for (;;) {
        quint16 mode = 0;
        if (c_.board.commands().GetIFBMode(kBoardProbeTimeoutMs, mode)) {
            c_.attached().boardBooting = false;
            return true;
        }
        // The limit is checked after the probe, so a limit of 0 still probes once.
        if (waited.expired(limitMs)) return false;
        // A refusal comes back at once: do not flood a board that is busy.
        PauseWithEvents(kBoardProbePauseMs);
    }
}

}  // namespace ifb
