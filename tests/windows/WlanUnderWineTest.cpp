#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include "LogSink.h"
#include "QtPrinters.h"
#include "WifiJoin.h"
#include "WifiMessages.h"
#include "WindowsWlanWifi.h"

namespace ifb {
namespace {

struct Lines final : LogSink {
    void WriteLog(const QString& text, bool) override { lines.append(text); }
    QStringList lines;
};

// Wine has no WLAN service with a Wi-Fi device: the seam must say so, the
// update must fall back to the manual way with a cause the operator reads,
// and nothing may hang or crash.
TEST(WindowsWlan, WithoutAWifiDeviceTheJoinEndsAtOnceWithItsCause) {
    QElapsedTimer clock;
    clock.start();
    WindowsWlanWifi wlan;
    const WifiAvailability a = wlan.availability();
    if (!a.available) {
        EXPECT_FALSE(a.reason.isEmpty());
    }
    EXPECT_TRUE(wlan.devices().isEmpty());
    const WifiJoinResult r = wlan.join({QByteArray("IFB-0001"), QStringLiteral("12345678"), 5000, {}});
    EXPECT_TRUE(r.status == WifiStatus::NoService || r.status == WifiStatus::NoDevice) << int(r.status);
    EXPECT_FALSE(wlan.hasTemporary());
    EXPECT_TRUE(wlan.removeLeftovers().isEmpty());
    EXPECT_LT(clock.elapsed(), 3000);
}

TEST(WindowsWlan, TheUpdatesJoinNamesTheCauseInJapanese) {
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("ifb.ini"));
    Lines log;
    WifiJoin join;
    join.start(ini, log, true);
    JoinInstruction instruction;
    join.offer(instruction, QByteArray("IFB-0001"), QStringLiteral("12345678"), log);
    QString cause;
    if (instruction.autoJoin) {
        const AutoJoinResult result = instruction.autoJoin([] { return false; });
        EXPECT_FALSE(result.joined);
        cause = result.text;
    } else {
        cause = instruction.autoJoinMissing;
    }
    // A Japanese text of the Wi-Fi message table: no service, or no device.
    const QStringList known{
        wifi_messages::StatusText(WifiStatus::NoService, QString(), QString()),
        wifi_messages::JoinFailed(wifi_messages::StatusText(WifiStatus::NoDevice, {}, {}))};
    EXPECT_TRUE(known.contains(cause)) << cause.toStdString();
    // On Windows the missing service is WLAN AutoConfig, not Linux's NetworkManager.
    const QString noService = wifi_messages::StatusText(WifiStatus::NoService, QString(), QString());
    EXPECT_TRUE(noService.contains(QStringLiteral("WLAN AutoConfig"))) << noService.toStdString();
    EXPECT_FALSE(noService.contains(QStringLiteral("NetworkManager"))) << noService.toStdString();
}

}  // namespace
}  // namespace ifb
