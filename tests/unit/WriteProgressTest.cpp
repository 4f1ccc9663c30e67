// What the update makes of the upload tool's output, and the network check
// before the tool runs.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "FakeTickClock.h"
#include "NetworkPreflight.h"
#include "QtPrinters.h"
#include "ToolOutputReader.h"

using namespace ifb;

namespace {

// espota.py's output for an image of `chunks` 1024-byte chunks, dot style.
QString EspotaPyDots(int chunks) {
    return QStringLiteral(
               "Sending invitation to 192.168.4.1 \nAuthenticating...OK\nWaiting for device...\n"
               "Uploading") +
           QString(chunks, QLatin1Char('.')) + QStringLiteral("\nWaiting for result...\nResult: OK\n");
}

// The same in -r style frames, every percent from 0 to 100.
QString EspotaPyFrames() {
    QString text = QStringLiteral("Sending invitation to 192.168.4.1 \nUploading");
    for (int p = 0; p < 100; ++p)
        text += QStringLiteral("\rUploading: [%1] %2% ").arg(QString(p / 2, '=')).arg(p);
    return text + QStringLiteral(
                      "\rUploading: [==================================================] 100% Done...\r\n");
}

// Cuts text into pieces of n characters (the last may be shorter).
QStringList Pieces(const QString& text, int n) {
    QStringList pieces;
    for (qsizetype at = 0; at < text.size(); at += n) pieces.append(text.mid(at, n));
    return pieces;
}

struct Seen {
    QList<UpdateStage> stages;
    int hundreds = 0;  // reads after which the figure first stood at 100 %
    bool backwards = false;
    int highest = 0;
};

Seen FeedAll(ToolOutputReader& reader, const QStringList& pieces) {
    Seen seen;
    int last = 0;
    for (const QString& piece : pieces) {
        seen.stages += reader.feed(piece);
        const int p = reader.percent();
        if (p < last) seen.backwards = true;
        if (p == 100 && last != 100) ++seen.hundreds;
        seen.highest = qMax(seen.highest, p);
        EXPECT_LE(reader.bytesSent(), reader.totalBytes());
        last = p;
    }
    return seen;
}

const QList<UpdateStage> kAllToolStages{UpdateStage::Invitation, UpdateStage::Authentication,
                                        UpdateStage::Transfer};

}  // namespace

TEST(ToolOutputReader, ProgressReachesTheFileSizeOnceWhateverTheChunking) {
    const qint64 size = 1600000;  // 1563 chunks, the last one short
    const int chunks = 1563;
    const struct {
        const char* name;
        qint64 total;
        QStringList pieces;
        QList<UpdateStage> stages;
        qint64 sent;
        int percent;
        int hundreds;
    } cases[] = {
        {"a dot per read", size, Pieces(EspotaPyDots(chunks), 1), kAllToolStages, size, 100, 1},
        {"thousands of dots in one read", size, {EspotaPyDots(chunks)}, kAllToolStages, size, 100, 1},
        {"reads of 7 characters", size, Pieces(EspotaPyDots(chunks), 7), kAllToolStages, size, 100, 1},
        {"frames split mid-number",
         size,
         Pieces(EspotaPyFrames(), 3),
         {UpdateStage::Invitation, UpdateStage::Transfer},
         size,
         100,
         1},
        {"frames in one read",
         size,
         {EspotaPyFrames()},
         {UpdateStage::Invitation, UpdateStage::Transfer},
         size,
         100,
         1},
        {"size not a multiple of 1024", 1500, Pieces(EspotaPyDots(2), 5), kAllToolStages, 1500, 100, 1},
        {"exactly one chunk", 1024, {EspotaPyDots(1)}, kAllToolStages, 1024, 100, 1},
        {"an empty file", 0, {EspotaPyDots(0)}, kAllToolStages, 0, 0, 0},
        {"dots of the result wait are not chunks", 8192, {EspotaPyDots(4)}, kAllToolStages, 4096, 50, 0},
        {"more dots than the file has", 2048, {EspotaPyDots(9)}, kAllToolStages, 2048, 100, 1},
        {"a frame going back",
         1000,
         {QStringLiteral("Uploading\rUploading: [] 60% "), QStringLiteral("\rUploading: [] 40% ")},
         {UpdateStage::Transfer},
         600,
         60,
         0},
        {"a second try counts again",
         4096,
         {QStringLiteral("Uploading..\n[WARNING]: broken off; inviting again (try 2 of 2)\nUploading...."),
          QStringLiteral("\nResult: OK\n")},
         {UpdateStage::Transfer},
         4096,
         100,
         1},
        {"another language", size, {QStringLiteral("アップロード中....完了\n")}, {}, 0, 0, 0},
        {"another encoding",
         size,
         {QString::fromLatin1("\xe9\xe8 Upl\xf6"
                              "ading....")},
         {},
         0,
         0,
         0},
        {"nothing at all", size, {}, {}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolOutputReader reader(c.total);
        const Seen seen = FeedAll(reader, c.pieces);
        EXPECT_EQ(seen.stages, c.stages);
        EXPECT_EQ(reader.bytesSent(), c.sent);
        EXPECT_EQ(reader.percent(), c.percent);
        EXPECT_EQ(seen.hundreds, c.hundreds);
        EXPECT_FALSE(seen.backwards);
        EXPECT_FALSE(reader.failure().has_value());
    }
}

TEST(ToolOutputReader, NamesTheFailureTheOutputReports) {
    const struct {
        const char* name;
        QString output;
        NgCode code;
    } cases[] = {
        {"no answer to the invitation",
         QStringLiteral(
             "Sending invitation to 192.168.4.1 ..........\n22:10:01 [ERROR]: No response from the ESP\n"),
         NgCode::U01},
        {"password refused", QStringLiteral("Authenticating...FAIL\n[ERROR]: Authentication Failed\n"),
         NgCode::U02},
        {"login unanswered",
         QStringLiteral("Authenticating...FAIL\n[ERROR]: No Answer to our Authentication\n"), NgCode::U02},
        {"no connection back",
         QStringLiteral("Authenticating...OK\nWaiting for device...\n[ERROR]: No response from device\n"),
         NgCode::U03},
        {"silence during the transfer", QStringLiteral("Uploading.....\n[ERROR]: No response from device\n"),
         NgCode::U04},
        {"silence after the transfer",
         QStringLiteral(
             "Uploading..\nWaiting for result...\n[ERROR]: No response from device after upload completion\n"),
         NgCode::U04},
        {"broken off",
         QStringLiteral("Uploading....\n[ERROR]: Error Uploading: [Errno 104] Connection reset\n"),
         NgCode::U04},
        {"the shell found no tool", QStringLiteral("sh: 1: /opt/tools/espota.py: not found\n"), NgCode::U05},
        {"cmd.exe found no tool",
         QStringLiteral("'espota.exe' is not recognized as an internal or external command,\n"), NgCode::U05},
        // A Japanese Windows, and wine in Japanese (code page 932 decoded).
        {"Japanese cmd.exe found no tool",
         QStringLiteral("'espota.exe' は、内部コマンドまたは外部コマンド、\n"
                        "操作可能なプログラムまたはバッチ ファイルとして認識されていません。\n"),
         NgCode::U05},
        {"wine's Japanese cmd.exe found no tool",
         QStringLiteral(
             "\"Z:\\t\\espota.exe\" を内部または外部コマンド、バッチ スクリプトとして認識できません。\n"),
         NgCode::U05},
        {"first failure wins",
         QStringLiteral("[ERROR]: No response from the ESP\n[ERROR]: Error Uploading: x\n"), NgCode::U01},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole, and a character per read: a marker split across reads is still found.
        for (const QStringList& pieces : {QStringList{c.output}, Pieces(c.output, 1)}) {
            ToolOutputReader reader(4096);
            FeedAll(reader, pieces);
            EXPECT_EQ(reader.failure(), c.code);
        }
    }
}

// A tool that floods its output without line ends: the reader keeps only the
// end of an endless line, but a marker anywhere in it is still found, however
// the reads cut the flood.
TEST(ToolOutputReader, FindsAMarkerInsideALineThatNeverEnds) {
    const QString flood(3000, QLatin1Char('x'));
    for (const qsizetype before : {0, 1000, 3000, 4090, 9000}) {
        const QString output = QString(before, QLatin1Char('x')) +
                               QStringLiteral("[ERROR]: Error Uploading: broken pipe") + flood + flood;
        for (const int read : {1, 100, 2049, 8192}) {
            SCOPED_TRACE(testing::Message() << before << " bytes before, reads of " << read);
            ToolOutputReader reader(4096);
            FeedAll(reader, Pieces(output, read));
            EXPECT_EQ(reader.failure(), NgCode::U04);
        }
    }
}

namespace {

NetworkAdapter Adapter(const char* name, std::initializer_list<std::pair<const char*, int>> ipv4) {
    NetworkAdapter adapter;
    adapter.friendlyName = QString::fromUtf8(name);
    for (const auto& [text, prefix] : ipv4)
        adapter.addresses.append({AddressFamily::IPv4, QString::fromUtf8(text), prefix});
    return adapter;
}

constexpr quint32 kBoard = 0xC0A80401;  // 192.168.4.1

}  // namespace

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
        EXPECT_EQ(probed.size(), result.inNetwork ? 1 : 0);
    }
}

#ifdef _WIN32
// Each 1 ms slice of a wait on the fake clock costs many real ones under wine.
constexpr qint64 kFakeSecondsRealBoundMs = 15000;
#else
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
                return clock.now() - start >= c.addressAfterMs ? joined : fresh;
            },
            c.waitMs, [&] { return c.stopAt2s && clock.now() - start >= 2000; },
            [](const QString&, QString*) { return true; });
        const quint32 took = clock.now() - start;
        EXPECT_EQ(result.blocksUpload(), c.blocks);
        EXPECT_EQ(result.pcAddress, c.blocks ? QString() : QStringLiteral("192.168.4.2"));
        EXPECT_GE(took, c.endsAfterMinMs);
        EXPECT_LE(took, c.endsAfterMaxMs);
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
