#pragma once

#include <QString>

#include "AppPaths.h"
#include "BoardRecords.h"
#include "Settings.h"
#include "StationSettings.h"

namespace ifb {

// What this run of the program was started with: where its files are, the
// settings read at start, the built-in firmware's ID and the OTA password.
// Operations read it; the few values a run changes, and writes back to the
// settings file at close, change only through the named setters below.
class RunConfig {
  public:
    // Reads the settings of the program at exePath (beside it, or in the
    // user's folder for an installed program).
    RunConfig(QString exePath, QString firmwareId);

    const QString& exePath() const { return exePath_; }
    const ProgramPlaces& places() const { return places_; }
    const QString& settingsPath() const { return settingsPath_; }
    const Option& option() const { return option_; }
    const ProgramSettings& program() const { return program_; }
    const StationSettings& station() const { return station_; }
    bool verboseLog() const { return verboseLog_; }
    const QString& firmwareId() const { return firmwareId_; }
    const QString& otaPassword() const { return otaPassword_; }
    // The pass phrase of every board's access point.
    const QString& accessPointPassPhrase() const { return accessPointPassPhrase_; }

    // The port dialog's choice: port (kept when the list was empty), speed and parity codes.
    void setPortChoice(const QString& port, int speedCode, int parityCode);
    void setPort(const QString& port) { option_.ComPort = port; }
    void setUploadTool(const QString& path) { option_.App_ESPOta = path; }
    // Written once an update has been started.
    void setProgMode(int mode) { option_.ProgMode = mode; }
    // A board found or taken is checked again at the next start.
    void clearNoVerCheck() { option_.fNoVerCheck = 0; }
    // The board's network block, as the settings keep it for the next start.
    void setBoardNetwork(const TCPIPPARAM& network);
    void setStationEnabled(bool on) { station_.Enabled = on; }
    void setVerboseLog() { verboseLog_ = true; }

  private:
    QString exePath_;
    ProgramPlaces places_;
    QString settingsPath_;
    Option option_;
    ProgramSettings program_;
    StationSettings station_;
    bool verboseLog_ = false;
    QString firmwareId_;
    QString otaPassword_;
    QString accessPointPassPhrase_;
};

}  // namespace ifb
