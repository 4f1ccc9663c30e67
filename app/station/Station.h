#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>

#include "OperationContext.h"
#include "RecordOutcome.h"
#include "SerialPortList.h"
#include "StartUp.h"
#include "UpdateReport.h"
#include "WriteMessages.h"

namespace ifb {

class BoardDiscovery;
class CloseSequence;

// The counts of a station's session; reset from the menu.
struct StationCounters {
    int units = 0;
    int ok = 0;
    int ng = 0;
    int current = 0;
    int cancelled = 0;  // stopped before the board had its update: neither OK nor NG
    QString lastNg;     // the NG code of the last unit that did not end OK
};

// How one station unit ended: written, skipped as current, or refused.
struct UnitResult {
    int unit = 0;
    RecordOutcome outcome = RecordOutcome::Aborted;
    // The update's own outcome, for a unit that was written (none for the
    // cancel end, which has none).
    std::optional<UpdateOutcome> update;
    std::optional<NgCode> ng;
    QString romVersion;  // as the board reports it at the unit's end
    QString targetId;
};

// Station mode: board after board in one run. Each board is given back (its
// mode, a restart) as soon as its unit ends; the next one is taken when its
// port goes away and comes back, or when the operator says so. Off, the run
// is the single-board run, apart from the "already current" notice.
class Station : public QObject {
    Q_OBJECT
  public:
    Station(const OperationContext& context, BoardDiscovery& discovery, StartUp& startUp,
            CloseSequence& close, SystemPortList ports = SystemPorts());

    bool enabled() const { return c_.config.station().Enabled; }
    // The menu's switch. On after a write, the board is given back at once.
    void setEnabled(bool on);
    const StationCounters& counters() const { return counters_; }
    // Off (batch mode without --skip-current), a current board is written
    // like any other: no record of its own, nothing given back before.
    void setSkipCurrent(bool skip) { skipCurrent_ = skip; }
    void resetCounters();
    bool waitingForBoard() const { return waiting_; }
    // The board attached reports the firmware this program writes.
    bool boardCurrent() const { return current_; }

    // In station mode a new unit begins: its number and banner, before the
    // board's records are read (a refused board is recorded with it).
    void beginUnit();
    // A board is attached and its records read: the "already current" check;
    // in station mode a current board is recorded and given back at once.
    void boardReady();
    // The unit's update has ended: counted, and in station mode the board is
    // given back and the next one awaited. The cancel end, which leaves no
    // record of the update, is recorded here.
    void updateEnded(const UpdateReport& report);
    // Takes the board now on the port: the link made again, the board check
    // (the port dialog when that port fails) and its records. newUnit false
    // takes the board that is there again (a write asked for after a skip).
    StartupResult takeBoard(bool newUnit = true);
    // A board that answered but was refused (the start-up's box has been
    // shown): counted, given back, and the next one awaited.
    void refused();
    // The operator's "次のボード": the board attached, when it still is the
    // same one, is given back first.
    StartupResult nextBoard();

  signals:
    // The port went away and came back while waiting: the next board is there.
    void boardArrived();
    // A unit ended (station mode only), before its board is given back. A
    // unit skipped as current and then written anyway ends again with its
    // update.
    void unitEnded(const UnitResult& result);
    void changed();

  private:
    // The unit's number, banner and count.
    void numberUnit();
    void endUnit(RecordOutcome outcome, std::optional<UpdateOutcome> update = std::nullopt,
                 std::optional<NgCode> ng = std::nullopt);
    void giveBack(bool restoreMode);
    void awaitBoard();
    // Reads what tells this board from another one: its access point's SSID,
    // along with the target ID the take read (target IDs repeat across units).
    void noteIdentity();
    // The board on the link answers with the target ID and the SSID this
    // unit read.
    bool sameBoardAttached();
    void watchPort();

    OperationContext c_;
    BoardDiscovery& discovery_;
    StartUp& startUp_;
    CloseSequence& close_;
    SystemPortList ports_;
    StationCounters counters_;
    int unit_ = 0;
    bool current_ = false;
    bool waiting_ = false;
    bool portGone_ = false;
    QString portIdentity_;  // the device given back
    bool written_ = false;  // this unit's board had its update
    bool skipCurrent_ = true;
    bool countedCurrent_ = false;  // this unit is in the current counter
    bool identityKnown_ = false;
    QString apSsid_;  // of the board taken
    QTimer portWatch_;
};

}  // namespace ifb
