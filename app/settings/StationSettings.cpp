/*
 * Reads and writes the single Enabled key of section "Station". A missing key or file means off,
 * and writing adds nothing while station mode is off and the section is absent.
 */
#include "StationSettings.h"

#include "IniImage.h"

namespace ifb {
namespace {
const QString kStation = QStringLiteral("Station");
const QString kEnabled = QStringLiteral("Enabled");
}  // namespace

StationSettings ReadStationSettings(const QString& settingsPath) {
    IniImage ini;
    ini.load(settingsPath);
    StationSettings s;
    // Any nonzero value turns station mode on, for example Enabled=2.
    s.Enabled = ini.readInteger(kStation, kEnabled, 0) != 0;
    return s;
}

void WriteStationSettings(const QString& settingsPath, const StationSettings& settings) {
    IniImage ini;
    // An existing file that cannot be read is left alone.
    if (ini.load(settingsPath) == IniImage::LoadStatus::Unreadable) return;
    // A file that never had the section does not gain an Enabled=0.
    if (!settings.Enabled && !ini.hasSection(kStation)) return;
    ini.writeInteger(kStation, kEnabled, settings.Enabled ? 1 : 0);
    ini.save(settingsPath);
}

}  // namespace ifb
