/*
 * Drives BoardCommands through a real serial link on a pseudo-terminal, with a scripted fake board
 * on the other end that answers each request with a canned reply. Each test builds a Fixture, sets
 * the board's script, calls commands and then inspects three things: the exact request frames the
 * board received, what the out-parameters hold, and which lines went to the recording log at which
 * level. Replies of the right length fill the out-parameters. Replies that are too short, too
 * long, of another item or NACKed leave them alone and fail. Silence makes a command fail at its
 * time-out.
 */
#include <gtest/gtest.h>

#include <map>

#include "BoardCommands.h"
#include "FakeTickClock.h"
#include "LinkSetups.h"
#include "LinkTestPeers.h"
#include "MemoryLogPane.h"
#include "QtPrinters.h"
#include "RecordingMessageBoxes.h"

using namespace ifb;
using namespace ifb::test;

namespace {

// One captured log write. Equality compares the text and the always flag, so a line logged at the
// wrong level fails an expectation even when its text matches.
struct LogLine {
    QString text;
    bool always;
    bool operator==(const LogLine& o) const { return text == o.text && always == o.always; }
};
// Lets gtest print a LogLine in failure messages, with its level in front, so a mismatch shows
// both fields.
void PrintTo(const LogLine& l, std::ostream* os) {
    *os << (l.always ? "always " : "verbose ") << l.text.toStdString();
}

// Keeps every log write in arrival order, so tests can compare the whole sequence and its levels
// at once.
struct RecordingLog final : LogSink {
    void WriteLog(const QString& text, bool always) override { lines.push_back({text, always}); }
    std::vector<LogLine> lines;
};

// Shorthands for expected lines: verbose builds a line with always false, and always builds one
// with always true.
LogLine verbose(const QString& t) {
    return {t, false};
}
LogLine always(const QString& t) {
    return {t, true};
}

// The board answers each request by its data bytes (hex text of DATA).
using Answers = std::map<QByteArray, QByteArray>;

// Members are built in declaration order: the pty pair first, then the board on one end, the link
// on the pair's path, the poll timer on the link, and the commands on link and log. A member that
// names another only finds it built because it comes later, and destruction runs in reverse.
struct Fixture {
    RecordingMessageBoxes boxes;
    MemoryLogPane memo;
    PtyPair pty;
    PtyBoard board{pty};
    std::unique_ptr<TTComXDlg> link = std::make_unique<TTComXDlg>(SerialSetup(pty.path()), &memo);
    PollTimer poll{*link};
    RecordingLog log;
    BoardCommands commands{*link, log};

    // Answers requests by their data field; unknown requests get no answer.
    void answer(Answers answers) {
        // Builds the lookup key from the request. Byte 3 is read unsigned as the data length, and
        // that many bytes from offset 4 become upper-case spaced hex. A mode read, for example,
        // yields the key "00". An empty reply means the board says nothing.
        board.setScript([answers](const QByteArray& request) {
            const QByteArray data = request.mid(4, static_cast<quint8>(request[3])).toHex(' ').toUpper();
            const auto it = answers.find(data);
            return it == answers.end() ? QByteArray() : it->second;
        });
    }
    // Gives every request the same reply, whatever it asks.
    void answerAll(const QByteArray& reply) {
        board.setScript([reply](const QByteArray&) { return reply; });
    }
};

}  // namespace

// Golden frames pin the exact bytes of four commands. The loop then checks every command's data
// field through frameOf, with ID 0 and with 0x7F. Because the ID is set on the link's settings
// after the link was built, commands must read it at send time.
TEST(BoardCommands, RequestBytes) {
    // Golden frames with ID 0.
    {
        Fixture f;
        f.answerAll(ackOf(hex("00")));
        quint16 mode = 0;
        f.commands.GetIFBMode(500, mode);
        f.commands.ESP32_RestartCmd(500);
        f.commands.SetIFBMode(5, 500);
        f.commands.SetOtaMode(2, true);
        ASSERT_EQ(f.board.requests.size(), 4u);
        EXPECT_EQ(f.board.requests[0], hex("02 00 45 01 00 03 4B 0D"));
        EXPECT_EQ(f.board.requests[1], hex("02 00 45 01 0A 03 55 0D"));
        EXPECT_EQ(f.board.requests[2], hex("02 00 45 03 01 05 00 03 53 0D"));
        EXPECT_EQ(f.board.requests[3], hex("02 00 45 03 0B 02 01 03 5B 0D"));
    }
    // Every command, with ID 0 and with the configured ID.
    for (quint8 id : {quint8{0}, quint8{0x7F}}) {
        Fixture f;
        f.link->linkSettings().idNo = id;
        f.answerAll(ackOf(hex("00")));
        // These out-parameters only give the calls somewhere to write; their values are not
        // checked in this test.
        quint16 mode = 0, port = 0;
        quint32 address = 0;
        TCPIPPARAM param;
        WiFi_AP ap;
        QString text;
        f.commands.GetIFBMode(500, mode);
        f.commands.PollApConnection(port, address);
        f.commands.SetIFBMode(0x1234, 500);
        f.commands.ESP32_RestartCmd(500);
        f.commands.GetWiFiConfig(500, param);
        f.commands.GetTCPIPParam(500, param);
        f.commands.GetApInfo(ap, true);
        f.commands.GetTargetId();
        f.commands.SetOtaMode(2, false);
        f.commands.SetOtaMode(1, true);
        f.commands.GetRomVersion(text);
        f.commands.GetModelName(text);
        // Expected data fields in call order. SetIFBMode(0x1234) sends 01 34 12, the value low
        // byte first. PollApConnection sends the same 00 as the mode read. SetOtaMode appends a 01
        // only when its flag is true, so (2, false) gives 0B 02 and (1, true) gives 0B 01 01.
        const char* data[] = {"00",    "00", "01 34 12", "0A",       "03 02", "03 03", "03 04",
                              "03 71", "05", "0B 02",    "0B 01 01", "90",    "93"};
        ASSERT_EQ(f.board.requests.size(), std::size(data)) << int(id);
        for (size_t i = 0; i < std::size(data); ++i) {
            EXPECT_EQ(f.board.requests[i], frameOf(0x45, hex(data[i]), id)) << data[i] << " id " << int(id);
        }
    }
}

TEST(BoardCommands, ModeReadAndSet) {
    Fixture f;
    quint16 mode = 0;
    // The mode is the little-endian word after the first data byte: 05 00 gives 5 and 0C 81 gives
    // 0x810C. Bytes beyond it are ignored.
    f.answerAll(ackOf(hex("00 05 00 01 00 00 00 00 00 00 00")));
    EXPECT_TRUE(f.commands.GetIFBMode(1000, mode));
    EXPECT_EQ(mode, 5);
    f.answerAll(ackOf(hex("00 0C 81")));
    EXPECT_TRUE(f.commands.GetIFBMode(1000, mode));
    EXPECT_EQ(mode, 0x810C);
    // Too short to hold the mode: fails instead of reading what the last reply left.
    f.answerAll(ackOf(hex("00 07")));
    mode = 42;
    EXPECT_FALSE(f.commands.GetIFBMode(1000, mode));
    EXPECT_EQ(mode, 42);

    // Set and restart succeed on any acknowledgement. The later NACKed mode read also leaves mode
    // at 42, as the short reply did.
    f.answerAll(ackOf(hex("01")));
    EXPECT_TRUE(f.commands.SetIFBMode(0, 1000));
    EXPECT_TRUE(f.commands.ESP32_RestartCmd(1000));
    f.answerAll(nackOf(hex("44")));
    EXPECT_FALSE(f.commands.SetIFBMode(0, 300)) << "a NACK runs the wait to its time-out";
    EXPECT_FALSE(f.commands.GetIFBMode(300, mode));
    EXPECT_EQ(mode, 42);
    // Neither these successes nor these failures write to the log or show a message box.
    EXPECT_TRUE(f.log.lines.empty());
    EXPECT_TRUE(f.boxes.shown.empty());
}

// The port is the little-endian word at data offsets 5 and 6: 98 0C gives 3224. The address is the
// next four bytes, read little-endian (0x0104A8C0) and logged low byte first as 192.168.4.1. Data
// of 10 or 11 bytes passes, 9 or 12 fails, and a zero at offset 3 fails.
TEST(BoardCommands, ApConnectionPoll) {
    struct Case {
        const char* data;
        bool ok;
        quint16 port;
        quint32 address;
        const char* dotted;
    } cases[] = {
        {"00 05 00 01 00 98 0C C0 A8 04 01", true, 3224, 0x0104A8C0, "192.168.4.1"},
        {"00 05 00 01 98 0C C0 A8 04 01", true, 0xC00C, 0x030104A8,
         "168.4.1.3"},                                               // LEN 10: the last octet is the ETX
        {"00 05 00 00 00 98 0C C0 A8 04 01", false, 0, 0, nullptr},  // nobody joined
        {"00 05 00 01 00 98 0C C0 A8", false, 0, 0, nullptr},
        {"00 05 00 01 00 98 0C C0 A8 04 01 00", false, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.answerAll(ackOf(hex(c.data)));
        // Sentinel values, so a failed poll can be seen to leave both out-parameters untouched and
        // to log nothing.
        quint16 port = 7;
        quint32 address = 9;
        EXPECT_EQ(f.commands.PollApConnection(port, address), c.ok) << c.data;
        if (c.ok) {
            EXPECT_EQ(port, c.port) << c.data;
            EXPECT_EQ(address, c.address) << c.data;
            EXPECT_EQ(f.log.lines,
                      (std::vector<LogLine>{
                          verbose(QStringLiteral("OTA Port        : %1").arg(c.port)),
                          verbose(QStringLiteral("OTA IP Address  : ") + QLatin1String(c.dotted))}));
        } else {
            EXPECT_EQ(port, 7);
            EXPECT_EQ(address, 9u);
            EXPECT_TRUE(f.log.lines.empty());
        }
    }
}

// The address is the four bytes after the item code and a flag, read little-endian. The port
// follows (20 1C is 7200), and the bytes after it become the SSID. The password field is never
// written by this reply. The bool argument picks the log level: true logs always, false logs
// verbose.
TEST(BoardCommands, AccessPointInfo) {
    Fixture f;
    WiFi_AP ap;
    ap.password = QStringLiteral("MobirePxUn");
    f.answerAll(ackOf(hex("03 71 01 04 A8 C0 20 1C 49 46 42 2D 41 50")));
    EXPECT_TRUE(f.commands.GetApInfo(ap, true));
    EXPECT_EQ(ap.ipAddress, 0xC0A80401u);
    EXPECT_EQ(ap.port, 7200);
    EXPECT_EQ(ap.ssid, QStringLiteral("IFB-AP"));
    EXPECT_EQ(ap.password, QStringLiteral("MobirePxUn"));
    EXPECT_EQ(f.log.lines, (std::vector<LogLine>{always(QStringLiteral("IP  : 192.168.4.1")),
                                                 always(QStringLiteral("Port: 7200")),
                                                 always(QStringLiteral("AP  : IFB-AP"))}));

    // A different item code, data too short for address and port, and a NACK each fail with one
    // verbose NG line and keep the earlier SSID and port.
    struct Bad {
        QByteArray reply;
    } bad[] = {{ackOf(hex("03 72 01 04 A8 C0 20 1C 49"))},  // other item
               {ackOf(hex("03 71 01 04 A8"))},              // too short for address and port
               {nackOf(hex("41"))}};
    for (const Bad& b : bad) {
        f.log.lines.clear();
        f.answerAll(b.reply);
        EXPECT_FALSE(f.commands.GetApInfo(ap, false));
        EXPECT_EQ(f.log.lines, std::vector<LogLine>{verbose(QStringLiteral("NG"))});
        EXPECT_EQ(ap.ssid, QStringLiteral("IFB-AP"));
        EXPECT_EQ(ap.port, 7200);
    }
    f.log.lines.clear();
    f.answerAll(ackOf(hex("03 71 01 00 00 0A 00 00")));  // no SSID
    EXPECT_TRUE(f.commands.GetApInfo(ap, false));
    EXPECT_EQ(f.log.lines,
              (std::vector<LogLine>{verbose(QStringLiteral("IP  : 10.0.0.1")),
                                    verbose(QStringLiteral("Port: 0")), verbose(QStringLiteral("AP  : "))}));
}

// GetWiFiConfig asks for item 03 02 and then 03 03, and fills ssid and password from the bytes
// after the two item bytes. Each byte becomes one character, so E9 gives U+00E9. Each text read is
// also logged verbose.
TEST(BoardCommands, WiFiConfigAndNetworkBlock) {
    Fixture f;
    TCPIPPARAM p;
    f.answer({{"03 02", ackOf(hex("03 02 53 53 49 44"))}, {"03 03", ackOf(hex("03 03 70 E9"))}});
    EXPECT_TRUE(f.commands.GetWiFiConfig(1000, p));
    EXPECT_EQ(p.ssid, QStringLiteral("SSID"));
    EXPECT_EQ(p.password, QStringLiteral("p\u00E9"));
    EXPECT_EQ(f.log.lines,
              (std::vector<LogLine>{verbose(QStringLiteral("SSID")), verbose(QStringLiteral("p\u00E9"))}));

    // LEN 1 gives the empty text; a failed SSID read still asks for the password.
    f.answer({{"03 02", ackOf(hex("03"))}, {"03 03", ackOf(hex("03 03 6B"))}});
    EXPECT_TRUE(f.commands.GetWiFiConfig(1000, p));
    EXPECT_EQ(p.ssid, QString());
    EXPECT_EQ(p.password, QStringLiteral("k"));
    // An unanswered SSID request leaves the old SSID in place, and the password is still fetched
    // and returned.
    p.ssid = QStringLiteral("kept");
    f.answer({{"03 03", ackOf(hex("03 03 6D"))}});
    EXPECT_TRUE(f.commands.GetWiFiConfig(300, p));
    EXPECT_EQ(p.ssid, QStringLiteral("kept"));
    EXPECT_EQ(p.password, QStringLiteral("m"));
    f.answer({{"03 02", ackOf(hex("03 02 41"))}});
    EXPECT_FALSE(f.commands.GetWiFiConfig(300, p)) << "the result is the password's";
    EXPECT_EQ(p.ssid, QStringLiteral("A"));
    EXPECT_EQ(p.password, QStringLiteral("m"));

    // Network block: flags, mask, port, address, four carried values.
    f.log.lines.clear();
    // The block is 27 bytes after the item code: one flag byte, then the mask, port, address, a
    // 16-bit value and three 32-bit values, all little-endian. So 88 13 gives port 5000 and 39 30
    // gives 12345. The SSID from the earlier read is untouched.
    f.answerAll(
        ackOf(hex("03 04 60 00 FF FF FF 88 13 0A 00 A8 C0 39 30 01 02 03 04 11 12 13 14 21 22 23 24")));
    EXPECT_TRUE(f.commands.GetTCPIPParam(1000, p));
    EXPECT_EQ(p.flags, 0x60);
    EXPECT_EQ(p.netMask, 0xFFFFFF00u);
    EXPECT_EQ(p.tcpPort, 5000);
    EXPECT_EQ(p.ipAddress, 0xC0A8000Au);
    EXPECT_EQ(p.value1, 12345);
    EXPECT_EQ(p.value2, 0x04030201u);
    EXPECT_EQ(p.value3, 0x14131211u);
    EXPECT_EQ(p.value4, 0x24232221u);
    EXPECT_EQ(p.ssid, QStringLiteral("A"));
    EXPECT_EQ(f.log.lines, std::vector<LogLine>{verbose(QStringLiteral("OK"))});

    // LEN 26: acknowledged, nothing changes.
    f.log.lines.clear();
    // The result follows the acknowledgement, not the length; a block one byte short shows only as
    // the NG line.
    f.answerAll(ackOf(hex("03 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")));
    EXPECT_TRUE(f.commands.GetTCPIPParam(1000, p));
    EXPECT_EQ(p.tcpPort, 5000);
    EXPECT_EQ(p.value4, 0x24232221u);
    EXPECT_EQ(f.log.lines, std::vector<LogLine>{verbose(QStringLiteral("NG"))});

    f.log.lines.clear();
    // An empty reply is silence, so the 300 ms wait runs out, the call fails, and NG is still
    // logged.
    f.answerAll(QByteArray());
    EXPECT_FALSE(f.commands.GetTCPIPParam(300, p));
    EXPECT_EQ(f.log.lines, std::vector<LogLine>{verbose(QStringLiteral("NG"))});
}

// The ID is the little-endian word after the item byte and four more bytes: 34 12 gives 1234 and
// AB 00 gives 00AB, printed as four upper-case hex digits. A short reply, a long reply or another
// item code fails without any log line.
TEST(BoardCommands, TargetIdRomVersionModelNameAndOtaMode) {
    Fixture f;
    f.answerAll(ackOf(hex("05 00 00 00 00 34 12")));
    EXPECT_TRUE(f.commands.GetTargetId());
    EXPECT_EQ(f.log.lines, (std::vector<LogLine>{verbose(QStringLiteral("ターゲットID情報")),
                                                 always(QStringLiteral("ID : 1234"))}));
    f.log.lines.clear();
    f.answerAll(ackOf(hex("05 00 00 00 00 AB 00")));
    EXPECT_TRUE(f.commands.GetTargetId());
    EXPECT_EQ(f.log.lines.back(), always(QStringLiteral("ID : 00AB")));
    for (const char* bad : {"05 00 00 00 00 34", "06 00 00 00 00 34 12", "05 00 00 00 00 34 12 00"}) {
        f.log.lines.clear();
        f.answerAll(ackOf(hex(bad)));
        EXPECT_FALSE(f.commands.GetTargetId()) << bad;
        EXPECT_TRUE(f.log.lines.empty()) << bad;
    }

    // ROM and model reads log only their heading. The text after the item byte becomes the result,
    // and an item byte alone gives the empty text. On failure the ROM text is left empty but the
    // model name keeps its old value.
    const LogLine romLine = verbose(QStringLiteral("I/FボードのＲＯＭのバージョン情報"));
    const LogLine modelLine = verbose(QStringLiteral("機種名（ModelName）の取得"));
    QString rom = QStringLiteral("old");
    f.log.lines.clear();
    f.answerAll(ackOf(QByteArray("\x90") + "1022IFB00"));
    EXPECT_TRUE(f.commands.GetRomVersion(rom));
    EXPECT_EQ(rom, QStringLiteral("1022IFB00"));
    EXPECT_EQ(f.log.lines, std::vector<LogLine>{romLine});
    f.answerAll(ackOf(hex("90")));
    EXPECT_TRUE(f.commands.GetRomVersion(rom));
    EXPECT_EQ(rom, QString());
    rom = QStringLiteral("old");
    f.answerAll(nackOf(hex("41")));
    EXPECT_FALSE(f.commands.GetRomVersion(rom));
    EXPECT_EQ(rom, QString()) << "emptied before sending";

    QString model = QStringLiteral("PL-RZ41");
    f.log.lines.clear();
    f.answerAll(ackOf(QByteArray("\x93") + "PL-RZ42"));
    EXPECT_TRUE(f.commands.GetModelName(model));
    EXPECT_EQ(model, QStringLiteral("PL-RZ42"));
    EXPECT_EQ(f.log.lines, std::vector<LogLine>{modelLine});
    f.answerAll(nackOf(hex("41")));
    EXPECT_FALSE(f.commands.GetModelName(model));
    EXPECT_EQ(model, QStringLiteral("PL-RZ42")) << "kept on failure";

    f.log.lines.clear();
    // SetOtaMode logs OK only when acknowledged; a NACK logs nothing and shows no box.
    f.answerAll(ackOf(hex("0B")));
    EXPECT_TRUE(f.commands.SetOtaMode(2, true));
    EXPECT_EQ(f.log.lines, std::vector<LogLine>{verbose(QStringLiteral("OK"))});
    f.log.lines.clear();
    f.answerAll(nackOf(hex("44")));
    EXPECT_FALSE(f.commands.SetOtaMode(2, true));
    EXPECT_TRUE(f.log.lines.empty());
    EXPECT_TRUE(f.boxes.shown.empty());
}

// No script is set, so the board never answers. Each of the six requests still goes out and each
// call fails after its wait. Only the ROM read clears its text first.
TEST(BoardCommands, UnansweredWaitAckCommandsFailAtTheirTimeOut) {
    Fixture f;
    FakeTickClock clock(0, 100);
    QString rom = QStringLiteral("x"), model = QStringLiteral("y");
    WiFi_AP ap;
    quint16 port = 0;
    quint32 address = 0;
    EXPECT_FALSE(f.commands.GetRomVersion(rom));
    EXPECT_FALSE(f.commands.GetModelName(model));
    EXPECT_FALSE(f.commands.GetApInfo(ap, true));
    EXPECT_FALSE(f.commands.PollApConnection(port, address));
    EXPECT_FALSE(f.commands.GetTargetId());
    EXPECT_FALSE(f.commands.SetOtaMode(2, true));
    EXPECT_EQ(rom, QString());
    EXPECT_EQ(model, QStringLiteral("y"));
    EXPECT_EQ(f.board.requests.size(), 6u);
}

// With tracing on, each frame's hex goes where its command writes. Mode and restart frames go to
// the log verbose. The AP frame is logged always, as GetApInfo was called with true, and its reply
// is not an AP item, hence NG. ROM and model frames go to the link's memo pane, and the model
// heading reaches both the log and the memo.
TEST(BoardCommands, FrameTracesGoWhereTheirCommandWrites) {
    Fixture f;
    f.link->setTrace(true);
    f.answerAll(ackOf(hex("00 05 00")));
    quint16 mode = 0;
    f.commands.GetIFBMode(1000, mode);
    f.commands.ESP32_RestartCmd(1000);
    WiFi_AP ap;
    f.commands.GetApInfo(ap, true);
    QString text;
    f.commands.GetRomVersion(text);
    f.commands.GetModelName(text);
    const QString modeHex = QStringLiteral("02 00 45 01 00 03 4B 0D ");
    const QString restartHex = QStringLiteral("02 00 45 01 0A 03 55 0D ");
    const QString apHex = HexForm(frameOf(0x45, hex("03 71")));
    const QString romHex = HexForm(frameOf(0x45, hex("90")));
    const QString modelHex = HexForm(frameOf(0x45, hex("93")));
    const QString modelLine = QStringLiteral("機種名（ModelName）の取得");
    EXPECT_EQ(f.log.lines,
              (std::vector<LogLine>{verbose(modeHex), verbose(QStringLiteral("RESTART_CMD: ")),
                                    verbose(restartHex), always(apHex), always(QStringLiteral("NG")),
                                    verbose(QStringLiteral("I/FボードのＲＯＭのバージョン情報")),
                                    verbose(modelLine)}));
    EXPECT_EQ(f.memo.lines, (QStringList{romHex, modelLine, modelHex}));

    // Without fTrace no frame is traced anywhere.
    f.link->setTrace(false);
    f.log.lines.clear();
    f.memo.lines.clear();
    // The model heading still reaches the log with tracing off; only the frames and the memo copy
    // of the heading disappear.
    f.commands.GetIFBMode(1000, mode);
    f.commands.GetModelName(text);
    EXPECT_EQ(f.log.lines, (std::vector<LogLine>{verbose(modelLine)}));
    EXPECT_TRUE(f.memo.lines.isEmpty());
}

// The link starts on a path that cannot be opened. SetOtaMode calls the reopen callback, which
// moves the link onto the pty and starts a poll timer for it, and then sends. The second call
// finds the link open and does not call the callback again.
TEST(BoardCommands, SetOtaModeReopensAClosedLinkFirst) {
    RecordingMessageBoxes boxes;
    PtyPair pty;
    PtyBoard board(pty, [](const QByteArray&) { return ackOf(hex("0B")); });
    TTComXDlg link(SerialSetup(QStringLiteral("/dev/ifb-unplugged")), nullptr);
    ASSERT_FALSE(link.IsLinkOpen());
    std::unique_ptr<PollTimer> poll;
    RecordingLog log;
    int reopened = 0;
    BoardCommands commands(link, log, [&] {
        ++reopened;
        link.ReopenOnPort(pty.path());
        poll = std::make_unique<PollTimer>(link);
    });
    EXPECT_TRUE(commands.SetOtaMode(2, true));
    EXPECT_EQ(reopened, 1);
    ASSERT_EQ(board.requests.size(), 1u);
    EXPECT_EQ(board.requests[0], hex("02 00 45 03 0B 02 01 03 5B 0D"));
    EXPECT_TRUE(commands.SetOtaMode(2, true));
    EXPECT_EQ(reopened, 1) << "an open link is used as it is";
}
