/*
 * Finds and prepares the board at the start of a run. FindBoard takes the operator's port choice,
 * opens the board connection, waits for a TCP socket if needed and runs CheckBoard. If that fails
 * and the operator agrees, it falls back to checkInUsbMode. CheckBoard either reads the board's
 * mode or forces USB mode, restarts the board and reads its network. It records the results in the
 * attached board state and the run config. The board commands are used only once the link is open,
 * since they exist only while a link does.
 */
#include "BoardDiscovery.h"

#include "EventWait.h"
#include "MessageBox.h"
#include "SerialPortList.h"
#include "TTComXDlg.h"
#include "WorkflowTimings.h"

namespace ifb {
namespace {

const QString kCheckBanner = QStringLiteral("------- Check IFB ----------");
const QString kBoardFound = QStringLiteral("Find VX7 IFB");

// Mode 0 adds one bracketed note. Any other mode adds two marked notes, the second warning that
// the check can take up to about two minutes.
QString UsbModeQuestion(int usbWaitMode) {
    const QString head = QStringLiteral(
        "I/Fボードに接続できませんでした。\n\n動作モードをUSBモードに変更して再接続しますか。\n");
    if (usbWaitMode == 0)
        return head + QStringLiteral("(ソフト終了時に手動で動作モードを再選択する必要があります。)");
    return head + QStringLiteral(
                      "※ ソフト終了時に手動で動作モードを再選択する必要があります。\n"
                      "※ 接続検証に最長2分程かかる場合があります。");
}

PortDialogSetup PortDialogFor(const Option& option) {
    PortDialogSetup setup;
    setup.caption = QStringLiteral("シリアルポートのオープン");
    TEnumCom ports;
    ports.Enumerate(option.ComPort);
    setup.items = ports.items();
    // Selects the configured port when it is listed, otherwise the first item. An empty list
    // leaves the selection unset.
    for (int i = 0; i < setup.items.size(); ++i) {
        if (TEnumCom::PortNameOfItem(setup.items[i]) == option.ComPort) {
            setup.selectedIndex = i;
            break;
        }
    }
    if (setup.selectedIndex < 0 && !setup.items.isEmpty()) setup.selectedIndex = 0;
    setup.speedItem = SpeedItemFromCode(option.ComSpeed);
    setup.parityItem = ParityItemFromCode(option.Parity);
    // Only a TCP link gets a description: the listen port in server mode, or the address and port
    // in client mode.
    if (TransportKindOf(option.UseUSB) == TransportKind::Tcp) {
        setup.tcpLink =
            option.fTCPServer != 0
                ? QStringLiteral("TCP server, port %1").arg(option.TCPPort)
                : QStringLiteral("TCP client, %1:%2").arg(option.TCPServAddr).arg(option.TCPServPort);
    }
    return setup;
}

}  // namespace

bool BoardDiscovery::FindBoard() {
    const PortDialogResult chosen = c_.op.runPortDialog(PortDialogFor(c_.config.option()));
    bool result = false;
    bool closeWindow = false;
    QString outcome;
    // A dialog that was not confirmed closes the window, with no link and an empty outcome line.
    if (!chosen.opened) {
        closeWindow = true;
    } else {
        // An empty port list leaves nothing to open: that ends like a port
        // that does not open, without a link. A TCP link needs no serial port.
        const bool tcp = TransportKindOf(c_.config.option().UseUSB) == TransportKind::Tcp;
        // takePortChoice is evaluated first, so the choice is stored for TCP links too. Only a
        // serial link with no port stays unopened.
        if (takePortChoice(chosen) || tcp) c_.board.open(c_.router.pane(LineClass::Trace));
        c_.op.setMainWindowEnabled(false);
        // Polling starts even without a link; each poll then returns at once.
        c_.board.startPolling();
        const TTComXDlg* link = c_.board.link();
        if (link && tcp) awaitConnection(*link);
        if (!link || !link->IsLinkOpen()) {
            outcome = QStringLiteral("NG: Port Open");
            closeWindow = true;
        } else {
            c_.config.clearNoVerCheck();
            c_.attached().UsbModeRun = false;
            // The USB-mode fallback runs only after the normal check fails, and it asks the
            // operator first.
            result = CheckBoard(c_.config.program().checkBoardMs()) || checkInUsbMode();
            if (result) {
                outcome = kBoardFound;
            } else if (c_.attached().UsbModeRun) {
                outcome = QStringLiteral("Not Find VX7 IFB");
                c_.attached().UsbModeRun = false;
            }
        }
    }
    c_.op.setMainWindowEnabled(true);
    c_.WriteLog(outcome, false);
    if (closeWindow) c_.op.requestClose();
    return result;
}

void BoardDiscovery::awaitConnection(const TTComXDlg& link) {
    // A socket reports its connection through a later event: the board gets
    // as long to connect or to be reached as it gets to answer a command.
    TickTimeout timeout;
    timeout.start();
    // Returns when the socket opens or after checkBoardMs. FindBoard then tests IsLinkOpen itself.
    WaitUntil([&link] { return link.IsLinkOpen(); }, timeout, c_.config.program().checkBoardMs());
}

bool BoardDiscovery::takePortChoice(const PortDialogResult& chosen) {
    // A negative selection falls back to the first item. An empty item list stores an empty port
    // name and reports that there is no port.
    const int index = chosen.selectedIndex >= 0 ? chosen.selectedIndex : 0;
    const bool havePort = index < chosen.items.size();
    c_.config.setPortChoice(havePort ? TEnumCom::PortNameOfItem(chosen.items[index]) : QString(),
                            SpeedCodeFromItem(chosen.speedItem), ParityCodeFromItem(chosen.parityItem));
    return havePort;
}

bool BoardDiscovery::checkInUsbMode() {
    if (showMessage(UsbModeQuestion(c_.config.program().USBWait_Mode), QStringLiteral("USBモードでの実行"),
                    MsgIcon::Warning, MsgButtons::YesNo) != MsgAnswer::Yes)
        return false;
    c_.attached().UsbModeRun = true;
    // Two tries, each after a settle pause, give a board that is switching modes time to come up.
    for (int attempt = 0; attempt < 2; ++attempt) {
        PauseWithEvents(kBoardSettlePauseMs);
        if (CheckBoard(c_.config.program().checkBoardMs())) return true;
    }
    return false;
}

bool BoardDiscovery::CheckBoard(quint32 timeoutMs) {
    ProcessPendingEvents();
    c_.startProgress(ProgressKind::BoardCheck, kCheckBanner, true);
    c_.op.setMainWindowEnabled(false);
    const RunConfig& config = c_.config;
    AttachedBoard& attached = c_.attached();
    BoardCommands& commands = c_.board.commands();
    // These flags are cleared at each check so that a failed check keeps no mode from an earlier
    // one.
    attached.boardModeKnown = false;
    attached.boardModeRestored = false;
    bool ok = attached.UsbModeRun ? setUsbMode(timeoutMs) : prepareBoard(timeoutMs);
    if (ok) {
        PauseWithEvents(kBoardSettlePauseMs);
        ok = ReadBoardNetwork(kNetworkReadTimeoutMs);
    }
    // With USBWait_Mode 0, a failed check ends with a restart of the board.
    if (!ok && config.program().USBWait_Mode == 0) commands.ESP32_RestartCmd(timeoutMs);
    // The USB mode the fallback set is as good as one read from the board.
    if (attached.UsbModeRun) attached.boardModeKnown = ok;
    c_.op.closeProgress();
    return ok;
}

bool BoardDiscovery::setUsbMode(quint32 timeoutMs) {
    BoardCommands& commands = c_.board.commands();
    // The fallback records USB mode as saved mode 0.
    c_.attached().SavedBoardMode = 0;
    if (commands.SetIFBMode(0, timeoutMs)) return true;
    // Only USBWait_Mode 1 waits for a late acknowledgement; any other mode fails on the first
    // refusal.
    if (c_.config.program().USBWait_Mode != 1) return false;
    // A board that is still switching may acknowledge late.
    PauseWithEvents(kBoardSettlePauseMs);
    if (c_.board.link()->WaitReply(Reply::Ack, kUsbModeAckWaitMs)) {
        quint16 mode = 0;
        // A late acknowledgement is confirmed by reading the mode back, whose low three bits must
        // be zero: 0x0008 passes and 0x0001 fails.
        return commands.GetIFBMode(timeoutMs, mode) && (mode & 7) == 0;
    }
    // With no acknowledgement within the wait, one more SetIFBMode decides.
    return commands.SetIFBMode(0, timeoutMs);
}

bool BoardDiscovery::prepareBoard(quint32 timeoutMs) {
    const RunConfig& config = c_.config;
    AttachedBoard& attached = c_.attached();
    BoardCommands& commands = c_.board.commands();
    quint16 mode = 0;
    // The second GetIFBMode covers one lost reply.
    const bool read = commands.GetIFBMode(timeoutMs, mode) || commands.GetIFBMode(timeoutMs, mode);
    // A later successful read on the same port in this take does not overwrite SavedBoardMode.
    if (read && attached.boardModeReadOn != config.option().ComPort) {
        attached.SavedBoardMode = mode;
        attached.boardModeReadOn = config.option().ComPort;
    }
    attached.boardModeKnown = read;
    if (!read) return false;
    c_.WriteLog(QStringLiteral("OK: GetIFBMode"), false);
    // USBchange 1 sets USB mode before the restart; any other value restarts the board straight
    // away.
    const bool ok = config.program().USBchange == 1 ? commands.SetIFBMode(0, timeoutMs)
                                                    : commands.ESP32_RestartCmd(timeoutMs);
    if (ok) {
        commands.ESP32_RestartCmd(timeoutMs);
        c_.WriteLog(QStringLiteral("OK: ESP32_RestartCmd"), false);
        PauseWithEvents(kBoardSettlePauseMs);
    } else {
        // On failure the board is restarted and USB mode is requested again, but the result stays
        // false.
        commands.ESP32_RestartCmd(timeoutMs);
        PauseWithEvents(kBoardSettlePauseMs);
        commands.SetIFBMode(0, timeoutMs);
    }
    return ok;
}

bool BoardDiscovery::ReadBoardNetwork(quint32 timeoutMs) {
    TCPIPPARAM& network = c_.attached().tcpipParam;
    BoardCommands& commands = c_.board.commands();
    // Both reads fill the same struct. The run config receives it only when both succeed, though a
    // partial read stays in the attached board state.
    if (!commands.GetWiFiConfig(timeoutMs, network)) return false;
    if (!commands.GetTCPIPParam(timeoutMs, network)) return false;
    c_.config.setBoardNetwork(network);
    return true;
}

}  // namespace ifb
