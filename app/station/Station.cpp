#include "Station.h"

#include "BoardDiscovery.h"
#include "CloseSequence.h"
#include "DeveloperLog.h"
#include "StationMessages.h"
#include "TTComXDlg.h"

namespace ifb {
namespace {

constexpr int kPortWatchIntervalMs = 250;

}  // namespace

Station::Station(const OperationContext& context, BoardDiscovery& discovery, StartUp& startUp,
                 CloseSequence& close, SystemPortList ports)
    : c_(context), discovery_(discovery), startUp_(startUp), close_(close), ports_(std::move(ports)) {
    portWatch_.setInterval(kPortWatchIntervalMs);
    connect(&portWatch_, &QTimer::timeout, this, &Station::watchPort);
}

void Station::setEnabled(bool on) {
    if (on == enabled()) return;
    c_.config.setStationEnabled(on);
    if (!on) {
        // Back to the single-board run: nothing is awaited any more, and
        // records carry no unit.
        portWatch_.stop();
        waiting_ = false;
        c_.attached().unit = 0;
    } else if (written_ && !c_.attached().released) {
        // A cancel end (or a refused restore) left the board without its mode.
        giveBack(!c_.attached().boardModeRestored);
    } else if (c_.board.link() && !c_.attached().released) {
        // The board attached and not yet written is this station's unit.
        noteIdentity();
        numberUnit();
    } else if (c_.board.link()) {
        awaitBoard();
    }
    emit changed();
}

void Station::resetCounters() {
    counters_ = StationCounters{};
    emit changed();
}

void Station::beginUnit() {
    current_ = false;
    countedCurrent_ = false;
    written_ = false;
    if (!enabled()) return;
    numberUnit();
}

void Station::numberUnit() {
    c_.attached().unit = ++unit_;
    ++counters_.units;
    qCDebug(lcStation) << "unit" << unit_ << "numbered";
    c_.WriteLog(StationMessages::unitBanner(unit_), true);
    emit changed();
}

void Station::endUnit(RecordOutcome outcome, std::optional<UpdateOutcome> update, std::optional<NgCode> ng) {
    const AttachedBoard& attached = c_.attached();
    emit unitEnded({unit_, outcome, update, ng, attached.RomVersion, attached.TargetId});
}

void Station::boardReady() {
    const RunConfig& config = c_.config;
    const AttachedBoard& attached = c_.attached();
    if (enabled()) noteIdentity();
    current_ = attached.RomVersion == config.firmwareId();
    if (current_) c_.WriteLog(StationMessages::alreadyCurrent(attached.RomVersion), true);
    if (enabled() && current_ && skipCurrent_) {
        ++counters_.current;
        countedCurrent_ = true;
        UpdateFacts facts = c_.boardFacts();
        facts.outcome = RecordOutcome::Current;
        c_.records.commit(facts);
        c_.WriteLog(StationMessages::skippedAsCurrent(unit_), true);
        endUnit(RecordOutcome::Current);
        giveBack(true);
        // Written anyway only when the operator asks for it.
        c_.op.setWriteCommandAvailable(true);
    }
    emit changed();
}

void Station::updateEnded(const UpdateReport& report) {
    written_ = true;
    if (!enabled()) return;
    if (countedCurrent_) --counters_.current;  // written after all: counted by its outcome
    countedCurrent_ = false;
    current_ = false;
    if (!report.outcome) {
        // The unit ends here without an update to record: its record says so.
        UpdateFacts facts = c_.boardFacts();
        facts.outcome = RecordOutcome::Cancelled;
        c_.records.commit(facts);
    }
    if (report.cancelled) {
        ++counters_.cancelled;
    } else if (report.outcome == UpdateOutcome::Ok) {
        ++counters_.ok;
    } else {
        ++counters_.ng;
        counters_.lastNg = report.ng ? write_messages::NgCodeText(*report.ng) : QString();
    }
    endUnit(report.outcome ? RecordOutcomeOf(*report.outcome, report.cancelled) : RecordOutcome::Cancelled,
            report.outcome, report.ng);
    // Unless the closing steps gave the board its mode back (the cancel end
    // has none), it is asked again, as the close sequence would.
    giveBack(!c_.attached().boardModeRestored);
    c_.op.setWriteCommandAvailable(false);
    emit changed();
}

void Station::giveBack(bool restoreMode) {
    qCDebug(lcStation) << "unit" << unit_ << "given back,"
                       << (restoreMode ? "mode restored" : "mode as it is");
    if (restoreMode && c_.board.link()) close_.releaseBoard();
    c_.WriteLog(StationMessages::boardReleased(), false);
    awaitBoard();
}

void Station::awaitBoard() {
    c_.attached().released = true;
    waiting_ = true;
    portGone_ = false;
    portIdentity_ = PortIdentity(ports_, c_.config.option().ComPort);
    portWatch_.start();
    c_.op.setStatusText(StationMessages::waitingForBoard());
}

void Station::noteIdentity() {
    WiFi_AP ap;
    identityKnown_ = c_.board.commands().GetApInfo(ap, false);
    apSsid_ = ap.ssid;
}

bool Station::sameBoardAttached() {
    const TTComXDlg* link = c_.board.link();
    if (!identityKnown_ || !link || !link->IsLinkOpen()) return false;
    BoardCommands& commands = c_.board.commands();
    QString targetId;
    WiFi_AP ap;
    return commands.GetTargetId(&targetId) && targetId == c_.attached().TargetId &&
           commands.GetApInfo(ap, false) && ap.ssid == apSsid_;
}

StartupResult Station::nextBoard() {
    if (!c_.attached().released) {
        // A board swapped behind a fixture must not get the mode of the one before.
        if (sameBoardAttached())
            close_.releaseBoard();
        else
            c_.WriteLog(StationMessages::boardChanged(), true);
        c_.attached().released = true;
    }
    return takeBoard();
}

void Station::watchPort() {
    const QString identity = PortIdentity(ports_, c_.config.option().ComPort);
    if (identity.isEmpty()) {
        portGone_ = true;
        return;
    }
    // Back after a gap, or a new device node in between two looks.
    if (portGone_ || identity != portIdentity_) {
        portGone_ = false;
        portIdentity_ = identity;
        emit boardArrived();
    }
}

StartupResult Station::takeBoard(bool newUnit) {
    portWatch_.stop();
    waiting_ = false;
    emit changed();
    // Nothing known of the board before holds for this one; a board taken
    // again to be written anyway stays the same unit.
    const int unit = c_.attached().unit;
    c_.board.forgetBoard();
    if (!newUnit) c_.attached().unit = unit;
    identityKnown_ = false;
    c_.config.clearNoVerCheck();
    // A re-plugged device is a new device: the link is made again.
    c_.board.close();
    c_.board.open(c_.router.pane(LineClass::Trace));
    c_.board.startPolling();
    const TTComXDlg* link = c_.board.link();
    const bool found =
        (link && link->IsLinkOpen() && discovery_.CheckBoard(c_.config.program().checkBoardMs())) ||
        discovery_.FindBoard();
    if (found && newUnit) beginUnit();
    StartupResult result = found ? startUp_.takeBoardRecords() : StartupResult::BoardNotFound;
    qCDebug(lcStation) << (found ? "board taken" : "no board found")
                       << (newUnit ? "for a new unit:" : "again:") << "unit" << unit_ << "result"
                       << static_cast<int>(result);
    if (result == StartupResult::Ready) {
        c_.op.setWriteCommandAvailable(true);
        if (newUnit)
            boardReady();
        else if (enabled())
            noteIdentity();
        return result;
    }
    // No board to write: the next one is awaited (unless the window closes).
    if (found)
        refused();
    else
        awaitBoard();
    return result;
}

void Station::refused() {
    if (enabled()) {
        ++counters_.ng;
        endUnit(RecordOutcome::Refused);
    }
    if (c_.board.link())
        giveBack(true);
    else
        awaitBoard();
    c_.op.setWriteCommandAvailable(false);
    emit changed();
}

}  // namespace ifb
