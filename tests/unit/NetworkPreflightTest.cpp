// The network check before the upload tool runs.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "FakeTickClock.h"
#include "NetworkPreflight.h"
#include "QtPrinters.h"

using namespace ifb;

namespace {

// Builds an adapter from (address, prefix length) pairs, all IPv4; a prefix of -1 stands for a
// length the list did not give.
NetworkAdapter Adapter(const char* name, std::initializer_list<std::pair<const char*, int>> ipv4) {
    NetworkAdapter adapter;
    adapter.friendlyName = QString::fromUtf8(name);
    for (const auto& [text, prefix] : ipv4)
        adapter.addresses.append({AddressFamily::IPv4, QString::fromUtf8(text), prefix});
    return adapter;
}

constexpr quint32 kBoard = 0xC0A80401;  // 192.168.4.1

}  // namespace

// Only an adapter list with IPv4 addresses but none in the board's network blocks the upload; an
// empty list, or one without an IPv4 address of known prefix, skips the check with a log line and
// lets the upload go on.
TEST(NetworkPreflight, FindsThePcAddressInTheBoardsNetworkFromTheAdapterList) {
    NetworkAdapter ipv6Only;
    ipv6Only.friendlyName = QStringLiteral("eth1");
    ipv6Only.addresses.append({AddressFamily::IPv6, QStringLiteral("fe80::1"), 64});
    const struct {
        const char* name;
        QList<NetworkAdapter> adapters;
        bool canListen;
        bool blocks;
        QStringList log;
    } cases[] = {
        {"on the board's network",
         {Adapter("lo", {{"127.0.0.1", 8}}), Adapter("Wi-Fi (wlan0)", {{"192.168.4.2", 24}})},
         true,
         false,
         {QStringLiteral("事前確認: PCのアドレス 192.168.4.2/24 (Wi-Fi (wlan0))")}},
        {"second address of the same adapter counts once",
         {Adapter("Wi-Fi (wlan0)", {{"192.168.4.2", 24}, {"192.168.4.3", 24}})},
         true,
         false,
         {QStringLiteral("事前確認: PCのアドレス 192.168.4.2/24 (Wi-Fi (wlan0))")}},
        {"a second adapter in the same network",
         {Adapter("eth0", {{"192.168.4.77", 16}}), Adapter("Wi-Fi (wlan0)", {{"192.168.4.2", 24}})},
         true,
         false,
         {QStringLiteral("事前確認: PCのアドレス 192.168.4.77/16 (eth0)"),
          QStringLiteral("事前確認: 警告 Wi-Fi (wlan0) (192.168.4.2) もボードのネットワークにあります。")}},
        {"no port for the connection back",
         {Adapter("Wi-Fi (wlan0)", {{"192.168.4.2", 24}})},
         false,
         false,
         {QStringLiteral("事前確認: PCのアドレス 192.168.4.2/24 (Wi-Fi (wlan0))"),
          QStringLiteral("事前確認: 警告 192.168.4.2 で受信ポートを開けません: refused")}},
        {"an address just outside the prefix",
         {Adapter("Wi-Fi (wlan0)", {{"192.168.5.2", 24}}), Adapter("lo", {{"127.0.0.1", 8}})},
         true,
         true,
         {QStringLiteral("事前確認: ボード 192.168.4.1 のネットワークにPCのアドレスがありません。")}},
        {"the office network only",
         {Adapter("eth0", {{"10.0.0.5", 8}})},
         true,
         true,
         {QStringLiteral("事前確認: ボード 192.168.4.1 のネットワークにPCのアドレスがありません。")}},
        {"a list that could not be read",
         {},
         true,
         false,
         {QStringLiteral("事前確認: アダプター一覧を読めないため省略します。")}},
        {"no IPv4 address with a known prefix",
         {ipv6Only, Adapter("x", {{"192.168.4.2", -1}})},
         true,
         false,
         {QStringLiteral("事前確認: アダプター一覧を読めないため省略します。")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList probed;
        const PreflightResult result =
            RunNetworkPreflight(kBoard, c.adapters, [&](const QString& address, QString* error) {
                probed.append(address);
                *error = QStringLiteral("refused");
                return c.canListen;
            });
        EXPECT_EQ(result.blocksUpload(), c.blocks);
        EXPECT_EQ(PreflightLogLines(result, QStringLiteral("192.168.4.1")), c.log);
        // The probe runs exactly once, on the chosen PC address, and not at all when no address
        // lies in the board's network.
        EXPECT_EQ(probed.size(), result.inNetwork ? 1 : 0);
    }
}

#ifdef _WIN32
// Each 1 ms slice of a wait on the fake clock costs many real ones under wine.
constexpr qint64 kFakeSecondsRealBoundMs = 15000;
#else
// Upper limit on real time for one wait case; the fake clock lets five fake seconds pass well
// within it.
constexpr qint64 kFakeSecondsRealBoundMs = 3000;
#endif

// The board may report the PC before the PC has its address: the check looks
// again until the address comes or the wait is used up. Time runs on the
// fake tick clock, so seconds pass in a few real milliseconds.
TEST(NetworkPreflight, WaitsForAnAddressThatComesLateWithinTheWaitLeft) {
    const QList<NetworkAdapter> joined{Adapter("Wi-Fi (wlan0)", {{"192.168.4.2", 24}})};
    const QList<NetworkAdapter> fresh{Adapter("Wi-Fi (wlan0)", {{"169.254.10.20", 16}})};
    constexpr quint32 kNever = 0xFFFFFFFFu;
    const struct {
        const char* name;
        quint32 addressAfterMs;  // kNever: it never comes
        quint32 waitMs;
        bool stopAt2s;
        bool blocks;
        quint32 endsAfterMinMs;
        quint32 endsAfterMaxMs;
    } cases[] = {
        {"there at once", 0, 5000, false, false, 0, 100},
        {"comes after 1.5 s", 1500, 5000, false, false, 1500, 1500 + kPreflightRecheckMs + 100},
        {"never comes", kNever, 5000, false, true, 5000, 5000 + 100},
        {"comes too late", 6000, 5000, false, true, 5000, 5000 + 100},
        {"no wait left", 1500, 0, false, true, 0, 100},
        {"stopped meanwhile", kNever, 5000, true, true, 2000, 2000 + kPreflightRecheckMs + 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeTickClock clock(1000, 10);
        const quint32 start = clock.now();
        int lists = 0;
        QElapsedTimer real;
        real.start();
        const PreflightResult result = WaitForNetworkPreflight(
            kBoard,
            [&] {
                ++lists;
                // The list callback switches to the joined list once the fake elapsed time reaches
                // addressAfterMs, and kNever keeps it fresh for good.
                return clock.now() - start >= c.addressAfterMs ? joined : fresh;
            },
            c.waitMs, [&] { return c.stopAt2s && clock.now() - start >= 2000; },
            [](const QString&, QString*) { return true; });
        const quint32 took = clock.now() - start;
        EXPECT_EQ(result.blocksUpload(), c.blocks);
        EXPECT_EQ(result.pcAddress, c.blocks ? QString() : QStringLiteral("192.168.4.2"));
        EXPECT_GE(took, c.endsAfterMinMs);
        EXPECT_LE(took, c.endsAfterMaxMs);
        // When the address is late and time is left, the list must be read again during the wait,
        // more than twice in all, not only at the start and the end.
        if (c.waitMs > 0 && c.addressAfterMs > 0) {
            EXPECT_GT(lists, 2) << "looked again meanwhile";
        }
        EXPECT_LT(real.elapsed(), kFakeSecondsRealBoundMs);
    }
}

TEST(NetworkPreflight, TheListenProbeBindsARealPort) {
    QString error;
    EXPECT_TRUE(ProbeListen(QStringLiteral("127.0.0.1"), &error)) << error.toStdString();
    // TEST-NET-3: never an address of this machine.
    EXPECT_FALSE(ProbeListen(QStringLiteral("203.0.113.9"), &error));
    EXPECT_FALSE(error.isEmpty());
}
