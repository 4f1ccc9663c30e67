// ifb-sim driven over its pty (and TCP) the way the updater drives the board:
// every reply byte for byte, restart and OTA-mode behaviour, and each fault knob.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>
#include <functional>

#include "PtyPort.h"
#include "QtPrinters.h"
#include "SimProcess.h"
#include "TestFrames.h"

using namespace ifb::test;

namespace {

// Builds the positive reply frame, type 0x30, whose DATA is the given hex bytes. frameOf supplies
// the framing shown in the literal frames further down.
QByteArray Ack(const char* data) {
    return frameOf(0x30, hex(data));
}
// Same as Ack, but the text follows the hex head as its raw bytes. This is how string items such
// as the SSID, ROM version and model name come back, and no NUL or extra length byte is appended.
QByteArray AckText(const char* head, const char* text) {
    return frameOf(0x30, hex(head) + QByteArray(text));
}

// One row of the command table: a label for the failure trace, the DATA sent in an 'E' request,
// and the complete reply frame expected back. Comparing whole frames also checks the ID, length
// and sum, not just the DATA.
struct Exchange {
    const char* what;
    QByteArray request;  // DATA of the 'E' frame
    QByteArray reply;    // whole expected frame
};

// Starts one ifb-sim per test and talks to it through the pty it reports. port is declared after
// sim, so it is destroyed first.
class SimOnPty : public ::testing::Test {
  protected:
    // sim.where() is the path the simulator reports. It is streamed into the failure message so a
    // path that cannot be opened is visible.
    void startSim(const QStringList& arguments) {
        ASSERT_TRUE(sim.startAsGiven(arguments));
        ASSERT_TRUE(port.open(sim.where())) << sim.where().toStdString();
    }
    SimProcess sim;
    PtyPort port;
};

TEST_F(SimOnPty, AnswersEveryCommandWithItsExactLayout) {
    // --never-join keeps the joined byte of every GetIFBMode reply in this table at 0. The OTA
    // host given here is the C0 A8 04 01 in those replies.
    startSim({"--ota-host", "192.168.4.1", "--ssid", "NET1", "--password", "pass1", "--ap-ssid", "IFB-AP",
              "--never-join"});
    // Order matters. SetIFBMode 5 must come before the GetIFBMode that expects 05 00, and the
    // restart command goes last because the simulator does not answer while it restarts. Two-byte
    // values are low byte first: mode 5 is 05 00 and port 5000 (0x1388) is 88 13. The mode is two
    // bytes, so 01 05 alone is one byte short and draws NACK 41.
    const Exchange exchanges[] = {
        // mode 3, not joined, OTA port 3232 (A0 0C), OTA address in dotted order
        {"GetIFBMode", hex("00"), Ack("00 03 00 00 00 A0 0C C0 A8 04 01")},
        {"SetIFBMode 5", hex("01 05 00"), Ack("01 05 00")},
        {"GetIFBMode after set", hex("00"), Ack("00 05 00 00 00 A0 0C C0 A8 04 01")},
        {"GetWiFiConfig SSID", hex("03 02"), AckText("03 02", "NET1")},
        {"GetWiFiConfig password", hex("03 03"), AckText("03 03", "pass1")},
        // flags, mask 255.255.255.0, TCP port 5000, 192.168.0.20, then the four carried values
        {"GetTCPIPParam", hex("03 04"),
         Ack("03 04 20 00 FF FF FF 88 13 14 00 A8 C0 89 13 0A 00 A8 C0 00 00 00 00 00 00 00 00")},
        // address 192.168.4.1 as a number with the first octet on top: 01 04 A8 C0
        {"GetApInfo", hex("03 71"), AckText("03 71 01 04 A8 C0 A0 0C", "IFB-AP")},
        {"GetTargetId", hex("05"), Ack("05 00 00 00 00 34 12")},
        {"GetRomVersion", hex("90"), AckText("90", "1021IFB00")},
        {"GetModelName", hex("93"), AckText("93", "PL-RZ41-IFB")},
        {"SetOtaMode", hex("0B 02 01"), Ack("0B 02 01")},
        {"unknown sub-command", hex("77"), frameOf(0x31, hex("44"))},
        {"unknown item", hex("03 55"), frameOf(0x31, hex("44"))},
        {"SetIFBMode without its value", hex("01 05"), frameOf(0x31, hex("41"))},
        {"ESP32_RestartCmd", hex("0A"), Ack("0A")},
    };
    // SCOPED_TRACE labels any failure with the row name. ASSERT stops at the first missing reply,
    // since a board that has gone silent would make every later row time out too.
    for (const Exchange& e : exchanges) {
        SCOPED_TRACE(e.what);
        const auto reply = port.request(e.request);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(hexOf(*reply), hexOf(e.reply));
    }
    // The worked example of the frame format: read mode, ID 0.
    const auto first = sim.events(QStringLiteral("rx")).first();
    // Layout: start 02, ID 00, type 45 ('E'), length 01, DATA 00, end 03, sum, then 0D. The sum 4B
    // is the low byte of 02+00+45+01+00+03.
    EXPECT_EQ(first.value("hex").toString(), QStringLiteral("02 00 45 01 00 03 4B 0D"));
    EXPECT_EQ(first.value("cmd").toString(), QStringLiteral("GetIFBMode"));
    // The simulator logs each frame it receives as an rx event with the command name it
    // recognised. mid(1, 9) skips the GetIFBMode already checked and covers the nine valid
    // requests that precede the unknown and malformed ones.
    QStringList names;
    for (const auto& event : sim.events(QStringLiteral("rx"))) names << event.value("cmd").toString();
    EXPECT_EQ(names.mid(1, 9).join(' '),
              QStringLiteral("SetIFBMode GetIFBMode GetWiFiConfig GetWiFiConfig "
                             "GetTCPIPParam GetApInfo GetTargetId GetRomVersion GetModelName"));
}

TEST_F(SimOnPty, RepliesCarryTheRequestIdAndOtherBoardsAnswerWithTheirOwnValues) {
    // --mode 258 is 0x0102, so the GetIFBMode reply carries 02 01. --target-id BEEF comes back low
    // byte first as EF BE.
    startSim({"--model", "PL-RZ42-IFB", "--rom", "0999XYZ", "--target-id", "BEEF", "--mode", "258"});
    // write and nextFrame are used instead of request so the test picks request ID 7 and can check
    // the reply echoes the same 7.
    ASSERT_TRUE(port.write(frameOf(0x45, hex("05"), 7)));
    const auto reply = port.nextFrame(1000);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(hexOf(*reply), hexOf(frameOf(0x30, hex("05 00 00 00 00 EF BE"), 7)));
    EXPECT_EQ(hexOf(*port.request(hex("93"))), hexOf(AckText("93", "PL-RZ42-IFB")));
    EXPECT_EQ(hexOf(*port.request(hex("90"))), hexOf(AckText("90", "0999XYZ")));
    // mid(4, 3) skips start, ID, type and length, leaving the sub-command byte and the two mode
    // bytes.
    EXPECT_EQ(hexOf(port.request(hex("00"))->mid(4, 3)), QStringLiteral("00 02 01"));
}

TEST_F(SimOnPty, RestartGoesQuietAndKeepsTheMode) {
    // With --restart-ms 400, a 200 ms request sent right after the restart command gets no reply.
    // The ready event marks the end of the restart.
    startSim({"--restart-ms", "400"});
    // Mode 2 (02 00) is set first so the check after the restart can tell a kept mode from the
    // default 3.
    ASSERT_TRUE(port.request(hex("01 02 00")).has_value());
    ASSERT_TRUE(port.request(hex("0A")).has_value());
    EXPECT_FALSE(port.request(hex("00"), 200).has_value()) << "answered while restarting";
    ASSERT_TRUE(sim.waitForEvent(QStringLiteral("ready"), 2000).has_value());
    const auto mode = port.request(hex("00"));
    ASSERT_TRUE(mode.has_value());
    EXPECT_EQ(hexOf(mode->mid(4, 3)), QStringLiteral("00 02 00"));
    // Four rx events are expected. They are SetIFBMode, the restart, the GetIFBMode dropped during
    // the restart (index 2, tagged ignored=restart), and the GetIFBMode answered after ready.
    const auto ignored = sim.events(QStringLiteral("rx"));
    ASSERT_EQ(ignored.size(), 4);
    EXPECT_EQ(ignored[2].value("ignored").toString(), QStringLiteral("restart"));
    EXPECT_EQ(sim.events(QStringLiteral("mode_change")).first().value("to").toInt(), 2);
}

TEST_F(SimOnPty, OtaModeJoinsAfterTheDelayAndARestartEndsIt) {
    // The OTA receiver is given a port from FreeUdpPort so the test can probe it later with its
    // own bind.
    const quint16 otaPort = FreeUdpPort();
    startSim({"--ap-join-ms", "300", "--ota-port", QString::number(otaPort)});
    // In OTA mode with --ap-join-ms 300, the joined flag stays 0 until the join event. That flag
    // is byte 7 of the reply frame, DATA byte 3.
    ASSERT_TRUE(port.request(hex("0B 02 01")).has_value());
    const auto before = port.request(hex("00"));
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(static_cast<quint8>((*before)[7]), 0) << "joined at once";
    ASSERT_TRUE(sim.waitForEvent(QStringLiteral("join"), 2000).has_value());
    const auto after = port.request(hex("00"));
    ASSERT_TRUE(after.has_value());
    // The expected DATA after the join is sub-command 00, mode 03 00, joined 01, then the OTA port
    // low byte first, then 127.0.0.1. For example, port 3232 is written as A0 0C.
    QByteArray expected = hex("00 03 00 01 00");
    expected.append(static_cast<char>(otaPort & 0xFF))
        .append(static_cast<char>(otaPort >> 8))
        .append(hex("7F 00 00 01"));
    EXPECT_EQ(hexOf(*after), hexOf(frameOf(0x30, expected)));
    EXPECT_TRUE(sim.events(QStringLiteral("join")).first().value("listening").toBool());

    // A bind from the test only succeeds when nothing else holds the port. So a failed bind shows
    // the simulator's receiver is up, and a successful bind after the restart shows the restart
    // stopped it.
    QUdpSocket probe;
    EXPECT_FALSE(probe.bind(QHostAddress::LocalHost, otaPort)) << "the OTA receiver is not listening";
    ASSERT_TRUE(port.request(hex("0A")).has_value());
    ASSERT_TRUE(sim.waitForEvent(QStringLiteral("ready"), 2000).has_value());
    // After ready the joined byte is 0 again: the restart ends OTA mode.
    EXPECT_EQ(static_cast<quint8>((*port.request(hex("00")))[7]), 0);
    EXPECT_TRUE(probe.bind(QHostAddress::LocalHost, otaPort))
        << "OTA receiver still running after the restart";
}

TEST_F(SimOnPty, GarbageOnTheLineDoesNotStopTheBoard) {
    startSim({});
    // Sends 600 bytes from a generator seeded with 7, so every run sends the same garbage. These
    // are followed by a frame head whose length byte promises 255 DATA bytes that never arrive.
    QByteArray garbage;
    QRandomGenerator random(7);
    for (int i = 0; i < 600; ++i) garbage.append(static_cast<char>(random.bounded(256)));
    garbage.append(hex("02 00 45 FF 00"));  // a frame that claims 255 data bytes and stops
    ASSERT_TRUE(port.write(garbage));
    // Drains whatever the simulator sent in response to the garbage, so those bytes are not taken
    // as the reply to the request below.
    port.readFor(400);  // whatever it said to that (NACKs for broken frames)
    const auto reply = port.request(hex("90"));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(hexOf(*reply), hexOf(AckText("90", "1021IFB00")));
    // Checks that the process itself is still running after the garbage, not only that a reply
    // arrived.
    EXPECT_EQ(sim.process().state(), QProcess::Running);
}

// ---- fault knobs ----

struct FaultCase {
    // One knob case. The name becomes the test name, the arguments go to ifb-sim as given (a
    // literal LINK is replaced by a temporary path), and check runs against the started simulator
    // and its open port.
    const char* name;
    QStringList arguments;
    std::function<void(SimProcess&, PtyPort&)> check;
};

// Lets gtest print a case by its name in failure messages instead of dumping the struct's bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class SimFault : public ::testing::TestWithParam<FaultCase> {};

// The default ROM version reply: the normal answer the cases below compare against once their
// fault has passed.
const QByteArray kRomReply = AckText("90", "1021IFB00");

const FaultCase kFaultCases[] = {
    {"silent",
     {"--silent"},
     [](SimProcess& sim, PtyPort& port) {
         // The request is still received and logged, but tagged ignored=silent instead of being
         // answered.
         EXPECT_FALSE(port.request(hex("90"), 300).has_value());
         EXPECT_EQ(sim.events("rx").first().value("ignored").toString(), QStringLiteral("silent"));
     }},
    {"ignore-first",
     {"--ignore-first", "2"},
     [](SimProcess&, PtyPort& port) {
         // ignore-first 2 drops exactly the first two requests. The third, with the default
         // timeout, is answered.
         EXPECT_FALSE(port.request(hex("90"), 250).has_value());
         EXPECT_FALSE(port.request(hex("90"), 250).has_value());
         EXPECT_EQ(hexOf(*port.request(hex("90"))), hexOf(kRomReply));
     }},
    {"nack-first with reason",
     {"--nack-first", "2:0x42"},
     [](SimProcess&, PtyPort& port) {
         // Any command gets the NACK while the count lasts: type 31 with DATA 42, and sum
         // 02+31+01+42+03 = 79.
         EXPECT_EQ(hexOf(*port.request(hex("90"))), QStringLiteral("02 00 31 01 42 03 79 0D"));
         EXPECT_EQ(hexOf(*port.request(hex("00"))), QStringLiteral("02 00 31 01 42 03 79 0D"));
         EXPECT_EQ(hexOf(*port.request(hex("90"))), hexOf(kRomReply));
     }},
    {"nack-first default reason",
     {"--nack-first", "1"},
     [](SimProcess&, PtyPort& port) {
         // Without a reason after the count, the NACK DATA is 00, giving sum 02+31+01+00+03 = 37.
         EXPECT_EQ(hexOf(*port.request(hex("90"))), QStringLiteral("02 00 31 01 00 03 37 0D"));
     }},
    {"bad-sum-first",
     {"--bad-sum-first", "1"},
     [](SimProcess&, PtyPort& port) {
         // The port drops the reply with the bad sum, so the request times out and rejectedFrames
         // counts one.
         EXPECT_FALSE(port.request(hex("90"), 300).has_value());
         EXPECT_EQ(port.rejectedFrames(), 1);
         // The raw bytes must equal the normal reply with only the sum byte raised by one. The sum
         // is second from the end, just before the closing 0D.
         QByteArray wrong = kRomReply;
         wrong[wrong.size() - 2] = static_cast<char>(wrong[wrong.size() - 2] + 1);
         EXPECT_EQ(hexOf(port.rawBytes()), hexOf(wrong));
         EXPECT_EQ(hexOf(*port.request(hex("90"))), hexOf(kRomReply));
     }},
    {"noise",
     {"--noise"},
     [](SimProcess&, PtyPort& port) {
         // With --noise the reply still parses. But more bytes arrive than the frame holds, and
         // the raw stream does not start with the 02 start byte, so the noise comes before the
         // frame.
         EXPECT_EQ(hexOf(*port.request(hex("90"))), hexOf(kRomReply));
         EXPECT_GT(port.rawBytes().size(), kRomReply.size());
         EXPECT_FALSE(port.rawBytes().startsWith('\x02'));
     }},
    {"split",
     {"--split"},
     [](SimProcess&, PtyPort& port) {
         // write and readFor are used instead of request so the number of separate reads can be
         // counted.
         ASSERT_TRUE(port.write(frameOf(0x45, hex("90"))));
         int reads = 0;
         const QByteArray bytes = port.readFor(400, &reads);
         EXPECT_EQ(hexOf(bytes), hexOf(kRomReply));
         // Reads at least half the frame length means each read delivered no more than two bytes
         // on average.
         EXPECT_GE(reads, kRomReply.size() / 2) << "arrived in " << reads << " reads";
     }},
    {"reply-delay-ms",
     {"--reply-delay-ms", "300"},
     [](SimProcess&, PtyPort& port) {
         QElapsedTimer clock;
         clock.start();
         EXPECT_TRUE(port.request(hex("90"), 2000).has_value());
         // The 280 ms bound, rather than 300, leaves room for timer granularity between the
         // simulator's delay and this clock.
         EXPECT_GE(clock.elapsed(), 280);
     }},
    {"hangup-after",
     {"--hangup-after", "2", "--link", "LINK"},
     [](SimProcess& sim, PtyPort& port) {
         // The test body replaces LINK with a path in a temporary directory, and the port is
         // opened through that link. After two answered requests the simulator hangs up.
         EXPECT_TRUE(port.request(hex("90")).has_value());
         EXPECT_TRUE(port.request(hex("90")).has_value());
         // Gives the hangup time to reach the port before hungUp is checked.
         port.readFor(500);
         EXPECT_TRUE(port.hungUp());
         // Hanging up here is a normal exit: code 0 and exactly one hangup event.
         EXPECT_TRUE(sim.process().waitForFinished(3000));
         EXPECT_EQ(sim.process().exitCode(), 0);
         EXPECT_EQ(sim.events("hangup").size(), 1);
     }},
    {"chatter",
     {"--chatter"},
     [](SimProcess&, PtyPort& port) {
         QByteArray kinds;
         for (int i = 0; i < 4; ++i) {
             EXPECT_EQ(hexOf(*port.request(hex("90"))), hexOf(kRomReply));
             const auto notice = port.nextFrame(500);
             ASSERT_TRUE(notice.has_value());
             // Each reply is followed by one unsolicited frame. For an 'E' frame its first DATA
             // byte is kept, otherwise its type byte, so the four notices spell their kinds in
             // order.
             kinds.append(notice->at(2) == 'E' ? notice->at(4) : notice->at(2));
         }
         EXPECT_EQ(kinds, QByteArray("MblI"));
     }},
    {"never-join",
     {"--never-join", "--ap-join-ms", "0"},
     [](SimProcess& sim, PtyPort& port) {
         // --ap-join-ms 0 would join at once. So after 300 ms, a 0 joined byte and no join event
         // show that --never-join wins.
         ASSERT_TRUE(port.request(hex("0B 02 01")).has_value());
         QThread::msleep(300);
         EXPECT_EQ(static_cast<quint8>(port.request(hex("00"))->at(7)), 0);
         EXPECT_TRUE(sim.events("join").isEmpty());
     }},
};

TEST_P(SimFault, DoesWhatItSays) {
    // Each case gets its own simulator and temporary directory. When the arguments name the link,
    // the port opens through it, and the link must be gone once the check, including any hangup,
    // has finished.
    const FaultCase& c = GetParam();
    SimProcess sim;
    QTemporaryDir dir;
    QStringList arguments = c.arguments;
    const QString link = dir.filePath(QStringLiteral("ttyIFB"));
    // Only the LINK placeholder is rewritten, so cases without --link are unaffected.
    arguments.replaceInStrings(QStringLiteral("LINK"), link);
    ASSERT_TRUE(sim.startAsGiven(arguments));
    PtyPort port;
    ASSERT_TRUE(port.open(arguments.contains(link) ? link : sim.where()));
    c.check(sim, port);
    if (arguments.contains(link)) {
        EXPECT_FALSE(QFileInfo::exists(link)) << "link left behind";
    }
}

INSTANTIATE_TEST_SUITE_P(Knobs, SimFault, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& testInfo) {
                             // gtest test names allow only letters, digits and underscores, so
                             // every other character becomes '_'. For example, "nack-first with
                             // reason" becomes nack_first_with_reason.
                             std::string name = testInfo.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// ---- TCP transports ----

TEST(SimOverTcp, ServesFramesAsListenerAndAsClient) {
    {
        SimProcess sim;
        // --tcp-listen 0 lets the system choose the port, and where() then reports it as
        // host:port.
        ASSERT_TRUE(sim.startAsGiven({"--tcp-listen", "0"}));
        const QStringList where = sim.where().split(':');
        ASSERT_EQ(where.size(), 2);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, where[1].toUShort());
        ASSERT_TRUE(socket.waitForConnected(3000));
        // Ten bytes of junk go ahead of the frame on the same connection. The received bytes must
        // equal the ROM reply exactly, so nothing may come before it.
        socket.write(QByteArray("\x55\xAA garbage", 10) + frameOf(0x45, hex("90")));
        // TCP may deliver the reply in pieces, so reads are gathered until a frame's worth of
        // bytes has arrived or a 2 s wait passes with nothing.
        QByteArray got;
        while (got.size() < kRomReply.size() && socket.waitForReadyRead(2000)) got += socket.readAll();
        EXPECT_EQ(hexOf(got), hexOf(kRomReply));
    }
    {
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        SimProcess sim;
        ASSERT_TRUE(
            sim.startAsGiven({"--tcp-connect", QStringLiteral("127.0.0.1:%1").arg(server.serverPort())}));
        ASSERT_TRUE(server.waitForNewConnection(3000));
        QTcpSocket* socket = server.nextPendingConnection();
        socket->write(frameOf(0x45, hex("93")));
        QByteArray got;
        const QByteArray expected = AckText("93", "PL-RZ41-IFB");
        while (got.size() < expected.size() && socket->waitForReadyRead(2000)) got += socket->readAll();
        EXPECT_EQ(hexOf(got), hexOf(expected));
    }
}

TEST(SimCommandLine, RejectsBadOptionsWithExitCode2) {
    // One bad command line per entry. Among them are a non-numeric mode, two transports at once,
    // and a NACK reason of 300, which does not fit its one byte.
    const QStringList cases[] = {{"--bogus"},
                                 {"--mode", "x"},
                                 {"--target-id", "12345"},
                                 {"--ota-auth", "sha1"},
                                 {"--pty", "--tcp-listen", "1"},
                                 {"--nack-first", "1:300"},
                                 {"--ota-host", "host"},
                                 {"--ota-close-after", "0"},
                                 {"--ota-close-after", "100:x"},
                                 {"--ota-flash-kBps", "-1"}};
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        // RunTool runs ifb-sim to completion within 5 s. Each entry must exit with code 2 and
        // print an ifb-sim: prefix on stderr.
        const ToolRun run = RunTool(QStringLiteral("ifb-sim"), arguments, 5000);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("ifb-sim: "))) << run.err.toStdString();
    }
}

}  // namespace
