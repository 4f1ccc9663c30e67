// The whole firmware write against the simulated board, with our espota.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include "AppHarness.h"
#include "OutcomeLog.h"
#include "QtPrinters.h"
#include "TTComXDlg.h"

using namespace ifb;
using namespace ifb::test;

namespace {

// Runs complete firmware writes against the simulated board and checks the outcome, the board's
// requests, the files left behind, the dialogs and the board's final mode. The Update fixture's
// ready() boots a fresh program and board and records how many requests the board had already
// seen, so requestsSinceReady() isolates what the write sends. Tests call writeCommand, inspect
// h->op (outcomes, log, progress, join instructions) and sim (requests, last mode), and looping
// tests call closeSequence before the next ready(). Tool behaviour is varied by wrapping the real
// tool in a script; board behaviour is varied by simulator arguments and settings passed to
// ready().
const QString kOkLine = QStringLiteral("OK:ファームウェア書き込みが正常に完了しました。");
const QString kAbortLine = QStringLiteral("NG:ファームウェアの書き込みを中止しました。");

// An upload tool named "espota" that runs ours and then does more.
QString WrapEspota(const QString& folder, const QString& after) {
    return WriteEspotaScript(folder, QStringLiteral("\"$TOOL\" \"$@\"\n") + after);
}

class Update : public ::testing::Test {
  protected:
    // Starts the board and the program up to the ready state.
    void ready(const QStringList& simArgs, const QMap<QString, QString>& extra = {},
               const QString& folder = QStringLiteral("app")) {
        // folder names the program folder; the shell-character test passes an unusual name.
        h = std::make_unique<AppHarness>(folder);
        sim = h->bootReady(simArgs, extra);
        ASSERT_TRUE(sim) << h->simError.toStdString();
        // The number of requests the boot sent, subtracted later so only the write's requests are
        // compared.
        before = static_cast<int>(sim->requests().size());
    }
    QStringList requestsSinceReady() const { return sim->requests().mid(before); }
    // The firmware image's path in the program folder; tests assert it is gone after each write.
    QString firmwareFile() const { return ProgramFolder(h->exePath) + QStringLiteral("/UOf.bin"); }
    // The close sequence finds the board up after the update's own restart: its
    // restore is answered, so a restart follows it, and the board is back in mode 3.
    void closeExpectingTheModeRestored() {
        h->app->closeSequence();
        const QStringList r = sim->requests();
        EXPECT_EQ(r.mid(r.size() - 2),
                  (QStringList{QStringLiteral("SetIFBMode"), QStringLiteral("ESP32_RestartCmd")}));
        EXPECT_EQ(sim->lastMode(), 3);
    }
    void TearDown() override {
        // Closes the last program still open; looping tests close the earlier ones themselves.
        if (h && h->app) h->app->closeSequence();
    }

    std::unique_ptr<AppHarness> h;
    std::unique_ptr<SimProcess> sim;
    int before = 0;
};

}  // namespace

TEST_F(Update, SuccessReportsTheNewVersionAndRestoresTheMode) {
    ready({});
    h->app->writeCommand();
    ASSERT_EQ(h->op.writeResults, std::vector<UpdateOutcome>{UpdateOutcome::Ok});
    EXPECT_TRUE(h->op.log.lines.contains(QStringLiteral("IFB-ROMVer : 1022IFB00")))
        << h->op.log.lines.join('\n').toStdString();
    EXPECT_EQ(OutcomeLog(h->op.log.lines).last(), kOkLine);
    // The image written for the upload is removed once the write ends.
    EXPECT_FALSE(QFileInfo::exists(firmwareFile()));
    // After success the write command is no longer offered; only the timeout paths keep it
    // available.
    EXPECT_FALSE(h->op.writeCommandAvailable);
    EXPECT_TRUE(h->op.mainWindowEnabled);
    // No message box on a successful write.
    EXPECT_TRUE(h->boxes.shown.empty());
    // One instruction to join the board's access point; its memo gives the SSID and its password.
    ASSERT_EQ(h->op.joinInstructions.size(), 1u);
    EXPECT_EQ(h->op.joinInstructions[0].caption, QStringLiteral("OTA経由のアップデート開始"));
    EXPECT_EQ(h->op.joinInstructions[0].memoLines, (QStringList{QStringLiteral("SSID      : IFB-OTA-1234"),
                                                                QStringLiteral("Password  : MobirePxUn")}));
    const QStringList r = requestsSinceReady();
    ASSERT_GE(r.size(), 2);
    // The write opens by asking for the access point and then switching the board into OTA mode.
    EXPECT_EQ(r.mid(0, 2), (QStringList{QStringLiteral("GetApInfo"), QStringLiteral("SetOtaMode")}));
    // After the board's verdict: the restart, mode requests until the board answers again, then the
    // read-back and the mode restore.
    QStringList tail = r.mid(r.lastIndexOf(QStringLiteral("GetApInfo")));
    // Cut first at the last GetApInfo and then at the first restart after it, e.g. [GetApInfo,
    // SetOtaMode, ESP32_RestartCmd, GetIFBMode, GetIFBMode, ...] becomes [ESP32_RestartCmd,
    // GetIFBMode, GetIFBMode, ...].
    tail = tail.mid(tail.indexOf(QStringLiteral("ESP32_RestartCmd")));
    ASSERT_GE(tail.size(), 2);
    // At least one mode poll must follow the restart. The loop below drops the extra polls, whose
    // number depends on how long the board takes to return.
    EXPECT_EQ(tail[1], QStringLiteral("GetIFBMode"));
    while (tail.size() > 2 && tail[2] == QStringLiteral("GetIFBMode")) tail.removeAt(2);
    EXPECT_EQ(tail, (QStringList{QStringLiteral("ESP32_RestartCmd"), QStringLiteral("GetIFBMode"),
                                 QStringLiteral("GetModelName"), QStringLiteral("GetRomVersion"),
                                 QStringLiteral("SetIFBMode"), QStringLiteral("ESP32_RestartCmd")}));
    EXPECT_EQ(sim->lastMode(), 3);
    EXPECT_EQ(h->app->config().option().ProgMode, 1);
    // The progress dialogs: connection wait, then the write.
    ASSERT_GE(h->op.progress.size(), 3u);
    EXPECT_EQ(h->op.progress[1].banner, QStringLiteral("------- Check WiFi AP Connection ----------"));
    EXPECT_EQ(h->op.progress[2].banner, QStringLiteral("------- WiFi OTA Mode ----------"));
    // Dots were added while waiting.
    EXPECT_GT(h->op.dotUpdates, 0);
    EXPECT_FALSE(h->op.progressIsOpen);
    // Without diagnostic mode no frame bytes reach the log.
    const QRegularExpression hexLine(QStringLiteral("^(RX:)?([0-9A-F]{2} )+"));
    for (const QString& line : h->op.log.lines)
        EXPECT_FALSE(hexLine.match(line).hasMatch()) << line.toStdString();
}

TEST_F(Update, BoardVerdictDecidesTheOutcome) {
    // "Error" printed by the tool gives Aborted, while "[ERROR]" gives ToolFailed. In the last
    // case the board's notice arrives while the tool is still sleeping, and a 500 wait time still
    // yields Ok.
    struct Case {
        const char* name;
        QStringList simArgs;
        QString after;  // what the upload tool does after the upload
        QMap<QString, QString> settings;
        UpdateOutcome outcome;
        QString lastLine;
        bool writeAvailable;
    } cases[] = {
        {"board says BR",
         {QStringLiteral("--ota-result"), QStringLiteral("br")},
         QString(),
         {},
         UpdateOutcome::Aborted,
         QStringLiteral("ソフトを再起動し、もう一度書き込みを行ってください。"),
         false},
        {"tool printed Error",
         {},
         QStringLiteral("echo 'upload Error: something'"),
         {},
         UpdateOutcome::Aborted,
         QStringLiteral("ソフトを再起動し、もう一度書き込みを行ってください。"),
         false},
        {"no notice in time",
         {QStringLiteral("--ota-result"), QStringLiteral("none")},
         QString(),
         {{QStringLiteral("Prog_WAIT_TIME"), QStringLiteral("2000")}},
         UpdateOutcome::TimeOut,
         QStringLiteral("接続を確認し、もう一度書き込みを行ってください。"),
         true},
        {"tool printed ERROR, no Wi-Fi address",
         {},
         QStringLiteral("echo '[ERROR]: No response from device'"),
         {},
         UpdateOutcome::ToolFailed,
         kAbortLine,
         false},
        {"notice while the tool still ran",
         {},
         QStringLiteral("sleep 2"),
         {{QStringLiteral("Prog_WAIT_TIME"), QStringLiteral("500")}},
         UpdateOutcome::Ok,
         kOkLine,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = c.settings;
        ready(c.simArgs, settings);
        if (!c.after.isEmpty())
            h->app->setUploadTool(WrapEspota(h->dir.filePath(QStringLiteral("tool")), c.after));
        h->app->writeCommand();
        EXPECT_EQ(h->op.writeResults, std::vector<UpdateOutcome>{c.outcome});
        EXPECT_EQ(OutcomeLog(h->op.log.lines).last(), c.lastLine) << h->op.log.lines.join('\n').toStdString();
        // Only the timeout path keeps the write command available.
        EXPECT_EQ(h->op.writeCommandAvailable, c.writeAvailable);
        EXPECT_FALSE(QFileInfo::exists(firmwareFile()));
        // Every path leaves the board in the same mode.
        EXPECT_EQ(sim->lastMode(), 3);
        // Closed before the next case replaces the harness.
        h->app->closeSequence();
    }
}

TEST_F(Update, PcThatNeverJoinsEndsInTimeOut) {
    // The simulated PC never joins, and the connection wait is set to 1500.
    ready({QStringLiteral("--never-join")}, {{QStringLiteral("CONECT_WAIT_TIME"), QStringLiteral("1500")}});
    h->app->writeCommand();
    EXPECT_EQ(h->op.writeResults, std::vector<UpdateOutcome>{UpdateOutcome::TimeOut});
    EXPECT_TRUE(h->op.log.lines.contains(QStringLiteral("Not Connection")));
    EXPECT_TRUE(h->op.writeCommandAvailable);
    // The version is never read, because the write stopped before the upload.
    EXPECT_FALSE(requestsSinceReady().contains(QStringLiteral("GetRomVersion")));
    EXPECT_EQ(sim->lastMode(), 3);
}

TEST_F(Update, CancelledJoinRestartsTheBoardAndShowsNothing) {
    ready({});
    // The operator declines the join instructions.
    h->op.joinAnswer = false;
    h->app->writeCommand();
    // A cancel records no outcome at all.
    EXPECT_TRUE(h->op.writeResults.empty());
    EXPECT_TRUE(h->op.writeCommandAvailable);
    EXPECT_TRUE(h->boxes.shown.empty());
    // Gives the restart request time to reach the board before its request list is read.
    QThread::msleep(100);
    EXPECT_EQ(requestsSinceReady(), (QStringList{QStringLiteral("GetApInfo"), QStringLiteral("SetOtaMode"),
                                                 QStringLiteral("ESP32_RestartCmd")}));
}

TEST_F(Update, UnansweredAccessPointRequestEndsLikeACancel) {
    ready({});
    // The board stops answering, so GetApInfo goes unanswered until writeCommand gives up.
    sim->freeze();
    h->app->writeCommand();
    sim->thaw();
    QThread::msleep(300);
    EXPECT_TRUE(h->op.writeResults.empty());
    EXPECT_TRUE(h->op.joinInstructions.empty());
    EXPECT_TRUE(h->op.writeCommandAvailable);
    // Only the bare NG line is logged, and no join instruction is shown.
    EXPECT_EQ(h->op.log.lines, QStringList{QStringLiteral("NG")});
    EXPECT_EQ(requestsSinceReady(),
              (QStringList{QStringLiteral("GetApInfo"), QStringLiteral("ESP32_RestartCmd")}));
}

TEST_F(Update, PerUserFolderHoldsTheFirmwareWhileItIsWritten) {
    QTemporaryDir home;
    // Points the per-user data folder into the temporary home; binPath_Mode 0 is expected to send
    // the image there.
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    ready({}, {{QStringLiteral("binPath_Mode"), QStringLiteral("0")}});
    h->app->enableDiagnosticMode();
    h->app->writeCommand();
    // Reset right after the write so later tests see the normal environment; folder is built from
    // home, not from the variable.
    qunsetenv("XDG_DATA_HOME");
    const QString folder = home.filePath(QStringLiteral("korima/ifb-updater"));
    EXPECT_EQ(h->op.writeResults, std::vector<UpdateOutcome>{UpdateOutcome::Ok});
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // The image is gone afterwards; only the logged command line shows it was there.
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/UOf.bin")));
    // With diagnostic mode the command line is logged; it names the firmware file there.
    const QStringList& log = h->op.log.lines;
    bool named = false;
    for (const QString& line : log) named |= line.contains(folder + QStringLiteral("/UOf.bin"));
    EXPECT_TRUE(named);
    // Diagnostic mode also logs each request frame before it is sent, and the bytes received.
    const qsizetype request = log.lastIndexOf(QStringLiteral("02 00 45 01 90 03 DB 0D "));
    ASSERT_GE(request, 0);
    EXPECT_LT(request, log.lastIndexOf(QStringLiteral("IFB-ROMVer : 1022IFB00")));
    // The line right after the frame holds the bytes received in reply.
    EXPECT_TRUE(log[request + 1].startsWith(QStringLiteral("RX:02 00 30 ")))
        << log[request + 1].toStdString();
}

TEST_F(Update, PathsWithShellCharactersRunAsTheyAre) {
    // A space, quotes, $HOME, a semicolon and a command: any step that passed this folder through
    // a shell would create a file named pwned.
    const QString odd = QStringLiteral("app dir 'q' $HOME;touch pwned");
    ready({}, {}, odd);
    // Backticks and a space in the tool path too; the tool is a symlink to the real one.
    const QString tool = h->dir.filePath(odd + QStringLiteral("/bin `x`/espota"));
    QDir().mkpath(QFileInfo(tool).path());
    ASSERT_TRUE(QFile::link(EspotaPath(), tool));
    h->app->setUploadTool(tool);
    h->app->writeCommand();
    EXPECT_EQ(h->op.writeResults, std::vector<UpdateOutcome>{UpdateOutcome::Ok});
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("pwned")));
    // Checked both in the working directory and in the harness folder.
    EXPECT_FALSE(QFileInfo::exists(h->dir.filePath(QStringLiteral("pwned"))));
}

TEST_F(Update, ToolThatHangsOrCrashesEndsInTimeOutWithTheBoardRestored) {
    struct Case {
        const char* name;
        QString after;
        QString line;  // logged besides the outcome lines
    } cases[] = {
        {"hangs", QStringLiteral("sleep 600"), QStringLiteral("NG: espota.exe stopped after 3000ms")},
        {"crashes", QStringLiteral("kill -SEGV $$"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The board takes the image but never says so.
        ready({QStringLiteral("--ota-result"), QStringLiteral("none")},
              {{QStringLiteral("Prog_WAIT_TIME"), QStringLiteral("2000")}});
        // Bounds the tool's run; the hang case logs this limit in its line.
        h->app->services().toolTimeLimitMs = 3000;
        h->app->setUploadTool(WrapEspota(h->dir.filePath(QStringLiteral("tool")), c.after));
        // sleep 600 would hold the write for ten minutes without the limit, so the elapsed time
        // shows that the tool was stopped.
        QElapsedTimer t;
        t.start();
        h->app->writeCommand();
        EXPECT_LT(t.elapsed(), 20000);
        // The board never reports, so both the hang and the crash end in TimeOut.
        EXPECT_EQ(h->op.writeResults, std::vector<UpdateOutcome>{UpdateOutcome::TimeOut});
        if (!c.line.isEmpty()) {
            EXPECT_TRUE(h->op.log.lines.contains(c.line)) << h->op.log.lines.join('\n').toStdString();
        }
        EXPECT_FALSE(QFileInfo::exists(firmwareFile()));
        EXPECT_EQ(sim->lastMode(), 3);
        EXPECT_TRUE(h->op.writeCommandAvailable);
        h->app->closeSequence();
    }
}

TEST_F(Update, FirmwareThatCannotBeWrittenOutAbortsAndStillRestoresTheBoard) {
    ready({});
    // A folder where the file should go: the file cannot be created.
    ASSERT_TRUE(QDir().mkpath(firmwareFile()));
    h->app->writeCommand();
    EXPECT_EQ(h->op.writeResults, std::vector<UpdateOutcome>{UpdateOutcome::Aborted});
    ASSERT_EQ(h->boxes.shown.size(), 1u);
    // The error box names the path in native separators.
    EXPECT_TRUE(h->boxes.shown[0].text.contains(QDir::toNativeSeparators(firmwareFile())));
    EXPECT_EQ(h->boxes.shown[0].icon, MsgIcon::Error);
    // No upload happened, so no version is read.
    EXPECT_FALSE(requestsSinceReady().contains(QStringLiteral("GetRomVersion")));
    EXPECT_EQ(sim->lastMode(), 3);
    EXPECT_EQ(OutcomeLog(h->op.log.lines).last(),
              QStringLiteral("ソフトを再起動し、もう一度書き込みを行ってください。"));
}

TEST_F(Update, BoardBootingTheNewImageIsWaitedForBeforeItsVersionIsRead) {
    struct Case {
        const char* name;
        QString bootMs;      // the board's quiet time after the restart into the new image
        QString chkIfbTime;  // bounds the wait for it
        UpdateOutcome outcome;
        bool versionRead;
    } cases[] = {
        {"boots in 0.3 s", QStringLiteral("300"), QStringLiteral("10000"), UpdateOutcome::Ok, true},
        {"boots in 3.5 s", QStringLiteral("3500"), QStringLiteral("10000"), UpdateOutcome::Ok, true},
        {"never comes back", QStringLiteral("600000"), QStringLiteral("2000"), UpdateOutcome::Aborted, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ready({QStringLiteral("--update-boot-ms"), c.bootMs},
              {{QStringLiteral("CHK_IFB_TIME"), c.chkIfbTime}});
        QElapsedTimer t;
        t.start();
        h->app->writeCommand();
        // Shows the wait ends by CHK_IFB_TIME rather than lasting the board's whole quiet time.
        EXPECT_LT(t.elapsed(), 20000);
        EXPECT_EQ(h->op.writeResults, std::vector<UpdateOutcome>{c.outcome});
        EXPECT_EQ(h->op.log.lines.contains(QStringLiteral("IFB-ROMVer : 1022IFB00")), c.versionRead)
            << h->op.log.lines.join('\n').toStdString();
        if (c.versionRead) {
            EXPECT_EQ(OutcomeLog(h->op.log.lines).last(), kOkLine);
            closeExpectingTheModeRestored();
        }
        h->app->closeSequence();
    }
}

TEST_F(Update, WholeUpdateOverTcpAsClientAndAsServer) {
    // The board drops the connection at every restart and takes a new one only
    // after its boot, which outlasts the pause after the start-up's restart.
    // Its network block names another link; the settings take it at the close.
    const QStringList simArgs{QStringLiteral("--restart-ms"),   QStringLiteral("1500"),
                              QStringLiteral("--net-tcp-port"), QStringLiteral("4001"),
                              QStringLiteral("--net-address"),  QStringLiteral("0.0.0.0"),
                              QStringLiteral("--net-field1"),   QStringLiteral("4002"),
                              QStringLiteral("--net-field2"),   QStringLiteral("2130706433")};
    for (const bool serverMode : {false, true}) {
        SCOPED_TRACE(serverMode ? "link as TCP server" : "link as TCP client");
        h = std::make_unique<AppHarness>();
        // The third argument makes the program's link a TCP server instead of a client.
        sim = h->bootReady(simArgs, {{QStringLiteral("CHK_IFB_TIME"), QStringLiteral("3000")}}, serverMode);
        ASSERT_TRUE(sim) << h->simError.toStdString();
        ASSERT_TRUE(h->app->link());
        EXPECT_EQ(h->app->link()->transportKind(), TransportKind::Tcp);
        h->app->writeCommand();
        EXPECT_EQ(h->op.writeResults, std::vector<UpdateOutcome>{UpdateOutcome::Ok});
        EXPECT_TRUE(h->op.log.lines.contains(QStringLiteral("IFB-ROMVer : 1022IFB00")))
            << h->op.log.lines.join('\n').toStdString();
        EXPECT_EQ(OutcomeLog(h->op.log.lines).last(), kOkLine);
        closeExpectingTheModeRestored();
        // The board dropped the connection at a restart, which the program rode out.
        EXPECT_TRUE(sim->logged(QStringLiteral("link_drop")));
        EXPECT_TRUE(h->boxes.shown.empty());
        const QString saved = h->settingsText();
        // Each line is matched with its newline, so TCPPort=4001 cannot match TCPPort=40010.
        for (const char* line :
             {"UseUSB=2", "TCPPort=4001", "fTCPServer=0", "TCPServPort=4002", "TCPServAddr=2130706433"})
            EXPECT_TRUE(saved.contains(QLatin1String(line) + QLatin1Char('\n'))) << line << "\n"
                                                                                 << saved.toStdString();
        // Destroys the program, so TearDown skips the close already done for this iteration.
        h->app.reset();
    }
}
