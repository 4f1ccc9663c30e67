// espota against ifb-sim over loopback: logins, failures, what the board says on
// its serial link afterwards; and the board's OTA receiver against a hand-driven PC.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>

#include "ImageWriter.h"
#include "OtaAuth.h"
#include "PtyPort.h"
#include "QtPrinters.h"
#include "SimProcess.h"
#include "TestFrames.h"

using namespace ifb::test;

namespace {

// The password the simulated board accepts in its default MD5 mode and in its pbkdf2 modes; the
// cases that pass "WRONG" instead are expected to fail authentication.
const QString kPassword = QStringLiteral("QN5KDL4072");
// The frame the board sends on its serial link after an upload it judged OK; tests compare it in
// hex so a mismatch prints readably.
const QByteArray kNoticeOk = hex("02 00 44 02 4F 4B 03 E5 0D");
// The frame the board sends on its serial link when an upload ends badly or its result is forced
// to "br"; it is kept as raw bytes and compared in hex.
const QByteArray kNoticeBr = hex("02 00 44 02 42 52 03 DF 0D");

// A test's name from its case's: letters and digits, the rest '_'.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& testInfo) {
    // Parameterised test names may hold only letters, digits and '_', so every other character
    // becomes '_': "pbkdf2 with stored md5, -m" turns into "pbkdf2_with_stored_md5___m". Two case
    // names that differ only in such characters would map to the same test name.
    std::string name = testInfo.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

// Shared fixture for tests that run the real espota against the simulated board. startBoard must
// run before espota() or romAfterRestart(), because it starts the simulator, opens the serial link
// and sets otaPort. Tests that skip startBoard start the simulator and set otaPort themselves.
class EspotaAgainstSim : public ::testing::Test {
  protected:
    // An image file; size default keeps each upload short.
    QString writeImage(const QString& name, QByteArray bytes = {}) {
        // An empty argument, whether defaulted or passed on purpose, is replaced by a valid
        // 200000-byte image.
        if (bytes.isEmpty()) bytes = image(200000);
        const QString path = dir.filePath(name);
        QFile file(path);
        // EXPECT rather than ASSERT because the helper returns a value; on failure the test goes
        // on with a path to a missing or empty file.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The QFile destructor closes the file when it goes out of scope, so the bytes are on disk
        // before the caller hands the path to espota.
        file.write(bytes);
        return path;
    }
    static QByteArray image(qint64 size) {
        // The error text is not inspected; a test that needs a valid image finds out through the
        // board's verdict.
        QString error;
        return ifb::espimage::MakeFirmwareImage(QStringLiteral("1022IFB00"), size, &error);
    }
    // The board already in OTA mode with the PC joined.
    void startBoard(QStringList extra = {}) {
        // A fresh UDP port for the board's OTA receiver, stored so that espota() aims its
        // invitation at the same port.
        otaPort = FreeUdpPort();
        // The board starts in OTA mode, and a join delay of 0 has the PC on its network at once.
        // Case arguments are appended after these, so a case can add an auth mode or a fault.
        ASSERT_TRUE(sim.startAsGiven(
            QStringList{"--ota-at-start", "--ap-join-ms", "0", "--ota-port", QString::number(otaPort)} +
            extra));
        ASSERT_TRUE(port.open(sim.where()));
        // Waiting for the "join" event with "listening" set ensures the receiver is bound before
        // espota sends its first invitation; otherwise a try could be lost.
        const auto join = sim.waitForEvent(QStringLiteral("join"), 3000);
        ASSERT_TRUE(join.has_value());
        ASSERT_TRUE(join->value("listening").toBool());
    }
    // Targets the loopback board at otaPort. The extra arguments come after "-f file", so a case
    // can add a password, flags or a timeout.
    ToolRun espota(const QString& file, QStringList extra = {}) {
        return RunTool(QStringLiteral("espota"),
                       QStringList{"-i", "127.0.0.1", "-p", QString::number(otaPort), "-f", file} + extra);
    }
    // Restart the board and read its ROM version once it is back.
    QString romAfterRestart() {
        // The "ready" events seen so far are counted first, so the wait below is met only by a
        // ready event that the restart produces, not by the one from start-up.
        const int readyBefore = static_cast<int>(sim.events(QStringLiteral("ready")).size());
        EXPECT_TRUE(port.request(hex("0A")).has_value());
        sim.waitForEvent(QStringLiteral("ready"), 3000, [&](const QJsonObject&) {
            return sim.events(QStringLiteral("ready")).size() > readyBefore;
        });
        // The version text lies between the first five and the last three bytes of the reply
        // frame. With no reply the result is "<no reply>", so the comparison fails with a clear
        // value instead of an empty one.
        const auto rom = port.request(hex("90"));
        return rom ? QString::fromLatin1(rom->mid(5, rom->size() - 8)) : QStringLiteral("<no reply>");
    }

    QTemporaryDir dir;
    SimProcess sim;
    PtyPort port;
    quint16 otaPort = 0;
};

struct LoginCase {
    const char* name;
    QStringList simArguments;
    QStringList espotaArguments;
    int exitCode;
    const char* stderrText;
    // Counts the "login" events in the simulator's log. A retry with the MD5 password produces a
    // second one.
    int logins;  // login events the board logged
};

// Lets gtest print a case by its name rather than as raw struct bytes when a check fails.
void PrintTo(const LoginCase& c, std::ostream* os) {
    *os << c.name;
}

class EspotaLogin : public EspotaAgainstSim, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(EspotaLogin, LogsInOrFailsAsTheBoardAnswers) {
    const LoginCase& c = GetParam();
    startBoard(c.simArguments);
    // Each case uploads the default 200000-byte image, so only the login decides the outcome.
    const ToolRun run = espota(writeImage(QStringLiteral("fw.bin")), c.espotaArguments);
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String(c.stderrText))) << run.err.toStdString();
    // The test relies on espota writing nothing to stdout; all of its text, progress included, is
    // read from stderr.
    EXPECT_TRUE(run.out.isEmpty()) << "espota writes to stderr only";
    EXPECT_EQ(sim.events(QStringLiteral("login")).size(), c.logins);
    if (c.exitCode == 0) {
        // The single space before the newline means no invitation dot went by, so the first
        // invitation was answered.
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("Sending invitation to 127.0.0.1 \n")))
            << run.err.toStdString();
        EXPECT_FALSE(run.err.contains(QStringLiteral("ERROR")));
        EXPECT_EQ(sim.events(QStringLiteral("verdict")).first().value("result").toString(),
                  QStringLiteral("OK"));
        // On success the board's OK notice must arrive on the serial link within 2 s of espota
        // exiting.
        EXPECT_EQ(hexOf(*port.nextFrame(2000)), hexOf(kNoticeOk));
    } else {
        EXPECT_TRUE(run.err.contains(QStringLiteral("[ERROR]: Authentication Failed\n")))
            << run.err.toStdString();
        // A failed login never leads to a data connection, so the board logs no "connect" event.
        EXPECT_TRUE(sim.events(QStringLiteral("connect")).isEmpty());
    }
}

// The "retried" case counts two logins: the SHA256 try fails against a stored MD5 password, and
// espota invites again with the MD5 password. With "-m" it goes straight to the second form, so
// there is one login. A wrong pbkdf2 password also goes through the retry before it fails, which
// gives two logins.
const LoginCase kLoginCases[] = {
    {"md5", {}, {"-a", kPassword}, 0, "Authenticating (MD5 protocol)...OK\n", 1},
    {"pbkdf2", {"--ota-auth", "pbkdf2"}, {"--auth=" + kPassword}, 0, "Authenticating...OK\n", 1},
    {"pbkdf2 with stored md5, retried",
     {"--ota-auth", "pbkdf2-md5"},
     {"-a", kPassword},
     0,
     "Authenticating...Retrying with MD5 password...Sending invitation to 127.0.0.1 \n"
     "Authenticating (SHA256 protocol with MD5 password)...OK\n",
     2},
    {"pbkdf2 with stored md5, -m",
     {"--ota-auth", "pbkdf2-md5"},
     {"-m", "-a", kPassword},
     0,
     "Authenticating (SHA256 protocol with MD5 password)...OK\n",
     1},
    {"no password", {"--ota-auth", "none"}, {}, 0, "Uploading", 0},
    {"md5 wrong password", {}, {"-a", "WRONG"}, 1, "Authenticating (MD5 protocol)...FAIL\n", 1},
    {"pbkdf2 wrong password", {"--ota-auth", "pbkdf2"}, {"-a", "WRONG"}, 1, "Retrying with MD5 password", 2},
};

INSTANTIATE_TEST_SUITE_P(Logins, EspotaLogin, ::testing::ValuesIn(kLoginCases), CaseName<LoginCase>);

// The join is driven the way the updater drives it, over the serial link, instead of through
// --ota-at-start. The 200 ms join delay makes the polling loop below really wait.
TEST_F(EspotaAgainstSim, WholeUpdateOverTheSerialLinkAndWiFi) {
    otaPort = FreeUdpPort();
    ASSERT_TRUE(sim.startAsGiven({"--ap-join-ms", "200", "--ota-port", QString::number(otaPort)}));
    ASSERT_TRUE(port.open(sim.where()));
    ASSERT_TRUE(port.request(hex("0B 02 01")).has_value());
    QElapsedTimer clock;
    clock.start();
    bool joined = false;
    while (!joined && clock.elapsed() < 3000) {
        const auto mode = port.request(hex("00"));
        // A reply is taken as joined when its byte 7 is 1. A missing reply counts as not joined,
        // and the loop stops after 3 s.
        joined = mode && mode->at(7) == 1;
        if (!joined) QThread::msleep(50);  // the updater polls every 500 ms
    }
    ASSERT_TRUE(joined);

    // A full-size image, so the whole upload path is exercised and not just a short one.
    const ToolRun run = espota(
        writeImage(QStringLiteral("UOf.bin"), image(ifb::espimage::kDefaultFirmwareSize)), {"-a", kPassword});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Progress is one dot per 1024-byte chunk, rounded up, so 1563 dots means the default size
    // falls between 1562 KiB + 1 byte and 1563 KiB.
    EXPECT_TRUE(run.err.endsWith(QStringLiteral("Uploading") + QString(1563, QLatin1Char('.'))))
        << run.err.right(80).toStdString();
    EXPECT_EQ(hexOf(*port.nextFrame(2000)), hexOf(kNoticeOk));
    // The running version stays at "1021IFB00" until the board restarts, even though the upload
    // was accepted.
    EXPECT_EQ(hexOf(*port.request(hex("90"))), hexOf(frameOf(0x30, hex("90") + "1021IFB00")))
        << "the new firmware runs only after a restart";
    // After the restart the board reports the version written into the image by image().
    EXPECT_EQ(romAfterRestart(), QStringLiteral("1022IFB00"));
}

struct RejectCase {
    const char* name;
    QStringList simArguments;
    std::function<void(QByteArray&)> damage;
    int exitCode;
    // A pointer to an empty string turns the stderr check off for that case.
    const char* stderrText;  // empty: none expected
    QByteArray notice;       // empty: none
    const char* romAfterRestart;
};

void PrintTo(const RejectCase& c, std::ostream* os) {
    *os << c.name;
}

class EspotaOutcome : public EspotaAgainstSim, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(EspotaOutcome, TheBoardsVerdictReachesEspotaAndTheSerialLink) {
    const RejectCase& c = GetParam();
    startBoard(c.simArguments);
    QByteArray bytes = image(200000);
    // The damage is applied before the file is written, so espota reads the image as damaged and
    // its MD5 in the invitation matches the damaged bytes.
    if (c.damage) c.damage(bytes);
    const ToolRun run = espota(writeImage(QStringLiteral("fw.bin"), bytes), {"-a", kPassword});
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
    if (*c.stderrText) {
        EXPECT_TRUE(run.err.contains(QLatin1String(c.stderrText))) << run.err.toStdString();
    }
    // When no notice is expected, 500 ms is enough to show that none comes; an expected notice
    // gets the usual 2 s.
    const auto notice = port.nextFrame(c.notice.isEmpty() ? 500 : 2000);
    if (c.notice.isEmpty())
        EXPECT_FALSE(notice.has_value());
    else
        EXPECT_EQ(notice ? hexOf(*notice) : QString(), hexOf(c.notice));
    // A rejected or "br" upload leaves the old version running after a restart, while "no notice"
    // still installs the new one.
    EXPECT_EQ(romAfterRestart(), QLatin1String(c.romAfterRestart));
}

// Zeroing byte 0 spoils the image's first byte, which the board reports as 'Wrong Magic Byte'.
// Flipping one bit at offset 5000 leaves the start intact but makes activation fail. "forced BR"
// ends espota with 0, yet the serial notice and the version show that nothing was installed.
const RejectCase kRejectCases[] = {
    {"flash write error",
     {"--ota-corrupt"},
     {},
     1,
     "[WARNING]: Unexpected response from device: 'MD5 Check Failed'\n",
     kNoticeBr,
     "1021IFB00"},
    {"not an app image",
     {},
     [](QByteArray& b) { b[0] = 0x00; },
     1,
     "'Wrong Magic Byte'",
     kNoticeBr,
     "1021IFB00"},
    {"broken image",
     {},
     [](QByteArray& b) { b[5000] = static_cast<char>(b[5000] ^ 1); },
     1,
     "'Could Not Activate The Firmware'",
     kNoticeBr,
     "1021IFB00"},
    {"forced BR", {"--ota-result", "br"}, {}, 0, "", kNoticeBr, "1021IFB00"},
    {"no notice", {"--ota-result", "none"}, {}, 0, "", {}, "1022IFB00"},
};

INSTANTIATE_TEST_SUITE_P(Verdicts, EspotaOutcome, ::testing::ValuesIn(kRejectCases), CaseName<RejectCase>);

TEST_F(EspotaAgainstSim, NoBoardMeansTenTriesAndNoResponse) {
    startBoard({"--silent"});
    // The board from startBoard stays up for its serial link, but otaPort is replaced by a port
    // with no receiver, so every invitation goes unanswered.
    otaPort = FreeUdpPort();  // nobody listens there
    QElapsedTimer clock;
    clock.start();
    // With a 0.15 s timeout, ten tries take about 1.5 s; the lower bound of 1400 ms below leaves
    // room for timer slack.
    const ToolRun run = espota(writeImage(QStringLiteral("fw.bin")), {"-t", "0.15"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.startsWith(QStringLiteral("Sending invitation to 127.0.0.1 ..........\n")))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.endsWith(QStringLiteral(" [ERROR]: No response from the ESP\n")))
        << run.err.toStdString();
    EXPECT_GE(clock.elapsed(), 1400);
}

TEST_F(EspotaAgainstSim, BindsTheGivenHostPortAndReportsABusyOne) {
    startBoard({"--ota-auth", "none"});
    // Listening on port 0 and closing again yields a TCP port that was free a moment ago, for
    // espota to bind with -I/-P.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 hostPort = probe.serverPort();
    probe.close();
    const ToolRun ok =
        espota(writeImage(QStringLiteral("fw.bin")), {"-I", "127.0.0.1", "-P", QString::number(hostPort)});
    ASSERT_EQ(ok.exitCode, 0) << ok.err.toStdString();
    // The board's invitation and connect events both carry the host port, which shows that espota
    // used the one it was given.
    EXPECT_EQ(sim.events(QStringLiteral("invitation")).first().value("port").toInt(), hostPort);
    EXPECT_EQ(sim.events(QStringLiteral("connect")).first().value("port").toInt(), hostPort);

    QTcpServer busy;
    // Holding the same port in a listener makes espota's own bind fail. The text expected below is
    // the Linux errno message for a port in use.
    ASSERT_TRUE(busy.listen(QHostAddress::LocalHost, hostPort));
    const ToolRun taken =
        espota(writeImage(QStringLiteral("fw.bin")), {"-I", "127.0.0.1", "-P", QString::number(hostPort)});
    EXPECT_EQ(taken.exitCode, 1);
    EXPECT_TRUE(
        taken.err.contains(QStringLiteral("[ERROR]: Listen Failed: [Errno 98] Address already in use")))
        << taken.err.toStdString();
}

// A board that answers the invitation oddly.
TEST(EspotaOddBoard, ReportsBadAnswersAndNonceLengths) {
    // No simulator here: a bare UDP socket plays the board and sends each answer by hand.
    const struct {
        QByteArray answer;
        const char* error;
    } cases[] = {{"HELLO", "[ERROR]: Bad Answer: HELLO\n"},
                 {"AUTH 123", "[ERROR]: Invalid nonce length: 3 (expected 32 or 64)\n"},
                 {"AUTH", "[ERROR]: Invalid nonce length: 0 (expected 32 or 64)\n"}};
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("fw.bin"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QByteArray(2000, '\xE9'));
    out.close();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.toStdString());
        QUdpSocket board;
        ASSERT_TRUE(board.bind(QHostAddress::LocalHost, 0));
        // Each case gets its own UDP socket and port, so a late packet from an earlier espota
        // cannot reach the next case.
        QProcess espota;
        espota.start(
            BinPath(QStringLiteral("espota")),
            {"-i", "127.0.0.1", "-p", QString::number(board.localPort()), "-a", "x", "-f", file, "-t", "2"});
        ASSERT_TRUE(board.waitForReadyRead(5000));
        const QNetworkDatagram invitation = board.receiveDatagram();
        // The invitation has the form "0 port size md5\n", and its MD5 is that of the file's 2000
        // bytes.
        EXPECT_TRUE(invitation.data().startsWith("0 "));
        EXPECT_TRUE(invitation.data().endsWith(" " + ifb::ota::Md5Hex(QByteArray(2000, '\xE9')) + "\n"));
        // The answer goes back to the address and port the invitation came from, which is where
        // espota listens for it.
        board.writeDatagram(c.answer, invitation.senderAddress(),
                            static_cast<quint16>(invitation.senderPort()));
        ASSERT_TRUE(espota.waitForFinished(10000));
        EXPECT_EQ(espota.exitCode(), 1);
        EXPECT_TRUE(QString::fromLocal8Bit(espota.readAllStandardError()).endsWith(QLatin1String(c.error)));
    }
}

// Exit code 0 is for help, 2 for command-line syntax errors, and 1 for arguments that parse but
// cannot be used, such as a missing -i or -f or an unreadable file.
TEST(EspotaCommandLine, ExitCodesForHelpSyntaxAndMissingArguments) {
    const struct {
        QStringList arguments;
        int exitCode;
        const char* text;
    } cases[] = {
        {{"-h"}, 0, "usage: espota [-h]"},
        {{"-i", "127.0.0.1", "-f", "x", "-p", "abc"},
         2,
         "espota: error: argument -p/--port: invalid int value: 'abc'"},
        {{"-i", "127.0.0.1", "-f", "x", "--bogus"}, 2, "espota: error: unrecognized arguments: --bogus"},
        {{"-i", "127.0.0.1", "-f"}, 2, "espota: error: argument -f/--file: expected one argument"},
        {{"-i", "127.0.0.1", "-f", "x", "-t", "soon"}, 2, "espota: error: argument -t/--timeout"},
        {{"-i", "127.0.0.1", "-f", "x", "-p", "70000"},
         2,
         "espota: error: argument -p/--port: port must be 1-65535"},
        {{"-i", "127.0.0.1", "-f", "x", "--retries", "many"},
         2,
         "espota: error: argument --retries: invalid int value: 'many'"},
        {{"-i", "127.0.0.1", "-f", "x", "--retries", "-1"},
         2,
         "espota: error: argument --retries: expected one argument"},
        {{"-i", "127.0.0.1", "-f", "x", "--retries=101"},
         2,
         "espota: error: argument --retries: must be 0-100"},
        {{"-i", "127.0.0.1", "-f", "x", "--stop-and-wait=1"},
         2,
         "espota: error: argument --stop-and-wait: ignored explicit argument '1'"},
        {{"-f", "x"}, 1, " [CRITICAL]: Not enough arguments.\n"},
        {{"-i", "127.0.0.1"}, 1, " [CRITICAL]: Not enough arguments.\n"},
        {{"-i", "127.0.0.1", "-f", "/nonexistent/fw.bin"},
         1,
         " [ERROR]: Cannot read image file /nonexistent/fw.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const ToolRun run = RunTool(QStringLiteral("espota"), c.arguments, 10000);
        EXPECT_FALSE(run.crashed);
        EXPECT_EQ(run.exitCode, c.exitCode);
        // The text is searched in stdout and stderr together, so a case need not say which stream
        // carries it.
        EXPECT_TRUE((run.out + run.err).contains(QLatin1String(c.text))) << (run.out + run.err).toStdString();
    }
}

// ---- streaming, fast invitations, retries ----

// The progress text of a run: everything from "Uploading" on, without the log lines.
QString ProgressText(const QString& err) {
    // Everything before the first "Uploading" is dropped: the invitation and authentication lines.
    QString text = err.mid(err.indexOf(QLatin1String("Uploading")));
    // Log lines such as "12:34:56 [INFO]: text\n" may fall between progress frames, so they are
    // cut out before the frames are counted. The pattern is static and compiled once.
    static const QRegularExpression logLine(QStringLiteral("\\d\\d:\\d\\d:\\d\\d \\[[A-Z]+\\]: [^\\n]*\\n"));
    return text.remove(logLine);
}

struct StreamCase {
    const char* name;
    QStringList simArguments;
    QStringList espotaArguments;
    qint64 size;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

class EspotaStreams : public EspotaAgainstSim, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(EspotaStreams, TheImageArrivesIntactWithTheClassicProgress) {
    const StreamCase& c = GetParam();
    startBoard(c.simArguments);
    // Small files go up as a filesystem image, which the board does not check for an app's layout.
    const QByteArray bytes = c.size < 4096 ? QByteArray(c.size, '\xE9') : image(c.size);
    const ToolRun run = espota(writeImage(QStringLiteral("fw.bin"), bytes), c.espotaArguments);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // "rror" matches "Error", "error" and "ERROR" alike.
    EXPECT_FALSE(run.err.contains(QLatin1String("rror"))) << run.err.toStdString();
    // The board checked the image's MD5 and layout before its OK.
    const auto verdicts = sim.events(QStringLiteral("verdict"));
    ASSERT_EQ(verdicts.size(), 1);
    EXPECT_EQ(verdicts.first().value("result").toString(), QStringLiteral("OK"));
    EXPECT_EQ(sim.events(QStringLiteral("connect")).size(), 1);
    // One progress dot per started 1024-byte chunk: 300000 bytes give 293 dots, 1024 give 1 and
    // 1025 give 2.
    const qint64 chunks = (bytes.size() + 1023) / 1024;
    if (c.espotaArguments.contains(QLatin1String("-r"))) {
        const QString progress = ProgressText(run.err);
        // The bar is 60 characters wide and starts empty at 0%.
        EXPECT_TRUE(
            progress.startsWith(QStringLiteral("Uploading: [") + QString(60, QLatin1Char(' ')) + "] 0% "))
            << progress.left(80).toStdString();
        // There is one CR per percent from 0 to 99 and one more before the final LF, which makes
        // 101. The first CR sits before "Uploading", which ProgressText cuts off.
        EXPECT_EQ(progress.count(QLatin1Char('\r')), 101)
            << "a frame per percent (the first one's CR is before \"Uploading\"), and the final CR LF";
        EXPECT_TRUE(progress.endsWith(QStringLiteral("] 100% Done...\r\n")));
    } else {
        EXPECT_TRUE(run.err.endsWith(QStringLiteral("Uploading") + QString(chunks, QLatin1Char('.'))))
            << run.err.right(80).toStdString();
    }
}

// The three "-s" cases with 1, 1024 and 1025 bytes check the chunk boundary. The slow link case
// lets the board's answers pile up while espota keeps sending.
const StreamCase kStreamCases[] = {
    {"md5 login", {}, {"-a", kPassword}, 300000},
    {"pbkdf2 login", {"--ota-auth", "pbkdf2"}, {"-a", kPassword}, 300000},
    {"slow link and flash, answers pile up",
     {"--ota-rtt-ms", "20", "--ota-flash-kBps", "400"},
     {"-a", kPassword},
     300000},
    {"progress bar", {"--ota-flash-kBps", "2000"}, {"-a", kPassword, "-r"}, 300000},
    {"stop-and-wait", {}, {"-a", kPassword, "--stop-and-wait"}, 300000},
    {"stop-and-wait progress bar", {}, {"-a", kPassword, "--stop-and-wait", "-r"}, 300000},
    {"one chunk", {"--ota-auth", "none"}, {"-s"}, 1024},
    {"one byte", {"--ota-auth", "none"}, {"-s"}, 1},
    {"a chunk and a byte", {"--ota-auth", "none"}, {"-s"}, 1025},
};

INSTANTIATE_TEST_SUITE_P(Uploads, EspotaStreams, ::testing::ValuesIn(kStreamCases), CaseName<StreamCase>);

struct RetryCase {
    const char* name;
    QStringList simArguments;
    QStringList espotaArguments;
    std::function<void(QByteArray&)> damage;
    int exitCode;
    const char* lastLine;  // in stderr
    int connects;          // data connections the board opened
    bool retried;
};

void PrintTo(const RetryCase& c, std::ostream* os) {
    *os << c.name;
}

class EspotaRetries : public EspotaAgainstSim, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(EspotaRetries, OnlyANetworkFailureIsTriedAgain) {
    const RetryCase& c = GetParam();
    startBoard(c.simArguments);
    // A 1000000-byte image, far more than the sockets buffer, so a cut after 500000 bytes stops
    // the transfer partway.
    QByteArray bytes = image(1000000);  // far more than the sockets hold when the cut comes
    if (c.damage) c.damage(bytes);
    const ToolRun run = espota(writeImage(QStringLiteral("fw.bin"), bytes), c.espotaArguments);
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String(c.lastLine))) << run.err.toStdString();
    EXPECT_EQ(sim.events(QStringLiteral("connect")).size(), c.connects);
    // Under the default retry count there are two tries in all, so the only retry line is "try 2
    // of 2".
    EXPECT_EQ(run.err.contains(QStringLiteral("; inviting again (try 2 of 2)\n")), c.retried)
        << run.err.toStdString();
    if (c.exitCode == 0) {
        // A retry that succeeds must leave no "Error" or "ERROR" text from the failed try, because
        // the tool runner treats such text in the output as a failure.
        EXPECT_FALSE(run.err.contains(QLatin1String("Error")) || run.err.contains(QLatin1String("ERROR")))
            << "a try that worked leaves nothing an error reader would count";
        EXPECT_EQ(sim.events(QStringLiteral("verdict")).last().value("result").toString(),
                  QStringLiteral("OK"));
    }
}

// "500000:1" cuts the connection once after 500000 bytes, and the second try goes through; plain
// "500000" cuts every try, so both tries fail. A wrong password or a rejected image is not
// retried: the first opens no connection at all and the second opens only one.
const RetryCase kRetryCases[] = {
    {"cut at half, retried",
     {"--ota-close-after", "500000:1", "--ota-flash-kBps", "5000"},
     {"-a", kPassword},
     {},
     0,
     ".",
     2,
     true},
    {"cut at half, stop-and-wait retried",
     {"--ota-close-after", "500000:1", "--ota-flash-kBps", "5000"},
     {"-a", kPassword, "--stop-and-wait"},
     {},
     0,
     ".",
     2,
     true},
    {"cut at half, no retries",
     {"--ota-close-after", "500000:1", "--ota-flash-kBps", "5000"},
     {"-a", kPassword, "--retries", "0"},
     {},
     1,
     " [ERROR]: Error Uploading: The remote host closed the connection\n",
     1,
     false},
    {"cut every time",
     {"--ota-close-after", "500000", "--ota-flash-kBps", "5000"},
     {"-a", kPassword},
     {},
     1,
     " [ERROR]: Error Uploading: The remote host closed the connection\n",
     2,
     true},
    {"wrong password", {}, {"-a", "WRONG"}, {}, 1, " [ERROR]: Authentication Failed\n", 0, false},
    {"rejected image",
     {},
     {"-a", kPassword},
     [](QByteArray& b) { b[0] = 0x00; },
     1,
     "[WARNING]: Unexpected response from device: 'Wrong Magic Byte'\n",
     1,
     false},
    {"no connection back",
     {"--ota-no-connect-back"},
     {"-a", kPassword},
     {},
     1,
     " [ERROR]: No response from device\n",
     2,
     true},
};

INSTANTIATE_TEST_SUITE_P(Failures, EspotaRetries, ::testing::ValuesIn(kRetryCases), CaseName<RetryCase>);

TEST_F(EspotaAgainstSim, ABoardThatListensLateCostsAMomentNotATry) {
    otaPort = FreeUdpPort();
    // The board joins 300 ms after start and startBoard is not called, so espota's first
    // invitation may arrive before the receiver listens.
    ASSERT_TRUE(sim.startAsGiven({"--ota-at-start", "--ap-join-ms", "300", "--ota-port",
                                  QString::number(otaPort), "--ota-auth", "none"}));
    const ToolRun run = espota(writeImage(QStringLiteral("fw.bin"), image(20000)));
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The invitation line has no dots, so the late start cost no try.
    EXPECT_TRUE(run.err.startsWith(QStringLiteral("Sending invitation to 127.0.0.1 \n"))) << "no try went by";
    const auto join = sim.events(QStringLiteral("join"));
    const auto connect = sim.events(QStringLiteral("connect"));
    ASSERT_EQ(join.size(), 1);
    ASSERT_EQ(connect.size(), 1);
    // The board's own timestamps "t" put the data connection less than 1000 ms after the join.
    EXPECT_LT(connect.first().value("t").toInteger() - join.first().value("t").toInteger(), 1000);
}

TEST_F(EspotaAgainstSim, ABoardThatNeverAnswersStillGetsTenTriesAndTheSameEnd) {
    startBoard({"--ota-ignore-invitations"});
    QElapsedTimer clock;
    clock.start();
    // A 0.5 s timeout over ten tries gives the expected span of 5 to 7 s.
    const ToolRun run = espota(writeImage(QStringLiteral("fw.bin")), {"-t", "0.5"});
    const qint64 ms = clock.elapsed();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.startsWith(QStringLiteral("Sending invitation to 127.0.0.1 ..........\n")))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.endsWith(QStringLiteral(" [ERROR]: No response from the ESP\n")))
        << run.err.toStdString();
    EXPECT_GE(ms, 5000);
    EXPECT_LT(ms, 7000);
    // Sent at 0, 0.25 and 0.75 s, then every 0.5 s up to 4.75 s.
    EXPECT_EQ(sim.events(QStringLiteral("invitation")).size(), 11);
}

TEST_F(EspotaAgainstSim, FilesItCannotUploadEndAsTheClassicToolEnds) {
    startBoard({"--ota-auth", "none"});
    // The QFile closes when the lambda returns, which leaves a zero-length file on disk.
    const auto emptyFile = [&] {
        QFile file(dir.filePath(QStringLiteral("empty.bin")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return file.fileName();
    };
    const struct {
        const char* what;
        QString file;
        QStringList extra;
        const char* lastLine;
    } cases[] = {
        // The board refuses an empty image before it connects.
        {"empty", emptyFile(), {"--retries", "0"}, " [ERROR]: No response from device\n"},
        {"missing", dir.filePath(QStringLiteral("none.bin")), {}, ": No such file or directory\n"},
        {"a folder", dir.path(), {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun run = espota(c.file, c.extra);
        EXPECT_FALSE(run.crashed);
        EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.endsWith(QLatin1String(c.lastLine))) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String("[ERROR]: "))) << run.err.toStdString();
    }
    // None of the three cases led to a data connection, the empty file included.
    EXPECT_TRUE(sim.events(QStringLiteral("connect")).isEmpty());
}

// ---- the board's receiver against a PC driven by hand ----

class HandDrivenPc : public EspotaAgainstSim {
  protected:
    // Invites the board (no password) and returns the data connection it opens.
    QTcpSocket* invite(qint64 size, const QByteArray& md5) {
        // The PC's data listener takes any free loopback port; that port goes into the invitation.
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QUdpSocket udp;
        // The invitation is "0 port size md5\n" with no password, the same form espota sends.
        udp.writeDatagram(QByteArrayLiteral("0 ") + QByteArray::number(server.serverPort()) + ' ' +
                              QByteArray::number(size) + ' ' + md5 + '\n',
                          QHostAddress::LocalHost, otaPort);
        EXPECT_TRUE(udp.waitForReadyRead(2000));
        EXPECT_EQ(udp.receiveDatagram().data(), QByteArray("OK"));
        // A null result means the board answered but opened no connection within 2 s. The socket
        // belongs to server and is deleted along with it.
        if (!server.waitForNewConnection(2000)) return nullptr;
        return server.nextPendingConnection();
    }
    QTcpServer server;
};

TEST_F(HandDrivenPc, APcThatVanishesMidUploadTimesOutAndTheBoardGoesBackToIdle) {
    // A 100 ms receive timeout keeps the wait for the board to give up short.
    startBoard({"--ota-auth", "none", "--ota-timeout-ms", "100"});
    // Garbage first: the receiver ignores it.
    QUdpSocket noise;
    for (const char* junk : {"hello", "0 1 2 short-md5\n", "\xff\xfe", "200 a b\n"})
        noise.writeDatagram(QByteArray(junk), QHostAddress::LocalHost, otaPort);
    // Waiting for the last junk datagram to show up as an invitation event ensures all the noise
    // was handled before the real invitation is sent.
    ASSERT_TRUE(sim.waitForEvent(QStringLiteral("invitation"), 2000, [](const QJsonObject& e) {
        return e.value("text").toString() == QStringLiteral("200 a b\n");
    }));

    const QByteArray bytes = image(200000);
    QTcpSocket* data = invite(bytes.size(), ifb::ota::Md5Hex(bytes));
    ASSERT_NE(data, nullptr);
    // Only 3000 of the 200000 bytes are sent, then the PC goes quiet.
    data->write(bytes.left(3000));
    ASSERT_TRUE(data->waitForBytesWritten(2000));
    QByteArray counts;
    while (counts.size() < 8 && data->waitForReadyRead(1000)) counts += data->readAll();
    // The board reads at most one 1460-byte segment at a time and answers each read with its byte
    // count.
    EXPECT_TRUE(counts.startsWith("1460")) << counts.toStdString();  // reads of at most one segment
    // ... and then the PC is gone without a word. The board prods three times, then gives up.
    const auto verdict = sim.waitForEvent(QStringLiteral("verdict"), 3000);
    ASSERT_TRUE(verdict.has_value());
    EXPECT_EQ(verdict->value("result").toString(), QStringLiteral("Receive Failed"));
    // The verdict counts exactly the 3000 bytes sent before the PC went quiet.
    EXPECT_EQ(verdict->value("received").toInt(), 3000);
    EXPECT_EQ(hexOf(*port.nextFrame(1000)), hexOf(kNoticeBr));
    while (data->waitForReadyRead(200)) counts += data->readAll();
    // 1460 + 1460 + 80 add up to the 3000 bytes sent, so the last three "80"s carry no new data;
    // they match the three prods.
    EXPECT_EQ(counts, QByteArray("14601460") + "80" + "80" + "80" + "80");

    // A normal espota upload that succeeds right after shows the receiver is idle again.
    const ToolRun run = espota(writeImage(QStringLiteral("fw.bin"), bytes));
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
}

TEST_F(HandDrivenPc, ClosingTheConnectionEndsTheUploadAtOnce) {
    startBoard({"--ota-auth", "none"});
    const QByteArray bytes = image(200000);
    QTcpSocket* data = invite(bytes.size(), ifb::ota::Md5Hex(bytes));
    ASSERT_NE(data, nullptr);
    data->write(bytes.left(5000));
    data->waitForBytesWritten(2000);
    data->waitForReadyRead(1000);
    // abort() drops the connection at once without a clean close; the verdict must follow within
    // 500 ms, far less than a timeout would take.
    data->abort();
    const auto verdict = sim.waitForEvent(QStringLiteral("verdict"), 500);
    ASSERT_TRUE(verdict.has_value());
    EXPECT_EQ(verdict->value("result").toString(), QStringLiteral("Receive Failed"));
}

TEST_F(HandDrivenPc, TheLinkEmulationDelaysEveryAnswerAndTheFlashSetsThePace) {
    startBoard({"--ota-auth", "none", "--ota-rtt-ms", "150", "--ota-flash-kBps", "200"});
    const QByteArray bytes = image(100000);
    QTcpSocket* data = invite(bytes.size(), ifb::ota::Md5Hex(bytes));
    ASSERT_NE(data, nullptr);
    QElapsedTimer clock;
    clock.start();
    // Writing everything at once tests that the board's receive window, not the writer, sets the
    // pace.
    data->write(bytes);  // all at once: the board's window holds it back
    QByteArray answers;
    qint64 firstAnswerMs = -1;
    while (!answers.contains("OK") && clock.elapsed() < 5000 && data->waitForReadyRead(2000)) {
        if (firstAnswerMs < 0) firstAnswerMs = clock.elapsed();
        answers += data->readAll();
    }
    EXPECT_TRUE(answers.endsWith("OK")) << answers.right(40).toStdString();
    // Every answer is delayed by the 150 ms round trip, so the first count cannot arrive sooner.
    EXPECT_GE(firstAnswerMs, 150);
    // 100 kB at 200 kB/s (less the few segments a board buffers), then the OK a round trip later.
    EXPECT_GE(clock.elapsed(), 470 + 150 - 20);
    EXPECT_LT(clock.elapsed(), 2000);
    const auto verdict = sim.events(QStringLiteral("verdict"));
    ASSERT_EQ(verdict.size(), 1);
    EXPECT_EQ(verdict.first().value("result").toString(), QStringLiteral("OK"));
}

TEST_F(HandDrivenPc, AnOversizedImageIsRefusedBeforeConnecting) {
    startBoard({"--ota-auth", "none", "--ota-partition", "100000"});
    // 100004 bytes do not fit the 100000-byte partition. invite() still requires the "OK" reply,
    // so the refusal shows only as no data connection.
    EXPECT_EQ(invite(100004, QByteArray(32, 'a')), nullptr);
    const auto verdict = sim.events(QStringLiteral("verdict"));
    ASSERT_EQ(verdict.size(), 1);
    EXPECT_EQ(verdict.first().value("result").toString(), QStringLiteral("Bad Size Given"));
    // A size refusal comes before any upload, so no BR notice appears on the serial link.
    EXPECT_FALSE(port.nextFrame(300).has_value()) << "no serial notice for a refused start";
}

// ---- espota against a board that misbehaves, driven by hand ----

enum class Misdeed { CoalescedAnswers, Garbage, NeverOk, OkEarly, CloseAfterLastByte, AcceptsTwice };

struct MisdeedCase {
    const char* name;
    Misdeed misdeed;
    int exitCode;
    const char* stderrText;
    const char* notInStderr;
};

void PrintTo(const MisdeedCase& c, std::ostream* os) {
    *os << c.name;
}

class EspotaBadBoard : public ::testing::TestWithParam<MisdeedCase> {
  protected:
    // Plays the board for one upload of size bytes with no password; returns the bytes it got.
    QByteArray playBoard(Misdeed misdeed, QProcess& espota) {
        // With AcceptsTwice the loop waits for espota's second invitation, a re-send, and answers
        // "OK" to both.
        const int invitations = misdeed == Misdeed::AcceptsTwice ? 2 : 1;  // the second one a re-send
        QList<QNetworkDatagram> seen;
        while (seen.size() < invitations && udp.waitForReadyRead(3000))
            while (udp.hasPendingDatagrams()) seen.append(udp.receiveDatagram());
        EXPECT_EQ(seen.size(), invitations);
        if (seen.isEmpty()) return {};
        for (const QNetworkDatagram& invitation : seen)
            udp.writeDatagram("OK", invitation.senderAddress(),
                              static_cast<quint16>(invitation.senderPort()));
        // The port and size come from the first invitation, "0 port size md5\n"; a missing word
        // parses as 0.
        const QList<QByteArray> words = seen.first().data().trimmed().split(' ');
        const auto port = static_cast<quint16>(words.value(1).toUInt());
        const qint64 size = words.value(2).toLongLong();
        QTcpSocket data;
        data.connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(data.waitForConnected(3000));
        QTcpSocket second;
        // The second connection goes to espota's port as well; the check after the run asserts
        // that nothing is sent over it.
        if (misdeed == Misdeed::AcceptsTwice) second.connectToHost(QHostAddress::LocalHost, port);

        QByteArray got;
        QByteArray pending;
        // The loop reads until the whole image has arrived, or until 5 s pass with no data. Each
        // read is answered according to the misdeed.
        while (got.size() < size && data.waitForReadyRead(5000)) {
            const QByteArray bytes = data.readAll();
            got += bytes;
            const QByteArray count = QByteArray::number(bytes.size());
            switch (misdeed) {
                case Misdeed::CoalescedAnswers:
                    // Counts run together, a few at a time, the OK glued to the last ones.
                    pending += count;
                    // Counts are held back until more than 40 characters pile up. The last batch
                    // goes out with "OK" glued on, so espota must split one read into many counts
                    // plus the verdict.
                    if (pending.size() > 40 || got.size() == size) {
                        data.write(pending + (got.size() == size ? "OK" : ""));
                        pending.clear();
                    }
                    break;
                case Misdeed::Garbage:
                    data.write("\x01garbage?");
                    break;
                case Misdeed::OkEarly:
                    break;
                // CloseAfterLastByte, NeverOk and AcceptsTwice answer each read with its true
                // count, so espota sees a normal transfer up to the end. Only CoalescedAnswers and
                // AcceptsTwice ever send "OK" after the last byte.
                default:
                    data.write(count);
                    break;
            }
            data.flush();
            if (misdeed == Misdeed::OkEarly) {
                // ... and takes no more, so the rest of the image is still to be sent.
                data.write("OK");
                data.flush();
                break;
            }
        }
        if (misdeed == Misdeed::AcceptsTwice && got.size() == size) {
            data.write("OK");
            data.waitForBytesWritten(1000);
        }
        // Both misdeeds close the connection; AcceptsTwice does so only after its OK has been
        // written.
        if (misdeed == Misdeed::CloseAfterLastByte || misdeed == Misdeed::AcceptsTwice)
            data.disconnectFromHost();
        // NeverOk keeps the connection open without a word until espota gives up.
        espota.waitForFinished(60000);
        if (misdeed == Misdeed::AcceptsTwice) {
            EXPECT_TRUE(second.state() != QAbstractSocket::ConnectedState || !second.waitForReadyRead(100))
                << "the second connection carries nothing";
        }
        return got;
    }
    QUdpSocket udp;
};

TEST_P(EspotaBadBoard, EndsWithTheRightVerdictAndNoHang) {
    const MisdeedCase& c = GetParam();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("fw.bin"));
    // More than the sockets' buffers hold, so a board that stops reading holds espota up.
    QByteArray bytes(3000000, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();
    ASSERT_TRUE(udp.bind(QHostAddress::LocalHost, 0));
    QProcess espota;
    espota.start(BinPath(QStringLiteral("espota")),
                 {"-i", "127.0.0.1", "-p", QString::number(udp.localPort()), "-f", file, "--retries", "0"});
    const QByteArray got = playBoard(c.misdeed, espota);
    ASSERT_EQ(espota.state(), QProcess::NotRunning);
    const QString err = QString::fromLocal8Bit(espota.readAllStandardError());
    EXPECT_EQ(espota.exitCode(), c.exitCode) << err.toStdString();
    EXPECT_TRUE(err.contains(QLatin1String(c.stderrText))) << err.toStdString();
    if (*c.notInStderr) {
        EXPECT_FALSE(err.contains(QLatin1String(c.notInStderr))) << err.toStdString();
    }
    if (c.exitCode == 0) {
        // Only a run that succeeds must have delivered the image exactly, byte for byte.
        EXPECT_EQ(got, bytes);
    }
}

// CloseAfterLastByte must end with an error response, and the "Unexpected" warning must not
// appear. The two cases that succeed must leave no error text in stderr.
const MisdeedCase kMisdeeds[] = {
    {"coalesced answers", Misdeed::CoalescedAnswers, 0, "Uploading", "rror"},
    {"garbage answers", Misdeed::Garbage, 1, "[WARNING]: Unexpected response from device: '\x01garbage?", ""},
    {"never OK", Misdeed::NeverOk, 1, "[ERROR]: No response from device after upload completion\n", ""},
    // espota.py takes an early OK as success; a board cannot have checked an image it has not got.
    {"OK early", Misdeed::OkEarly, 1, "[WARNING]: Unexpected response from device: 'OK'\n", ""},
    {"closes after the last byte without a word", Misdeed::CloseAfterLastByte, 1,
     "[ERROR]: Error response from device\n", "Unexpected"},
    {"accepts the invitation twice", Misdeed::AcceptsTwice, 0, "Uploading", "rror"},
};

INSTANTIATE_TEST_SUITE_P(Misdeeds, EspotaBadBoard, ::testing::ValuesIn(kMisdeeds), CaseName<MisdeedCase>);

}  // namespace
