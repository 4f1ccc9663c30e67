#include "CloseSequence.h"

#include "MessageBox.h"
#include "TTComXDlg.h"
#include "WorkflowTimings.h"

namespace ifb {
namespace {

const QString kUsbModeLeft = QStringLiteral(
    "動作モードが「USBモード」に切り替わっています。\n\n設定ツールで任意のモードに切り替えてください。");

}  // namespace

void CloseSequence::run() {
    if (closed_) return;
    closed_ = true;
    const RunConfig& config = c_.config;
    AttachedBoard& attached = c_.attached();
    if (WriteSettings(config.settingsPath(), config.option(), config.program(), attached.SavedBoardMode))
        WriteStationSettings(config.settingsPath(), config.station());
    const TTComXDlg* link = c_.board.link();
    if (!link) return;
    // A board station mode has given back is not touched again.
    if (config.option().fNoVerCheck == 0 && !attached.released) releaseBoard();
    WriteLinkSettings(config.settingsPath(), TransportKindOf(config.option().UseUSB), link->serialLine(),
                      link->linkSettings());
    c_.board.close();
}

bool CloseSequence::releaseBoard() {
    const RunConfig& config = c_.config;
    const AttachedBoard& attached = c_.attached();
    // A board the update restarted a moment ago is let finish booting first.
    if (attached.boardBooting) restore_.waitForBoard(config.program().checkBoardMs());
    if (!attached.UsbModeRun) return restore_.restoreBoardMode();
    if (!restore_.restartBoard(kRestoreReplyTimeoutMs)) return false;
    showMessage(kUsbModeLeft, QStringLiteral("動作モードの再設定"), MsgIcon::Information);
    return true;
}

}  // namespace ifb
