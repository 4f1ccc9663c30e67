// The Wi-Fi seam against NetworkManager's mock on a private system bus: what
// the program asks of NetworkManager is read back from the mock's call log.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include "DeveloperTraces.h"
#include "LogSink.h"
#include "NetworkManagerWifi.h"
#include "NmMock.h"
#include "QtPrinters.h"
#include "WifiJoin.h"

namespace ifb {
namespace {

using test::NmMock;

// The board's access point name. The temporary profile for it is kTemporaryConnectionPrefix plus
// these bytes: ifb-updater-IFB-OTA-1234.
const QString kBoardSsid = QStringLiteral("IFB-OTA-1234");
// Ten ASCII characters, inside the 8 to 63 that CheckJoinValues accepts, so it reaches
// NetworkManager. It is also the string searched for in the traces.
const QString kPassword = QStringLiteral("MobirePxUn");

// Keeps only lines written with always set, which are the ones the tests compare word for word.
struct RecordingLog final : LogSink {
    QStringList lines;
    void WriteLog(const QString& text, bool always) override {
        if (always) lines.append(text);
    }
};

// Returns the ids starting with kTemporaryConnectionPrefix, the program's own profiles. An empty
// list means none are left.
QStringList Temporaries(const QStringList& ids) {
    QStringList out;
    for (const QString& id : ids)
        if (id.startsWith(QLatin1String(kTemporaryConnectionPrefix))) out.append(id);
    return out;
}

// Returns the first call whose method is exactly this name, or this name followed by a space and
// its arguments, and -1 when it was never called. The space check stops AddAndActivateConnection
// from matching AddAndActivateConnection2.
qsizetype IndexOf(const QStringList& calls, const QString& method) {
    for (qsizetype i = 0; i < calls.size(); ++i)
        if (calls[i] == method || calls[i].startsWith(method + QLatin1Char(' '))) return i;
    return -1;
}

class WifiControlTest : public ::testing::Test {
  protected:
    // The office network up on wlan0, the board's access point in range.
    void startOffice(NmMock::Activation activation = NmMock::Activation::Succeeds) {
        // The mock's activation outcome is fixed at start. The scene must show Office active on
        // wlan0 before any join, or the restore checks would prove nothing.
        ASSERT_TRUE(nm.start(activation)) << nm.error().toStdString();
        const NmMock::Office scene = nm.addOfficeWithBoard(kBoardSsid);
        wlan0 = scene.wlan0;
        office = scene.connection;
        ASSERT_EQ(nm.activeOn(wlan0), QStringLiteral("Office")) << nm.error().toStdString();
    }
    WifiJoinResult join(const QString& ssid = kBoardSsid, int timeoutMs = 5000) {
        // The SSID is handed over as UTF-8 bytes because the seam matches SSIDs by their bytes.
        return wifi.join({ssid.toUtf8(), kPassword, timeoutMs, {}});
    }
    // Nothing of ours is left and the office network is back.
    void expectPcAsBefore() {
        EXPECT_EQ(Temporaries(nm.connectionIds()), QStringList());
        EXPECT_EQ(nm.activeOn(wlan0), QStringLiteral("Office"));
    }

    NmMock nm;  // first: it points the system bus at the mock's bus
    NetworkManagerWifi wifi{NmMock::bus(), NetworkManagerWifi::Options{300}};
    // Filled by startOffice. office is the profile ActivateConnection must name on the way back.
    QString wlan0;
    QString office;
};

TEST_F(WifiControlTest, JoinsWithATemporaryProfileAndPutsThePreviousConnectionBack) {
    startOffice();
    // availability only says whether the seam can work. devices then shows wlan0 with Office
    // active before anything changes.
    ASSERT_TRUE(wifi.availability().available);
    const QList<WifiDevice> before = wifi.devices();
    ASSERT_EQ(before.size(), 1);
    EXPECT_EQ(before[0].name, QStringLiteral("wlan0"));
    EXPECT_EQ(before[0].activeConnection, QStringLiteral("Office"));

    // A successful join reports the device used and the connection it replaced, and leaves the
    // temporary profile active on wlan0.
    const WifiJoinResult joined = join();
    ASSERT_EQ(joined.status, WifiStatus::Ok) << joined.detail.toStdString();
    EXPECT_EQ(joined.device, QStringLiteral("wlan0"));
    EXPECT_EQ(joined.previousConnection, QStringLiteral("Office"));
    EXPECT_EQ(nm.activeOn(wlan0), QStringLiteral("ifb-updater-IFB-OTA-1234"));

    // Kept in memory only: the pass phrase never reaches a file.
    const QStringList added = nm.calls(QStringLiteral("AddAndActivateConnection2"));
    ASSERT_EQ(added.size(), 1);
    // The logged AddAndActivateConnection2 arguments must hold each piece. The profile is limited
    // to the current user and does not autoconnect. It uses WPA-PSK with the pass phrase and is
    // bound to wlan0 and to the board's access point.
    for (const QString& part :
         {QStringLiteral("\"persist\": \"volatile\""), QStringLiteral("\"id\": \"ifb-updater-IFB-OTA-1234\""),
          QStringLiteral("\"autoconnect\": False"),
          QStringLiteral("\"permissions\": [\"%1\"]").arg(test::CurrentUserPermission()),
          QStringLiteral("\"type\": \"802-11-wireless\""), QStringLiteral("\"key-mgmt\": \"wpa-psk\""),
          QStringLiteral("\"psk\": \"MobirePxUn\""),
          QStringLiteral("\"/org/freedesktop/NetworkManager/Devices/wlan0\""),
          QStringLiteral("\"/org/freedesktop/NetworkManager/AccessPoint/board\"")})
        EXPECT_TRUE(added[0].contains(part)) << part.toStdString() << " in " << added[0].toStdString();

    // restore removes the temporary profile and brings Office back, after which hasTemporary is
    // false.
    const WifiRestoreReport back = wifi.restore();
    EXPECT_TRUE(back.hadTemporary);
    EXPECT_TRUE(back.temporaryRemoved) << back.detail.toStdString();
    EXPECT_EQ(back.previous, WifiRestoreReport::Previous::Reactivated) << back.detail.toStdString();
    EXPECT_FALSE(wifi.hasTemporary());
    // Taken down first (which ends a volatile profile), the office network then back.
    const QStringList calls = nm.calls();
    // IndexOf finds first calls, so down < up requires the deactivation to precede the
    // reactivation. up is asserted to exist before calls[up] is read.
    const qsizetype down = IndexOf(calls, QStringLiteral("DeactivateConnection"));
    const qsizetype up = IndexOf(calls, QStringLiteral("ActivateConnection"));
    EXPECT_TRUE(down >= 0 && down < up) << calls.join(QLatin1Char('\n')).toStdString();
    ASSERT_GE(up, 0);
    EXPECT_TRUE(calls[up].contains(QStringLiteral("\"%1\"").arg(office))) << calls[up].toStdString();
    expectPcAsBefore();

    // A second restore has nothing left to do.
    EXPECT_FALSE(wifi.restore().hadTemporary);
}

TEST_F(WifiControlTest, EveryFailedJoinNamesItsCauseAndLeavesThePcAsItWas) {
    // Each failure gets its own started mock with wlan0 on Office. temporaryMade says whether a
    // profile was added before the join failed, which decides what restore has to undo.
    const struct {
        const char* what;
        NmMock::Activation activation;
        WifiStatus status;
        bool temporaryMade;
    } cases[] = {
        {"pass phrase refused", NmMock::Activation::AuthRefused, WifiStatus::AuthRefused, true},
        {"activation hangs", NmMock::Activation::NeverFinishes, WifiStatus::TimedOut, true},
        {"SSID not visible", NmMock::Activation::Succeeds, WifiStatus::SsidNotFound, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NmMock mock;
        ASSERT_TRUE(mock.start(c.activation)) << mock.error().toStdString();
        const QString dev = mock.addWifiDevice(QStringLiteral("wlan0"), NmMock::kActivated);
        mock.addAccessPoint(dev, QStringLiteral("office"), QStringLiteral("Office"));
        // In the SSID-not-found case the board's access point is never added.
        if (c.status != WifiStatus::SsidNotFound)
            mock.addAccessPoint(dev, QStringLiteral("board"), kBoardSsid);
        mock.addActiveWifiConnection(dev, QStringLiteral("Office"), QStringLiteral("Office"));
        NetworkManagerWifi control(NmMock::bus(), NetworkManagerWifi::Options{300});

        // The 1500 ms timeout keeps the hanging-activation case short, and that case ends as
        // TimedOut.
        const WifiJoinResult result = control.join({kBoardSsid.toUtf8(), kPassword, 1500, {}});
        EXPECT_EQ(result.status, c.status) << result.detail.toStdString();
        EXPECT_EQ(control.hasTemporary(), c.temporaryMade);
        EXPECT_EQ(mock.calls(QStringLiteral("AddAndActivateConnection2")).size(), c.temporaryMade ? 1 : 0);
        if (c.status == WifiStatus::SsidNotFound) {
            EXPECT_EQ(mock.calls(QStringLiteral("RequestScan")).size(), 1);  // looked again before giving up
        }

        // Whatever the failure, restore must leave no temporary profile and Office active again.
        const WifiRestoreReport back = control.restore();
        EXPECT_EQ(back.hadTemporary, c.temporaryMade);
        EXPECT_EQ(back.temporaryRemoved, c.temporaryMade) << back.detail.toStdString();
        EXPECT_EQ(Temporaries(mock.connectionIds()), QStringList());
        EXPECT_EQ(mock.activeOn(dev), QStringLiteral("Office"));
    }
}

TEST_F(WifiControlTest, NoWifiDeviceOrRadioOffIsNoDevice) {
    ASSERT_TRUE(nm.start()) << nm.error().toStdString();
    nm.addEthernetDevice(QStringLiteral("eth0"));
    EXPECT_EQ(join().status, WifiStatus::NoDevice);
    // State 20 makes the device unavailable. Even with the board's access point listed it does not
    // count, so the result stays NoDevice.
    const QString off = nm.addWifiDevice(QStringLiteral("wlan0"), 20);  // unavailable: radio off
    nm.addAccessPoint(off, QStringLiteral("board"), kBoardSsid);
    EXPECT_EQ(join().status, WifiStatus::NoDevice);
    // Neither the old nor the new add call was made.
    EXPECT_TRUE(nm.calls(QStringLiteral("AddAndActivateConnection")).isEmpty());
    EXPECT_TRUE(nm.calls(QStringLiteral("AddAndActivateConnection2")).isEmpty());
    EXPECT_FALSE(wifi.hasTemporary());
}

TEST_F(WifiControlTest, WithoutNetworkManagerTheSeamIsUnavailable) {
    // nm is never started here, so nothing answers on the bus. availability gives a reason, join
    // reports NoService, and restore and removeLeftovers have nothing to do.
    const WifiAvailability can = wifi.availability();
    EXPECT_FALSE(can.available);
    EXPECT_FALSE(can.reason.isEmpty());
    EXPECT_EQ(join().status, WifiStatus::NoService);
    EXPECT_FALSE(wifi.restore().hadTemporary);
    EXPECT_TRUE(wifi.removeLeftovers().isEmpty());
}

TEST_F(WifiControlTest, NetworkManagerGoingAwayMidJoinEndsTheJoin) {
    startOffice(NmMock::Activation::NeverFinishes);
    // Activation never finishes, so the join is still waiting when the mock is killed at 400 ms.
    // The timer can only fire while join runs the Qt event loop, and the 20 s timeout means
    // ServiceLost, not TimedOut, ends the join.
    QTimer::singleShot(400, [this] { nm.kill(); });
    const WifiJoinResult result = join(kBoardSsid, 20000);
    EXPECT_EQ(result.status, WifiStatus::ServiceLost);
    // With NetworkManager gone the profile cannot be removed. restore still reports it, explains
    // why in detail, and forgets it.
    const WifiRestoreReport back = wifi.restore();
    EXPECT_TRUE(back.hadTemporary);
    EXPECT_FALSE(back.temporaryRemoved);
    EXPECT_FALSE(back.detail.isEmpty());
    EXPECT_FALSE(wifi.hasTemporary());
}

TEST_F(WifiControlTest, AnIdleSecondDeviceIsUsedAndTheBusyOneLeftAlone) {
    startOffice();
    // wlan1 is idle and also sees the board, so the join takes it and leaves Office on wlan0
    // alone. With no previous connection, restore activates nothing.
    const QString wlan1 = nm.addWifiDevice(QStringLiteral("wlan1"), NmMock::kDisconnected);
    nm.addAccessPoint(wlan1, QStringLiteral("board1"), kBoardSsid);

    const WifiJoinResult joined = join();
    ASSERT_EQ(joined.status, WifiStatus::Ok) << joined.detail.toStdString();
    EXPECT_EQ(joined.device, QStringLiteral("wlan1"));
    EXPECT_TRUE(joined.previousConnection.isEmpty());
    EXPECT_EQ(nm.activeOn(wlan0), QStringLiteral("Office"));

    const WifiRestoreReport back = wifi.restore();
    EXPECT_TRUE(back.temporaryRemoved);
    EXPECT_EQ(back.previous, WifiRestoreReport::Previous::None);
    EXPECT_TRUE(nm.calls(QStringLiteral("ActivateConnection")).isEmpty());
    // After restore wlan1 has nothing active.
    EXPECT_EQ(nm.activeOn(wlan1), QString());
    expectPcAsBefore();
}

TEST_F(WifiControlTest, APreviousConnectionDeletedMeanwhileIsNotBroughtBack) {
    startOffice();
    ASSERT_EQ(join().status, WifiStatus::Ok);
    // The Office profile is deleted while the temporary one is active. restore then removes its
    // own profile, reports Previous::Missing and makes no ActivateConnection call.
    nm.removeConnection(wlan0, office);
    const WifiRestoreReport back = wifi.restore();
    EXPECT_TRUE(back.temporaryRemoved);
    EXPECT_EQ(back.previous, WifiRestoreReport::Previous::Missing);
    EXPECT_TRUE(nm.calls(QStringLiteral("ActivateConnection")).isEmpty());
    EXPECT_EQ(Temporaries(nm.connectionIds()), QStringList());
}

TEST_F(WifiControlTest, SsidsAreMatchedAndNamedByTheirBytes) {
    ASSERT_TRUE(nm.start()) << nm.error().toStdString();
    wlan0 = nm.addWifiDevice(QStringLiteral("wlan0"), NmMock::kDisconnected);
    // The three SSIDs are a quoted name, a non-ASCII one and a 32-byte one, the longest SSID. The
    // non-ASCII one is three katakana of three UTF-8 bytes each plus -AP, 12 bytes in all.
    const QString ssids[] = {QStringLiteral("IFB \"AP\" 'one'"), QStringLiteral("ボード-AP"),
                             QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345")};
    int n = 0;
    for (const QString& ssid : ssids) {
        SCOPED_TRACE(ssid.toStdString());
        // Access points accumulate on wlan0, so each join must pick the one whose SSID bytes
        // match. The profile is named prefix plus the SSID.
        nm.addAccessPoint(wlan0, QStringLiteral("ap%1").arg(n++), ssid);
        const WifiJoinResult joined = join(ssid);
        ASSERT_EQ(joined.status, WifiStatus::Ok) << joined.detail.toStdString();
        EXPECT_EQ(nm.activeOn(wlan0), QLatin1String(kTemporaryConnectionPrefix) + ssid);
        EXPECT_TRUE(wifi.restore().temporaryRemoved);
        EXPECT_EQ(Temporaries(nm.connectionIds()), QStringList());
    }
}

// A NetworkManager before 1.16 has no volatile profiles: the older call adds
// a saved one, and going back deletes it.
TEST_F(WifiControlTest, WithoutVolatileProfilesTheSavedOneIsDeletedOnTheWayBack) {
    // OnlyTheOldOne offers only AddAndActivateConnection, so the profile is saved. It shows in
    // connectionIds while joined, and restore deletes it with one Delete call.
    ASSERT_TRUE(nm.start(NmMock::Activation::Succeeds, NmMock::AddApi::OnlyTheOldOne))
        << nm.error().toStdString();
    const NmMock::Office scene = nm.addOfficeWithBoard(kBoardSsid);
    wlan0 = scene.wlan0;
    const WifiJoinResult joined = join();
    ASSERT_EQ(joined.status, WifiStatus::Ok) << joined.detail.toStdString();
    EXPECT_EQ(nm.calls(QStringLiteral("AddAndActivateConnection")).size(), 1);
    EXPECT_EQ(Temporaries(nm.connectionIds()), QStringList{QStringLiteral("ifb-updater-IFB-OTA-1234")});
    const WifiRestoreReport back = wifi.restore();
    EXPECT_TRUE(back.temporaryRemoved) << back.detail.toStdString();
    EXPECT_EQ(back.previous, WifiRestoreReport::Previous::Reactivated) << back.detail.toStdString();
    EXPECT_EQ(nm.calls(QStringLiteral("Delete")).size(), 1);
    expectPcAsBefore();
}

TEST_F(WifiControlTest, LeftoversOfThisUserAreRemovedAndNothingElse) {
    ASSERT_TRUE(nm.start()) << nm.error().toStdString();
    // Only a profile with the prefix and the current user's permission is removed. The other
    // user's prefixed profile and the user's own Home stay, and exactly one Delete is made.
    nm.addSavedConnection(QStringLiteral("ifb-updater-IFB-OTA-1"), {test::CurrentUserPermission()});
    nm.addSavedConnection(QStringLiteral("ifb-updater-IFB-OTA-2"), {QStringLiteral("user:someone-else")});
    nm.addSavedConnection(QStringLiteral("Home"), {test::CurrentUserPermission()});
    EXPECT_EQ(wifi.removeLeftovers(), QStringList{QStringLiteral("ifb-updater-IFB-OTA-1")});
    QStringList ids = nm.connectionIds();
    ids.sort();
    EXPECT_EQ(ids, (QStringList{QStringLiteral("Home"), QStringLiteral("ifb-updater-IFB-OTA-2")}));
    EXPECT_EQ(nm.calls(QStringLiteral("Delete")).size(), 1);
}

// --- The update's join on top of the seam -----------------------------------

TEST(WifiJoinValues, BoardValuesThatCannotBeJoinedWithAreRefusedWithTheirReason) {
    // CheckJoinValues returns nothing for usable values and a reason otherwise. By these rows, an
    // SSID must be 1 to 32 bytes. A pass phrase must be 8 to 63 ASCII characters, or exactly 64
    // hex digits.
    const struct {
        QByteArray ssid;
        QString passphrase;
        bool ok;
    } cases[] = {
        {"IFB-OTA-1234", QStringLiteral("MobirePxUn"), true},
        {"", QStringLiteral("MobirePxUn"), false},                  // board reported no SSID
        {QByteArray(32, 'A'), QStringLiteral("MobirePxUn"), true},  // the longest SSID
        {QByteArray(33, 'A'), QStringLiteral("MobirePxUn"), false},
        {"IFB", QString(), false},                  // empty pass phrase
        {"IFB", QStringLiteral("1234567"), false},  // too short for WPA2
        {"IFB", QString(63, QLatin1Char('x')), true},
        {"IFB", QString(64, QLatin1Char('x')), false},         // 64 characters, not hex
        {"IFB", QString(64, QLatin1Char('a')), true},          // a 64-digit hex key
        {"IFB", QStringLiteral("パスワード12345678"), false},  // not ASCII
    };
    for (const auto& c : cases) {
        const std::optional<QString> refused = CheckJoinValues(c.ssid, c.passphrase);
        // Compares whether a refusal came back with each row's ok flag, and any refusal must carry
        // a non-empty reason.
        EXPECT_EQ(!refused.has_value(), c.ok) << c.ssid.toStdString() << " / " << c.passphrase.toStdString();
        if (refused) {
            EXPECT_FALSE(refused->isEmpty());
        }
    }
}

TEST_F(WifiControlTest, TheUpdatesJoinLogsTheJoinAndTheWayBack) {
    startOffice();
    RecordingLog log;
    // WifiJoin builds its NetworkManagerWifi through this factory. start with no settings file and
    // true for the operator's request turns the join on.
    WifiJoin wifiJoin([] { return std::make_unique<NetworkManagerWifi>(NmMock::bus()); });
    wifiJoin.start(QString(), log, true);
    JoinInstruction instruction;
    // offer fills instruction.autoJoin with a callable that performs the join. It is called below
    // with a function that returns false.
    wifiJoin.offer(instruction, kBoardSsid.toUtf8(), kPassword, log);
    ASSERT_TRUE(instruction.autoJoin);
    const AutoJoinResult joined = instruction.autoJoin([] { return false; });
    EXPECT_TRUE(joined.joined) << joined.text.toStdString();
    wifiJoin.goBack(log);
    // Three always-shown lines, in order: the join with its previous connection, the temporary
    // profile removed, and wlan0 put back on Office.
    EXPECT_EQ(log.lines,
              (QStringList{QStringLiteral(
                               "Wi-Fi自動接続: wlan0 を「IFB-OTA-1234」に接続しました (前の接続: Office)。"),
                           QStringLiteral("Wi-Fi: 一時接続 ifb-updater-IFB-OTA-1234 を削除しました。"),
                           QStringLiteral("Wi-Fi: wlan0 を前の接続 Office に戻しました。")}));
    expectPcAsBefore();

    // Values the board gave that cannot work never reach NetworkManager.
    log.lines.clear();
    // An empty SSID is refused by CheckJoinValues before NetworkManager. The add count stays at
    // the one call from the join above.
    const AutoJoinResult refused = wifiJoin.join(QByteArray(), kPassword, {}, log);
    EXPECT_FALSE(refused.joined);
    EXPECT_TRUE(refused.text.contains(QStringLiteral("SSID"))) << refused.text.toStdString();
    EXPECT_EQ(nm.calls(QStringLiteral("AddAndActivateConnection2")).size(), 1);
}

// With ifb.wifi on, the join's start, its end with its status and the way
// back are traced; the pass phrase never is, whether the join works or not.
TEST_F(WifiControlTest, TheJoinsTracesTellItsEndButNeverThePassPhrase) {
    const struct {
        // Each case uses its own mock with the office scene. Traces come on through ifb.wifi=true
        // given to DeveloperTraces and are off otherwise.
        const char* what;
        NmMock::Activation activation;
        bool on;
        const char* end;  // the line of the join's end
    } cases[] = {
        {"off by default", NmMock::Activation::Succeeds, false, nullptr},
        {"joined", NmMock::Activation::Succeeds, true,
         "ifb.wifi: join IFB-OTA-1234 ended after \\d+ ms: status 0 device wlan0 ?"},
        {"pass phrase refused", NmMock::Activation::AuthRefused, true,
         "ifb.wifi: join IFB-OTA-1234 ended after \\d+ ms: status 4 device wlan0 .*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NmMock mock;
        ASSERT_TRUE(mock.start(c.activation)) << mock.error().toStdString();
        mock.addOfficeWithBoard(kBoardSsid);
        RecordingLog log;
        WifiJoin wifiJoin([] { return std::make_unique<NetworkManagerWifi>(NmMock::bus()); });
        wifiJoin.start(QString(), log, true);
        test::DeveloperTraces traces(c.on ? QStringLiteral("ifb.wifi=true") : QString());
        wifiJoin.join(kBoardSsid.toUtf8(), kPassword, {}, log);
        wifiJoin.goBack(log);
        const QStringList& lines = test::DeveloperTraces::lines();
        // With traces off, not a single line may be recorded.
        if (!c.on) {
            EXPECT_EQ(lines, QStringList());
            continue;
        }
        const QString all = lines.join('\n');
        // The pass phrase must appear in no trace line, whether the join worked or was refused.
        EXPECT_FALSE(all.contains(kPassword)) << all.toStdString();
        for (const char* pattern :
             {"ifb.wifi: join IFB-OTA-1234 within \\d+ ms", c.end,
              "ifb.wifi: back: temporary ifb-updater-IFB-OTA-1234 removed previous 1 Office"}) {
            // Each pattern is anchored at both ends, so a whole trace line must match. The three
            // lines are the start with its time limit, the end with status and device, and the way
            // back.
            const QRegularExpression line(QStringLiteral("^") + QString::fromUtf8(pattern) +
                                          QStringLiteral("$"));
            EXPECT_TRUE(lines.indexOf(line) >= 0) << pattern << "\n" << all.toStdString();
        }
    }
}

// The system's Wi-Fi is contacted only when the join is asked for: by the
// operator (--auto-join) or by the settings; then leftovers go at the start.
TEST_F(WifiControlTest, TheUpdatesJoinTalksToNetworkManagerOnlyWhenAsked) {
    startOffice();
    // byOperator stands for --auto-join, and asked is true when it or either AutoJoin key is 1.
    // Asked rows come before the others, so each asked row finds only its own leftover and logs
    // one removal.
    const struct {
        const char* name;
        QByteArray wifiSection;  // section WiFi of the settings file
        bool byOperator;
        bool asked;
    } cases[] = {
        {"--auto-join", "", true, true},
        {"AutoJoin=1", "AutoJoin=1\n", false, true},
        {"AutoJoinButton=1", "AutoJoinButton=1\n", false, true},
        {"nothing asked", "", false, false},
        {"AutoJoin=0", "AutoJoin=0\nAutoJoinButton=0\n", false, false},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // What a crashed run left behind; a row that asks removes it.
        const QString leftover = QStringLiteral("ifb-updater-IFB-OTA-%1").arg(++row);
        QTemporaryDir dir;
        const QString settings = dir.filePath(QStringLiteral("settings.ini"));
        QFile file(settings);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[WiFi]\n" + c.wifiSection);
        file.close();
        nm.addSavedConnection(leftover, {test::CurrentUserPermission()});
        // Records the call count so far, so mid(before) isolates this row's calls.
        const qsizetype before = nm.calls().size();
        int made = 0;
        RecordingLog log;
        {
            // The inner scope destroys WifiJoin before the checks below.
            WifiJoin wifiJoin([&made] {
                ++made;
                return std::make_unique<NetworkManagerWifi>(NmMock::bus());
            });
            wifiJoin.start(settings, log, c.byOperator);
            EXPECT_EQ(wifiJoin.asked(), c.asked);
            JoinInstruction instruction;
            wifiJoin.offer(instruction, kBoardSsid.toUtf8(), kPassword, log);
            EXPECT_EQ(static_cast<bool>(instruction.autoJoin), c.asked);
            EXPECT_TRUE(instruction.autoJoinMissing.isEmpty());
            wifiJoin.goBack(log);
        }
        // The factory runs once when asked and never otherwise, so an unasked run makes no call to
        // NetworkManager.
        EXPECT_EQ(made, c.asked ? 1 : 0);
        if (!c.asked) {
            EXPECT_EQ(nm.calls().mid(before), QStringList());
        }
        // When asked, the leftover is removed at start and the single log line names it. Otherwise
        // it is kept.
        EXPECT_EQ(nm.connectionIds().contains(leftover), !c.asked);
        if (!c.asked) {
            EXPECT_TRUE(log.lines.isEmpty());
        } else {
            EXPECT_EQ(
                log.lines,
                QStringList{QStringLiteral("Wi-Fi: 前回残った一時接続 %1 を削除しました。").arg(leftover)});
        }
    }
}

TEST_F(WifiControlTest, AFailedJoinOfTheUpdatePutsThePcBackAtOnce) {
    // With AuthRefused the join fails, and join itself puts Office back before goBack is ever
    // called.
    startOffice(NmMock::Activation::AuthRefused);
    RecordingLog log;
    WifiJoin wifiJoin([] { return std::make_unique<NetworkManagerWifi>(NmMock::bus()); });
    const AutoJoinResult result = wifiJoin.join(kBoardSsid.toUtf8(), kPassword, {}, log);
    EXPECT_FALSE(result.joined);
    EXPECT_EQ(result.text,
              QStringLiteral("自動接続できませんでした: パスワードが受け付けられませんでした。"));
    // Three always-shown lines, the first being the failure with the refused pass phrase as its
    // cause.
    ASSERT_EQ(log.lines.size(), 3) << log.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(log.lines[0].startsWith(
        QStringLiteral("Wi-Fi自動接続: 失敗 (パスワードが受け付けられませんでした。")));
    expectPcAsBefore();
    // The update's own end then finds nothing left to undo.
    wifiJoin.goBack(log);
    // The count is unchanged: goBack logs nothing more.
    EXPECT_EQ(log.lines.size(), 3);
}

}  // namespace
}  // namespace ifb
