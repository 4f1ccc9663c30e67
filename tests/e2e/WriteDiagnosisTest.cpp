// The write as the operator sees it: progress from the tool's own output, the
// stage timings, the network check and an NG code for every fault.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <cstdio>

#include "AppHarness.h"
#include "EspotaCommand.h"
#include "OutcomeLog.h"
#include "QtPrinters.h"

using namespace ifb;
using namespace ifb::test;

namespace {

NetworkAdapter Loopback(int prefixLength) {
    NetworkAdapter adapter;
    adapter.friendlyName = QStringLiteral("lo");
    adapter.addresses.append({AddressFamily::IPv4, QStringLiteral("127.0.0.1"), prefixLength});
    return adapter;
}

// The timing lines of a successful write must name these eleven stages in exactly this order,
// because loggedStages() is compared against the whole list. Adding, dropping or reordering a
// stage in the write sequence means editing this list.
const QStringList kAllStages{QStringLiteral("アクセスポイント情報"),
                             QStringLiteral("OTAモード切替"),
                             QStringLiteral("Wi-Fi接続待ち"),
                             QStringLiteral("事前確認"),
                             QStringLiteral("書換ツール起動"),
                             QStringLiteral("招待"),
                             QStringLiteral("認証"),
                             QStringLiteral("転送"),
                             QStringLiteral("ボード検証"),
                             QStringLiteral("再起動・バージョン確認"),
                             QStringLiteral("動作モード復帰")};

// Each write starts from ready(), which replaces h and sim. This lets one test loop over a table
// of writes, each with a fresh harness and simulator. Every loop iteration calls closeSequence
// before the next ready().
class WriteDiagnosis : public ::testing::Test {
  public:  // the fault table's preparations reach in
    // Boots the app against a simulator started with simArgs and extra settings, and puts the
    // simulator's error text on failure. It then installs the loopback adapter list. A case's
    // prepare step or the test body runs after this, so it may replace that list again.
    void ready(const QStringList& simArgs, const QMap<QString, QString>& extra = {}) {
        h = std::make_unique<AppHarness>();
        sim = h->bootReady(simArgs, extra);
        ASSERT_TRUE(sim) << h->simError.toStdString();
        // The simulators listen on 127.x addresses: the loopback network holds them.
        h->app->services().networkAdapters = [] { return QList<NetworkAdapter>{Loopback(8)}; };
    }
    // Writes body as a script at the harness folder's "tool" path and makes it the upload tool.
    // The bodies here run $TOOL with "$@"; with exec the shell is replaced, so nothing after that
    // line runs.
    void useTool(const QString& body) {
        h->app->setUploadTool(WriteEspotaScript(h->dir.filePath(QStringLiteral("tool")), body));
    }
    // Closes the sequence only when a harness and app exist, so a test that stopped before ready()
    // completed does not touch a null pointer here.
    void TearDown() override {
        if (h && h->app) h->app->closeSequence();
    }
    // The operator log joined with newlines, streamed into failing expectations so the whole run
    // can be read.
    QString logText() const { return h->op.log.lines.join('\n'); }
    // The stage names of the timing lines at the end of the log.
    QStringList loggedStages() const {
        // Collects the timing lines in log order; the caller compares this list, not a set, so
        // order matters.
        QStringList names;
        for (const QString& line : h->op.log.lines) {
            // "工程 " is three characters (two kanji and a space), which is why the name starts at
            // index 3.
            if (!line.startsWith(QStringLiteral("工程 "))) continue;
            // The name runs up to the last ": ". For example, "工程 転送: 30110ms" gives index 5 for
            // ": ", so the length is 5 - 3 = 2, giving "転送".
            names.append(line.mid(3, line.lastIndexOf(QStringLiteral(": ")) - 3));
            // Every timing line must end in ": <digits>ms"; a line that doesn't fails here but is
            // still collected.
            EXPECT_TRUE(line.contains(QRegularExpression(QStringLiteral(": \\d+ms$")))) << line.toStdString();
        }
        return names;
    }
    // The fault cases expect this image to be gone after every write. The F01 case makes a
    // directory at this path so that the image cannot be written as a file.
    QString firmwareFile() const { return ProgramFolder(h->exePath) + QStringLiteral("/UOf.bin"); }

    std::unique_ptr<AppHarness> h;
    // The simulator process returned by bootReady; fault checks read its last mode.
    std::unique_ptr<SimProcess> sim;
};

}  // namespace

// Our espota prints dots as espota.py does, and frames with -r: both read the same.
TEST_F(WriteDiagnosis, ProgressRisesToOneHundredOnceAndEveryStageIsTimed) {
    // Each row differs only in the upload tool; both must give the same progress and outcome.
    const struct {
        const char* name;
        QString tool;  // empty: our espota as configured
    } cases[] = {
        {"dots", QString()},
        {"percent frames", QStringLiteral("exec \"$TOOL\" \"$@\" -r")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case boots its own harness, so the second case does not see the first case's
        // reports or log.
        ready({});
        if (!c.tool.isEmpty()) useTool(c.tool);
        h->app->writeCommand();
        // An ASSERT stops the whole test at the first failing case, since the reports below mean
        // little without a successful write.
        ASSERT_EQ(h->op.writeResults, std::vector<UpdateOutcome>{UpdateOutcome::Ok})
            << logText().toStdString();

        // hundreds counts the steps into 100, not the 100 reports themselves. Repeated 100s after
        // reaching it count once, and reaching it twice would need a drop, which EXPECT_GE
        // catches.
        int hundreds = 0;
        int last = -1;
        bool transferSeen = false;
        bool waitSeen = false;
        for (const ProgressReport& r : h->op.reports) {
            EXPECT_LE(r.percent, 100);
            // Wi-Fi wait reports count seconds of a 5-second wait, so they are kept out of the
            // rising-percent check and never move last.
            if (r.stage == QStringLiteral("Wi-Fi接続待ち")) {
                waitSeen = true;
                EXPECT_TRUE(r.detail.endsWith(QStringLiteral(" / 5秒"))) << r.detail.toStdString();
                continue;
            }
            // Progress must include at least one transfer-stage report, whichever output style the
            // tool uses.
            if (r.stage == QStringLiteral("転送")) transferSeen = true;
            EXPECT_GE(r.percent, last) << "backwards at " << r.detail.toStdString();
            if (r.percent == 100 && last != 100) ++hundreds;
            last = r.percent;
        }
        EXPECT_TRUE(waitSeen);
        EXPECT_TRUE(transferSeen);
        EXPECT_EQ(hundreds, 1);
        // The last progress report belongs to the reboot and version stage, so the mode-return
        // stage logs its timing but reports no progress.
        EXPECT_EQ(h->op.reports.back().stage, QStringLiteral("再起動・バージョン確認"));

        EXPECT_EQ(loggedStages(), kAllStages) << logText().toStdString();
        EXPECT_EQ(OutcomeLog(h->op.log.lines).last(),
                  QStringLiteral("OK:ファームウェア書き込みが正常に完了しました。"));
        ASSERT_EQ(h->op.results.size(), 1u);
        EXPECT_FALSE(h->op.results[0].ng.has_value());
        // The result's total time must be positive on success.
        EXPECT_GT(h->op.results[0].totalMs, 0);
        // The preflight names the PC's address with its prefix and adapter, exactly as Loopback(8)
        // builds them.
        EXPECT_TRUE(h->op.log.lines.contains(QStringLiteral("事前確認: PCのアドレス 127.0.0.1/8 (lo)")));
        // Closed here so the next case's ready() starts from a closed sequence.
        h->app->closeSequence();
    }
}

// Each fault ends with its outcome and its code, the board back in its mode
// and the firmware file gone.
TEST_F(WriteDiagnosis, EveryFaultGetsItsCode) {
    // Runs our espota without exec, so the shell goes on to any lines appended after it. The U06
    // case uses this to echo an error line after a successful upload.
    const QString okTool = QStringLiteral("\"$TOOL\" \"$@\"");
    const struct {
        const char* name;
        QStringList simArgs;
        QMap<QString, QString> settings;
        QString tool;  // the upload tool's script; empty: our espota
        // Runs after ready() and useTool and just before the write; nullptr means nothing extra.
        std::function<void(WriteDiagnosis&)> prepare;
        UpdateOutcome outcome;
        NgCode code;
    } cases[] = {
        {"PC never joined",
         {QStringLiteral("--never-join")},
         {{QStringLiteral("CONECT_WAIT_TIME"), QStringLiteral("1500")}},
         QString(),
         nullptr,
         UpdateOutcome::TimeOut,
         NgCode::W01},
        {"no PC address in the board's network",
         {},
         {},
         QString(),
         [](WriteDiagnosis& t) {
             t.h->app->services().networkAdapters = [] {
                 NetworkAdapter office;
                 office.friendlyName = QStringLiteral("eth0");
                 office.addresses.append({AddressFamily::IPv4, QStringLiteral("10.1.2.3"), 16});
                 return QList<NetworkAdapter>{office};
             };
         },
         UpdateOutcome::TimeOut,
         NgCode::W02},
        {"firmware file not written",
         {},
         {},
         QString(),
         [](WriteDiagnosis& t) { ASSERT_TRUE(QDir().mkpath(t.firmwareFile())); },
         UpdateOutcome::Aborted,
         NgCode::F01},
        {"invitations unanswered",
         {QStringLiteral("--ota-ignore-invitations")},
         {{QStringLiteral("Prog_WAIT_TIME"), QStringLiteral("1500")}},
         QStringLiteral("exec \"$TOOL\" \"$@\" -t 0.2"),
         nullptr,
         UpdateOutcome::ToolFailed,
         NgCode::U01},
        {"no connection back",
         {QStringLiteral("--ota-no-connect-back")},
         {},
         QStringLiteral("exec \"$TOOL\" \"$@\" --retries 0"),
         nullptr,
         UpdateOutcome::ToolFailed,
         NgCode::U03},
        {"transfer cut",
         {QStringLiteral("--ota-close-after"), QStringLiteral("400000")},
         {},
         QStringLiteral("exec \"$TOOL\" \"$@\" --retries 0"),
         nullptr,
         UpdateOutcome::ToolFailed,
         NgCode::U04},
        {"password refused",
         {QStringLiteral("--ota-password"), QStringLiteral("other")},
         {},
         QString(),
         nullptr,
         UpdateOutcome::ToolFailed,
         NgCode::U02},
        {"tool not there",
         {},
         {{QStringLiteral("Prog_WAIT_TIME"), QStringLiteral("1500")}},
         QStringLiteral("exec /nonexistent/espota.py \"$@\""),
         nullptr,
         UpdateOutcome::TimeOut,
         NgCode::U05},
        {"tool not executable",
         {},
         {},
         QString(),
         [](WriteDiagnosis& t) {
             // The script holds only a shebang line and is written without setting an execute
             // permission. The tool exists but cannot be run, which is expected to give U05 as a
             // tool failure rather than a timeout.
             const QString path = t.h->dir.filePath(QStringLiteral("plain/espota"));
             QDir().mkpath(QFileInfo(path).path());
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("#!/bin/sh\n");
             file.close();
             t.h->app->setUploadTool(path);
         },
         UpdateOutcome::ToolFailed,
         NgCode::U05},
        {"tool output with an error, image taken",
         {},
         {},
         okTool + QStringLiteral("\necho 'Error: log rotation'"),
         nullptr,
         UpdateOutcome::Aborted,
         NgCode::U06},
        {"image rejected",
         {QStringLiteral("--ota-result"), QStringLiteral("br")},
         {},
         QString(),
         nullptr,
         UpdateOutcome::Aborted,
         NgCode::B01},
        {"no verdict",
         {QStringLiteral("--ota-result"), QStringLiteral("none")},
         {{QStringLiteral("Prog_WAIT_TIME"), QStringLiteral("2000")}},
         QString(),
         nullptr,
         UpdateOutcome::TimeOut,
         NgCode::B02},
        {"other version after the update",
         {QStringLiteral("--rom-after-update"), QStringLiteral("1022IFB01")},
         {},
         QString(),
         nullptr,
         UpdateOutcome::Aborted,
         NgCode::B03},
    };
    // Each row runs the same steps: boot, optional tool script, optional preparation, one write,
    // then the checks.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ready(c.simArgs, c.settings);
        if (!c.tool.isEmpty()) useTool(c.tool);
        if (c.prepare) c.prepare(*this);
        h->app->writeCommand();
        // Exactly one write result per case; more than one would mean the write was retried or
        // reported twice.
        EXPECT_EQ(h->op.writeResults, std::vector<UpdateOutcome>{c.outcome}) << logText().toStdString();
        ASSERT_EQ(h->op.results.size(), 1u);
        EXPECT_EQ(h->op.results[0].ng, c.code) << logText().toStdString();
        // The code line follows the outcome lines, before the stage timings.
        const QStringList log = h->op.log.lines;
        // The outcome lines are treated as the start of the log, so the line at index
        // outcome.size() is the first line after them, and it must be the NG line.
        const QStringList outcome = OutcomeLog(log);
        ASSERT_LT(outcome.size(), log.size());
        EXPECT_EQ(
            log.at(outcome.size()),
            write_messages::NgLogLine(c.code, QFileInfo(h->app->config().option().App_ESPOta).fileName()));
        // Even after a fault, the last timed stage is the mode return, so the board is always
        // handed back.
        EXPECT_EQ(loggedStages().last(), QStringLiteral("動作モード復帰"));
        // After every fault, the simulator's last mode must read 3.
        EXPECT_EQ(sim->lastMode(), 3);
        // isFile is false both when the image was removed and in the F01 case, where a directory
        // stands at the path.
        EXPECT_FALSE(QFileInfo(firmwareFile()).isFile());
        h->app->closeSequence();
    }
}

// Without an address in the board's network the tool is never started: the
// update ends at once instead of after minutes of invitations.
TEST_F(WriteDiagnosis, PreflightFailureEndsBeforeTheTool) {
    ready({});
    // The script leaves a "ran" file next to itself before running espota, so the test can tell
    // whether it was ever started.
    useTool(QStringLiteral("touch \"$(dirname \"$0\")/ran\"\n\"$TOOL\" \"$@\""));
    h->app->services().networkAdapters = [] { return QList<NetworkAdapter>{Loopback(32)}; };
    QElapsedTimer t;
    t.start();
    h->app->writeCommand();
    // The 10-second bound separates ending at the preflight from waiting through invitations.
    EXPECT_LT(t.elapsed(), 10000);
    EXPECT_EQ(h->op.writeResults, std::vector<UpdateOutcome>{UpdateOutcome::TimeOut});
    EXPECT_FALSE(QFileInfo::exists(h->dir.filePath(QStringLiteral("tool/ran"))));
    // After an early end, the write command must be offered again.
    EXPECT_TRUE(h->op.writeCommandAvailable) << "the write button works again";
    EXPECT_EQ(sim->lastMode(), 3);
    // The expected line gives the board's access-point address in dotted form.
    EXPECT_TRUE(h->op.log.lines.contains(
        QStringLiteral("事前確認: ボード %1 のネットワークにPCのアドレスがありません。")
            .arg(DottedIpv4(h->app->attachedBoard().wifiAp.ipAddress))))
        << logText().toStdString();
}

// A tool that floods its output after the upload: the update ends as with
// the error line alone, and the session log holds the start, a note on the
// cut and the end, not 200 MB.
TEST_F(WriteDiagnosis, AFloodingToolKeepsTheLogBoundedAndItsErrorCounts) {
    ready({});
    // After a normal upload, the script streams 200,000,000 'x' bytes with no newline (zeros from
    // /dev/zero turned into 'x' by tr). It then pauses, ends the line and prints the error line
    // the outcome must still catch.
    useTool(
        QStringLiteral("\"$TOOL\" \"$@\"\nhead -c 200000000 /dev/zero | tr '\\0' x\nsleep 0.2\n"
                       "echo\necho 'Error: log rotation'"));
    QElapsedTimer t;
    t.start();
    h->app->writeCommand();
    // The duration is printed for the reader only; nothing asserts on it.
    std::printf("update with a 200 MB flood: %lld ms\n", static_cast<long long>(t.elapsed()));
    EXPECT_EQ(h->op.writeResults, std::vector<UpdateOutcome>{UpdateOutcome::Aborted});
    ASSERT_EQ(h->op.results.size(), 1u);
    EXPECT_EQ(h->op.results[0].ng, NgCode::U06);

    qint64 fileBytes = 0;
    QByteArray tail;
    // The session logs are the *.log files in the "logs" folder beside the settings file.
    const QDir logs(QFileInfo(h->settingsPath).path() + QStringLiteral("/logs"));
    for (const QFileInfo& file : logs.entryInfoList({QStringLiteral("*.log")}, QDir::Files)) {
        fileBytes += file.size();
        QFile f(file.filePath());
        // Only each file's last 4 MiB is read; that is where the cut note and the trailing error
        // line must be.
        if (f.open(QIODevice::ReadOnly)) tail += f.readAll().right(4 * 1024 * 1024);
    }
    EXPECT_GT(fileBytes, 0);
    // All log files together stay under 2 MiB, against a 200 MB flood.
    EXPECT_LT(fileBytes, 2 * 1024 * 1024);
    const QString text = QString::fromUtf8(tail);
    EXPECT_TRUE(text.contains(QStringLiteral("書換ツールの出力が多すぎるため")));
    EXPECT_TRUE(text.contains(QStringLiteral("バイトを省きました。")));
    EXPECT_TRUE(text.contains(QStringLiteral("Error: log rotation")));
    qint64 paneChars = 0;
    for (const QString& line : h->op.log.lines) paneChars += line.size();
    // The operator pane's lines together stay under 1 Mi characters as well.
    EXPECT_LT(paneChars, 1024 * 1024);
}

// The board reports the PC before the PC has its address (DHCP is often a
// moment behind on a fresh join): the check waits for the address within
// what is left of the connection wait, and only then ends with W02.
TEST_F(WriteDiagnosis, PreflightWaitsForAnAddressThatComesLate) {
    // The address arrives either 1.5 s after the adapters are first listed, or never.
    const struct {
        const char* name;
        qint64 comesAfterMs;  // -1: never
        UpdateOutcome outcome;
    } rows[] = {
        {"address after 1.5 s", 1500, UpdateOutcome::Ok},
        {"address never", -1, UpdateOutcome::TimeOut},
    };
    // Passed as CONECT_WAIT_TIME and used for the bounds on the last adapter query.
    constexpr qint64 kConnectWaitMs = 4000;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ready({}, {{QStringLiteral("CONECT_WAIT_TIME"), QString::number(kConnectWaitMs)}});
        QElapsedTimer sinceWrite;
        QElapsedTimer sinceFirstList;
        qint64 lastListMs = -1;
        h->app->services().networkAdapters = [&] {
            // The clock starts at the first query, so comesAfterMs counts from the first look, not
            // from the write.
            if (!sinceFirstList.isValid()) sinceFirstList.start();
            // Records when each query happened relative to the write, so the test can check how
            // long the preflight kept looking.
            lastListMs = sinceWrite.elapsed();
            if (row.comesAfterMs >= 0 && sinceFirstList.elapsed() >= row.comesAfterMs)
                return QList<NetworkAdapter>{Loopback(8)};
            NetworkAdapter fresh;
            fresh.friendlyName = QStringLiteral("wlan0");
            fresh.addresses.append({AddressFamily::IPv4, QStringLiteral("169.254.7.8"), 16});
            return QList<NetworkAdapter>{fresh};
        };
        // Started just before the write so that lastListMs counts from the write command.
        sinceWrite.start();
        h->app->writeCommand();
        EXPECT_EQ(h->op.writeResults, std::vector<UpdateOutcome>{row.outcome}) << logText().toStdString();
        ASSERT_EQ(h->op.results.size(), 1u);
        if (row.outcome == UpdateOutcome::Ok) {
            EXPECT_FALSE(h->op.results[0].ng.has_value());
            // Success must come only after the address appeared, at least 1.5 s after the first
            // look.
            EXPECT_GE(sinceFirstList.elapsed(), row.comesAfterMs);
        } else {
            EXPECT_EQ(h->op.results[0].ng, NgCode::W02);
            // Not at once: the last look came when the connection wait was used up.
            EXPECT_GE(lastListMs, kConnectWaitMs - 100) << logText().toStdString();
            EXPECT_LT(lastListMs, kConnectWaitMs + 3000);
        }
        h->app->closeSequence();
    }
}
