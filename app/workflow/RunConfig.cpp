/*
 * Builds the run's settings from the executable path. The folders and the settings file come from
 * that path, and the options, the program settings and the station settings are read from that
 * file. The OTA credentials are set here too. Setters copy the port dialog's choice and the
 * board's network back into the options.
 */
#include "RunConfig.h"

#include <utility>

namespace ifb {

RunConfig::RunConfig(QString exePath, QString firmwareId)
    : exePath_(std::move(exePath)),
      places_(ResolvePlaces(exePath_)),
      settingsPath_(places_.settingsPath()),
      firmwareId_(std::move(firmwareId)),
      otaPassword_(QStringLiteral("QN5KDL4072")),
      accessPointPassPhrase_(QStringLiteral("MobirePxUn")) {
    // The settings are read in the constructor, so every later reader sees the stored values,
    // adjusted below.
    ReadSettings(settingsPath_, option_, program_);
    station_ = ReadStationSettings(settingsPath_);
    // An installed program starts with the uploader installed with it; a
    // portable copy asks for one.
    if (option_.App_ESPOta.isEmpty()) option_.App_ESPOta = BundledToolFor(exePath_);
}

void RunConfig::setPortChoice(const QString& port, int speedCode, int parityCode) {
    // An empty port keeps the previous ComPort, while the speed and the parity are always
    // replaced.
    if (!port.isEmpty()) option_.ComPort = port;
    option_.ComSpeed = speedCode;
    option_.Parity = parityCode;
}

void RunConfig::setBoardNetwork(const TCPIPPARAM& network) {
    option_.TCPPort = network.tcpPort;
    // The board's IP address is stored as an int in fTCPServer, and value2 is stored as a decimal
    // string in TCPServAddr.
    option_.fTCPServer = static_cast<int>(network.ipAddress);
    option_.TCPServPort = network.value1;
    option_.TCPServAddr = QString::number(network.value2);
}

}  // namespace ifb
