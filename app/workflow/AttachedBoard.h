#pragma once

#include <QString>
#include <QtGlobal>

#include "BoardRecords.h"

namespace ifb {

// What this run found out about the board on the link. The board connection
// owns it and starts it afresh when a board is taken.
struct AttachedBoard {
    // The mode this board reported in this take (or the USB mode the
    // fallback put it in); boardModeKnown tells whether it was read.
    quint16 SavedBoardMode = 0;
    bool boardModeKnown = false;
    // The port SavedBoardMode was first read on in this take (empty: none yet).
    // A second check of the take on that port keeps that read: the failed
    // check before it may have left the board in USB mode.
    QString boardModeReadOn;
    // The board acknowledged its own mode back since its last check or update.
    bool boardModeRestored = false;
    // A restart was acknowledged and the board has not answered since.
    bool boardBooting = false;
    bool UsbModeRun = false;
    QString RomVersion;
    QString ModelName;
    QString TargetId;  // as the log shows it
    TCPIPPARAM tcpipParam;
    WiFi_AP wifiAp;
    // Station mode: the unit's number (0 outside station mode), and whether
    // the board was already given back.
    int unit = 0;
    bool released = false;
};

}  // namespace ifb
