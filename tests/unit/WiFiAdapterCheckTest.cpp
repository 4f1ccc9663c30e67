/*
 * Tests how the Wi-Fi check reads adapter lists, and how adapter lists are built. A table of
 * hand-made adapter lists is run through CheckWiFiAdapter with a recording sink, which checks both
 * the answer and the exact log lines. A Linux-only test builds a fake device tree in a temporary
 * directory to check AdapterFriendlyName. Two tests use the real system list, and one of them also
 * feeds it to RunNetworkPreflight.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QHostAddress>
#include <QTemporaryDir>
#include <vector>

#include "LogSink.h"
#include "NetworkAdapters.h"
#include "NetworkPreflight.h"
#include "QtPrinters.h"
#include "WiFiAdapterCheck.h"

namespace ifb {
namespace {

// Collects each line the check logs, and fails the test if any line is written without the always
// flag.
struct RecordingLogSink final : LogSink {
    void WriteLog(const QString& text, bool always) override {
        lines.append(text);
        EXPECT_TRUE(always) << text.toStdString();
    }
    QStringList lines;
};

AdapterAddress V4(const char* text) {
    return {AddressFamily::IPv4, QString::fromLatin1(text)};
}
AdapterAddress V6(const char* text) {
    return {AddressFamily::IPv6, QString::fromLatin1(text)};
}

TEST(WiFiAdapterCheck, LastBoardOrLinkLocalAddressOnAWiFiAdapterDecides) {
    struct Case {
        const char* name;
        QList<NetworkAdapter> adapters;
        bool answer;
        QStringList logged;
    };
    const std::vector<Case> cases = {
        {"no adapters", {}, false, {}},
        {"wireless adapter not named Wi-Fi",
         {{"Wireless Network Connection", {V4("192.168.0.10")}}},
         false,
         {}},
        {"name test is case-sensitive",
         {{"wi-fi", {V4("192.168.0.10")}}, {"WI-FI", {V4("192.168.0.10")}}},
         false,
         {}},
        {"board network", {{"Wi-Fi", {V4("192.168.0.10")}}}, true, {}},
        {"link-local only", {{"Wi-Fi", {V4("169.254.7.1")}}}, false, {"IPv4:169.254.7.1"}},
        {"link-local after board address",
         {{"Wi-Fi", {V4("192.168.0.10"), V4("169.254.7.1")}}},
         false,
         {"IPv4:169.254.7.1"}},
        {"board address after link-local",
         {{"Wi-Fi", {V4("169.254.7.1"), V4("192.168.0.10")}}},
         true,
         {"IPv4:169.254.7.1"}},
        {"other network leaves answer", {{"Wi-Fi", {V4("10.1.2.3")}}}, false, {}},
        {"other network after board address", {{"Wi-Fi", {V4("192.168.0.10"), V4("10.1.2.3")}}}, true, {}},
        {"IPv6 skipped",
         {{"Wi-Fi", {V6("fe80::1"), V6("::ffff:192.168.0.10"), V6("::ffff:169.254.7.1")}}},
         false,
         {}},
        {"other adapters skipped",
         {{"Ethernet", {V4("192.168.0.5"), V4("169.254.1.1")}}, {"Wi-Fi 2", {V4("10.0.0.2")}}},
         false,
         {}},
        {"second adapter overturns to false",
         {{"Wi-Fi (wlan0)", {V4("192.168.0.10")}}, {"Wi-Fi (wlan1)", {V4("169.254.9.9")}}},
         false,
         {"IPv4:169.254.9.9"}},
        {"second adapter overturns to true",
         {{"Wi-Fi (wlan0)", {V4("169.254.9.9")}},
          {"Ethernet", {V4("169.254.3.3")}},
          {"Wi-Fi (wlan1)", {V4("192.168.0.77")}}},
         true,
         {"IPv4:169.254.9.9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingLogSink log;
        // A fresh sink per case keeps one case's log lines out of the next case's expectation.
        EXPECT_EQ(CheckWiFiAdapter(c.adapters, log), c.answer);
        EXPECT_EQ(log.lines, c.logged);
    }
}

// Directories holding a wireless or phy80211 entry mark a wireless interface and get the "Wi-Fi
// (name)" form; a plain directory, or one that is absent, leaves the name as given.
TEST(NetworkAdapters, WirelessInterfacesAreCalledWiFi) {
#ifndef Q_OS_LINUX
    GTEST_SKIP() << "Linux naming only";
#endif
    QTemporaryDir sys;
    ASSERT_TRUE(sys.isValid());
    QDir root(sys.path());
    ASSERT_TRUE(root.mkpath("wlan0/wireless"));
    ASSERT_TRUE(root.mkpath("wlp2s0/phy80211"));
    ASSERT_TRUE(root.mkpath("eth0"));
    EXPECT_EQ(AdapterFriendlyName("wlan0", "wlan0", sys.path()), "Wi-Fi (wlan0)");
    EXPECT_EQ(AdapterFriendlyName("wlp2s0", "wlp2s0", sys.path()), "Wi-Fi (wlp2s0)");
    EXPECT_EQ(AdapterFriendlyName("eth0", "eth0", sys.path()), "eth0");
    EXPECT_EQ(AdapterFriendlyName("missing", "missing", sys.path()), "missing");
}

TEST(NetworkAdapters, SystemListCarriesLoopbackAsDottedIpv4) {
    bool found = false;
    for (const NetworkAdapter& a : ListNetworkAdapters())
        for (const AdapterAddress& addr : a.addresses)
            if (addr.family == AddressFamily::IPv4 && addr.text == "127.0.0.1") found = true;
    EXPECT_TRUE(found);
}

// The system's own list (GetAdaptersAddresses on Windows, also under wine)
// carries prefix lengths, and the pre-flight finds the loopback network in it.
TEST(NetworkAdapters, SystemListFeedsThePreflightWithPrefixLengths) {
    const QList<NetworkAdapter> adapters = ListNetworkAdapters();
    ASSERT_FALSE(adapters.isEmpty());
    int v4 = 0;
    for (const NetworkAdapter& a : adapters) {
        EXPECT_FALSE(a.friendlyName.isEmpty());
        for (const AdapterAddress& addr : a.addresses) {
            if (addr.family != AddressFamily::IPv4) continue;
            ++v4;
            EXPECT_FALSE(QHostAddress(addr.text).isNull()) << addr.text.toStdString();
            // Every IPv4 address must carry a prefix length from 1 to 32, and the loopback must
            // carry 8.
            EXPECT_GE(addr.prefixLength, 1) << addr.text.toStdString();
            EXPECT_LE(addr.prefixLength, 32) << addr.text.toStdString();
            if (addr.text == "127.0.0.1") {
                EXPECT_EQ(addr.prefixLength, 8) << a.friendlyName.toStdString();
            }
        }
    }
    EXPECT_GE(v4, 1);

    const PreflightResult r = RunNetworkPreflight(0x7F000005u, adapters);  // board 127.0.0.5
    EXPECT_TRUE(r.checked);
    EXPECT_TRUE(r.inNetwork);
    EXPECT_EQ(r.pcAddress, "127.0.0.1");
    EXPECT_EQ(r.prefixLength, 8);
    EXPECT_FALSE(r.adapterName.isEmpty());
    EXPECT_TRUE(r.canListen) << r.listenError.toStdString();
    EXPECT_FALSE(r.blocksUpload());
}

}  // namespace
}  // namespace ifb
