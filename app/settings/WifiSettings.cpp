/*
 * Reads section "WiFi" into a WifiSettings, with defaults for a missing file or key.
 */
#include "WifiSettings.h"

#include <QtGlobal>

#include "IniImage.h"

namespace ifb {

WifiSettings ReadWifiSettings(const QString& path) {
    IniImage ini;
    ini.load(path);
    const QString section = QStringLiteral("WiFi");
    WifiSettings settings;
    // Only exactly 1 turns an option on; 2 or -1 leave it off.
    settings.AutoJoin = ini.readInteger(section, QStringLiteral("AutoJoin"), 0) == 1;
    settings.AutoJoinButton = ini.readInteger(section, QStringLiteral("AutoJoinButton"), 0) == 1;
    // The wait is clamped, so 500 gives 1000 and 600000 gives 300000.
    settings.JoinWaitMs =
        qBound(1000, ini.readInteger(section, QStringLiteral("JOIN_WAIT_TIME"), 30000), 300000);
    return settings;
}

}  // namespace ifb
