/*
 * Builds the chain of workflow units over one shared operation context and forwards the window's
 * or batch mode's commands to them. The constructor starts the Wi-Fi service, opens the records
 * file and wires the station's signals so that each station change and each ended unit reaches the
 * operator. The write and next-board commands keep the main window disabled only while the work
 * runs.
 */
#include "UpdaterApp.h"

#include "DiagnosticMode.h"
#include "EspotaSelection.h"
#include "StationMessages.h"
#include "TimerResolution.h"

namespace ifb {

// Each member is built from the ones declared before it in the header, so the header's member
// order must stay as it is.
UpdaterApp::UpdaterApp(Operator& op, QString exePath, QString firmwareId, QObject* parent,
                       SystemPortList ports)
    : QObject(parent),
      op_(op),
      config_(std::move(exePath), std::move(firmwareId)),
      records_(op, config_.firmwareId()),
      router_(op.logPane(), records_),
      log_(router_, config_),
      board_(config_, log_),
      context_{op, config_, services_, board_, log_, router_, records_},
      restore_(context_),
      discovery_(context_),
      startUp_(context_, discovery_),
      update_(context_, restore_),
      close_(context_, restore_),
      station_(context_, discovery_, startUp_, close_, std::move(ports)) {
    services_.wifi->start(config_.settingsPath(), log_, op_.autoJoinAsked());
    RaiseSystemTimerResolution();
    // The OTA password goes to the records keeper before the records file is opened.
    records_.setSecret(config_.otaPassword());
    connect(&records_, &RecordKeeper::waitingChanged, this,
            [this](int count) { op_.showRecordsWaiting(count); });
    records_.open(config_.settingsPath());
    connect(&station_, &Station::changed, this, [this] { showStation(); });
    connect(&station_, &Station::unitEnded, this, &UpdaterApp::unitEnded);
    // Shows the starting state at once, since the changed signal comes only on a later change.
    showStation();
}

UpdaterApp::~UpdaterApp() = default;

StartupResult UpdaterApp::startUp() {
    // A unit is a board that answered: one never found is none.
    const StartupResult result = startUp_.run([this] { station_.beginUnit(); });
    if (result == StartupResult::Ready) station_.boardReady();
    return result;
}

void UpdaterApp::writeCommand() {
    // In station mode the update runs only if the waiting board is still the current one and
    // taking it again returns Ready; otherwise nothing is written.
    if (station_.waitingForBoard()) {
        if (!station_.boardCurrent() || station_.takeBoard(false) != StartupResult::Ready) return;
    }
    op_.setMainWindowEnabled(false);
    const UpdateReport& report = update_.RunOtaUpdate();
    op_.setMainWindowEnabled(true);
    // The station gets the report only after the window is enabled again.
    station_.updateEnded(report);
}

void UpdaterApp::nextBoardCommand() {
    if (!station_.enabled()) return;
    op_.setMainWindowEnabled(false);
    station_.nextBoard();
    op_.setMainWindowEnabled(true);
}

void UpdaterApp::showStation() {
    const StationCounters& n = station_.counters();
    StationView view;
    view.enabled = station_.enabled();
    view.waiting = station_.waitingForBoard();
    // Counters stay empty while station mode is off, as StationView expects.
    if (view.enabled)
        view.counters = StationMessages::counters(n.units, n.ok, n.ng, n.lastNg, n.current, n.cancelled);
    op_.showStation(view);
}

void UpdaterApp::reselectEspota() {
    QString tool = config_.option().App_ESPOta;
    // SelectEspota edits tool in place; the result is then kept in the settings and shown.
    SelectEspota(op_, tool, false);
    config_.setUploadTool(tool);
    op_.showEspotaPath(tool);
}

void UpdaterApp::enableDiagnosticMode() {
    EnableDiagnosticMode(config_, board_.link());
}

}  // namespace ifb
