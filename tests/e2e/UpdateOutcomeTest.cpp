// What an update tells the operator, path by path: the outcome, the exact log
// lines of each class, the upload port, and where the OTA password may appear.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include "AppHarness.h"
#include "DeveloperTraces.h"
#include "OutcomeLog.h"
#include "QtPrinters.h"

using namespace ifb;
using namespace ifb::test;

namespace {

// Drives the program through AppHarness against a simulated board and checks what the operator
// sees after an update: the outcome, which log lines appear in each mode and in what order, the
// port handed to the upload tool, and where the OTA password may show up. The UpdateLog fixture's
// ready() builds a fresh harness and board for each case. The test then calls writeCommand,
// optionally after enableDiagnosticMode, and reads h->op. InOrder matches Line expectations
// against the log in sequence. Looping tests run closeSequence at the end of each iteration before
// the next ready() replaces the harness. kOtaPassword is the value searched for in logs, command
// lines, files and traces.
const QString kOtaPassword = QStringLiteral("QN5KDL4072");

// One expected log line: exact text, or a whole-line pattern when regex is set.
struct Line {
    QString text;
    // Set for lines that appear only in diagnostic mode; the path test drops these from its
    // expectation when diagnostic mode is off.
    bool verbose = false;
    bool regex = false;

    // Wraps the pattern in an anchored non-capturing group so an alternation still has to cover
    // the whole line, e.g. "Connection: \\d+ms" matches "Connection: 12ms" but not "x Connection:
    // 12ms".
    bool matches(const QString& line) const {
        return regex ? QRegularExpression(QStringLiteral("^(?:") + text + QStringLiteral(")$"))
                           .match(line)
                           .hasMatch()
                     : line == text;
    }
};

// Three factories, one per kind of expectation: exact and always shown, exact and diagnostic-only,
// and a diagnostic-only pattern. No factory builds an always-shown pattern, so kConnection is
// built directly.
Line Always(const char* text) {
    return {QString::fromUtf8(text), false, false};
}
Line Verbose(const char* text) {
    return {QString::fromUtf8(text), true, false};
}
Line VerbosePattern(const char* pattern) {
    return {QString::fromUtf8(pattern), true, true};
}

// Shown in both modes; the time varies from run to run, hence a pattern.
const Line kConnection{QStringLiteral("Connection: \\d+ms"), false, true};
// Diagnostic-only; the path test also asserts that no line matches it when diagnostic mode is off.
const Line kRunTime = VerbosePattern("実行時間: \\d+ms");

class UpdateLog : public ::testing::Test {
  protected:
    // Replaces any previous harness, so each call starts a new program and board; a null from
    // bootReady records a fatal failure carrying simError.
    void ready(const QStringList& simArgs, const QMap<QString, QString>& extra = {}) {
        h = std::make_unique<AppHarness>();
        sim = h->bootReady(simArgs, extra);
        ASSERT_TRUE(sim) << h->simError.toStdString();
    }
    // Closes the program if one was booted, so a test that stops early still shuts it down.
    void TearDown() override {
        if (h && h->app) h->app->closeSequence();
    }
    // Whole operator log as one string, used in failure messages.
    QString logText() const { return h->op.log.lines.join('\n'); }
    // The logged command line (diagnostic mode), empty if none.
    QString commandLine() const {
        // The first line holding --auth= is taken as the command line, because the tool's
        // arguments carry the password option.
        for (const QString& line : h->op.log.lines)
            if (line.contains(QStringLiteral("--auth="))) return line;
        return QString();
    }

    std::unique_ptr<AppHarness> h;
    std::unique_ptr<SimProcess> sim;
};

// Whether every line of expected appears in log in that order.
::testing::AssertionResult InOrder(const QStringList& log, const std::vector<Line>& expected) {
    // Greedy scan: each expectation takes the first matching log line at or after the cursor, so
    // other lines may sit between expectations. With expected [A,C], log [A,B,C] passes. With log
    // [C,A], A is found at index 1, C is then searched from index 2, and the check fails.
    qsizetype at = 0;
    for (const Line& e : expected) {
        while (at < log.size() && !e.matches(log[at])) ++at;
        if (at == log.size())
            return ::testing::AssertionFailure() << "missing or out of order: " << e.text.toStdString();
        // Steps past the match so one log line cannot satisfy two expectations in a row.
        ++at;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST_F(UpdateLog, EachPathLogsItsLinesInItsClass) {
    // Indexed by UpdateOutcome cast to int, so the rows must line up with the enum's values; the
    // cases pair Ok, Aborted, TimeOut and ToolFailed with the first to fourth rows.
    const std::vector<Line> outcomeLines[] = {
        {Always("OK:ファームウェア書き込みが正常に完了しました。")},
        {Always("NG:ファームウェアの書き込みを中止しました。"),
         Always("ソフトを再起動し、もう一度書き込みを行ってください。")},
        {Always("NG:タイムアウトしました。"), Always("接続を確認し、もう一度書き込みを行ってください。")},
        {Always("NG:ファームウェアの書き込みを中止しました。")},
    };
    // The letter-case row shows that the read-back version is compared case-sensitively: 1022ifb00
    // against 1022IFB00 ends Aborted. Prog_WAIT_TIME 2000 shortens the timeout paths.
    struct Case {
        const char* name;
        QStringList simArgs;
        QString toolAfter;  // what the upload tool does after the upload
        QMap<QString, QString> settings;
        // Enabled before the write, so the write's verbose lines are logged.
        bool diagnostic;
        UpdateOutcome outcome;
        std::vector<Line> lines;  // in order, before the outcome lines
    } cases[] = {
        {"board confirms, version matches",
         {},
         QString(),
         {},
         true,
         UpdateOutcome::Ok,
         {kConnection, Verbose("OK: Program Update"), Always("IFB-ROMVer : 1022IFB00"), kRunTime}},
        {"version differs",
         {QStringLiteral("--rom-after-update"), QStringLiteral("1022IFB01")},
         QString(),
         {},
         true,
         UpdateOutcome::Aborted,
         {kConnection, Verbose("OK: Program Update"), Always("IFB-ROMVer : 1022IFB01"),
          Verbose("NG: Program Update"), kRunTime}},
        {"version differs in letter case only",
         {QStringLiteral("--rom-after-update"), QStringLiteral("1022ifb00")},
         QString(),
         {},
         true,
         UpdateOutcome::Aborted,
         {kConnection, Verbose("OK: Program Update"), Always("IFB-ROMVer : 1022ifb00"),
          Verbose("NG: Program Update"), kRunTime}},
        {"version differs, without diagnostic mode",
         {QStringLiteral("--rom-after-update"), QStringLiteral("1022ifb00")},
         QString(),
         {},
         false,
         UpdateOutcome::Aborted,
         {kConnection, Verbose("OK: Program Update"), Always("IFB-ROMVer : 1022ifb00"),
          Verbose("NG: Program Update"), kRunTime}},
        {"no notice in time",
         {QStringLiteral("--ota-result"), QStringLiteral("none")},
         QString(),
         {{QStringLiteral("Prog_WAIT_TIME"), QStringLiteral("2000")}},
         true,
         UpdateOutcome::TimeOut,
         {kConnection, Verbose("NG: Time Over"), kRunTime}},
        {"no notice in time, without diagnostic mode",
         {QStringLiteral("--ota-result"), QStringLiteral("none")},
         QString(),
         {{QStringLiteral("Prog_WAIT_TIME"), QStringLiteral("2000")}},
         false,
         UpdateOutcome::TimeOut,
         {kConnection, Verbose("NG: Time Over"), kRunTime}},
        {"tool failed",
         {},
         QStringLiteral("echo '[ERROR]: No response from device'"),
         {},
         true,
         UpdateOutcome::ToolFailed,
         {kConnection, Verbose("NG: ERROR espota.exe"), kRunTime}},
        {"tool failed, without diagnostic mode",
         {},
         QStringLiteral("echo '[ERROR]: No response from device'"),
         {},
         false,
         UpdateOutcome::ToolFailed,
         {kConnection, Verbose("NG: ERROR espota.exe"), kRunTime}},
    };
    // The four verdict lines; each case may hold only its own, and only in diagnostic mode.
    const QStringList outcomeMarks{QStringLiteral("OK: Program Update"), QStringLiteral("NG: Program Update"),
                                   QStringLiteral("NG: Time Over"), QStringLiteral("NG: ERROR espota.exe")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh harness and board per case; the previous case was closed at the end of its
        // iteration.
        ready(c.simArgs, c.settings);
        if (c.diagnostic) h->app->enableDiagnosticMode();
        // An empty toolAfter keeps the default tool. Otherwise a wrapper runs the real tool with
        // the same arguments and then the extra shell line, e.g. printing an [ERROR] line, which
        // yields ToolFailed.
        if (!c.toolAfter.isEmpty())
            h->app->setUploadTool(WriteEspotaScript(h->dir.filePath(QStringLiteral("tool")),
                                                    QStringLiteral("\"$TOOL\" \"$@\"\n") + c.toolAfter));
        h->app->writeCommand();
        // Exactly one outcome per write.
        EXPECT_EQ(h->op.writeResults, std::vector<UpdateOutcome>{c.outcome});
        // The checks below read OutcomeLog's view of the log, not the raw lines.
        const QStringList log = OutcomeLog(h->op.log.lines);
        std::vector<Line> shown;
        // Without diagnostic mode only non-verbose lines are expected, e.g. the tool-failed case
        // then expects kConnection followed by the outcome lines.
        for (const Line& l : c.lines)
            if (c.diagnostic || !l.verbose) shown.push_back(l);
        for (const Line& l : outcomeLines[static_cast<int>(c.outcome)]) shown.push_back(l);
        EXPECT_TRUE(InOrder(log, shown)) << logText().toStdString();
        // The outcome lines end the log.
        const std::vector<Line>& tail = outcomeLines[static_cast<int>(c.outcome)];
        // Guards the index arithmetic below, which would go negative with fewer log lines than
        // tail lines.
        ASSERT_GE(log.size(), static_cast<qsizetype>(tail.size()));
        // Maps i onto the last tail.size() lines: for a two-line tail and a ten-line log, i=0
        // checks log[8] and i=1 checks log[9].
        for (size_t i = 0; i < tail.size(); ++i)
            EXPECT_EQ(log[log.size() - static_cast<qsizetype>(tail.size() - i)], tail[i].text);
        // No other path's verdict line, and no verbose line without diagnostic mode.
        for (const QString& mark : outcomeMarks) {
            // A mark is expected exactly once only in diagnostic mode and only when the case lists
            // it as an exact line. In diagnostic mode, "version differs" expects the OK and NG
            // Program Update marks once each and the other two not at all.
            const bool expected =
                c.diagnostic && std::any_of(c.lines.begin(), c.lines.end(),
                                            [&](const Line& l) { return !l.regex && l.text == mark; });
            EXPECT_EQ(log.count(mark), expected ? 1 : 0) << mark.toStdString();
        }
        if (!c.diagnostic) {
            // Checks every line, not just the expected ones, for a stray kRunTime line.
            for (const QString& line : log) EXPECT_FALSE(kRunTime.matches(line)) << line.toStdString();
        }
        // Closed before the next iteration's ready() replaces the harness.
        h->app->closeSequence();
    }
}

TEST_F(UpdateLog, UploadGoesToPort3232WhateverTheBoardReports) {
    // The board reports 4000 for its access point; its receiver listens on 3232.
    ready({QStringLiteral("--ap-port"), QStringLiteral("4000")});
    h->app->enableDiagnosticMode();
    h->app->writeCommand();
    EXPECT_EQ(h->op.writeResults, std::vector<UpdateOutcome>{UpdateOutcome::Ok}) << logText().toStdString();
    // The board's reported port is still logged as it was given.
    EXPECT_TRUE(h->op.log.lines.contains(QStringLiteral("Port: 4000")));
    const QString command = commandLine();
    // Accepts -p and 3232 with or without quotes around either, followed by a space or the end of
    // the line, so "-p 32320" does not match.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("-p'? '?3232'?( |$)")).match(command).hasMatch())
        << command.toStdString();
    // Rejects 4000 anywhere in the command line, even inside another argument.
    EXPECT_FALSE(command.contains(QStringLiteral("4000"))) << command.toStdString();
}

TEST_F(UpdateLog, OtaPasswordIsLoggedOnlyInDiagnosticMode) {
    for (const bool diagnostic : {false, true}) {
        SCOPED_TRACE(diagnostic ? "diagnostic" : "normal");
        ready({});
        if (diagnostic) h->app->enableDiagnosticMode();
        h->app->writeCommand();
        ASSERT_EQ(h->op.writeResults, std::vector<UpdateOutcome>{UpdateOutcome::Ok})
            << logText().toStdString();
        // Closed before the checks, so whatever the close sequence writes is also searched.
        h->app->closeSequence();
        // kConnection appears in both modes.
        EXPECT_TRUE(InOrder(h->op.log.lines, {kConnection}));
        if (diagnostic) {
            EXPECT_TRUE(commandLine().contains(QStringLiteral("--auth=") + kOtaPassword))
                << logText().toStdString();
            // The diagnostic pass skips the file scan below.
            continue;
        }
        EXPECT_FALSE(logText().contains(kOtaPassword)) << logText().toStdString();
        // The absence of this verbose line confirms that diagnostic mode really was off.
        EXPECT_FALSE(h->op.log.lines.contains(QStringLiteral("OK: Program Update")));
        // Nothing the program leaves behind holds it: the settings file, the program folder.
        ASSERT_TRUE(QFile::exists(h->settingsPath));
        // Walks every file under the harness folder, hidden ones included, recursively.
        QDirIterator it(h->dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
            // Searches raw bytes, so files that are not text are checked too.
            EXPECT_FALSE(f.readAll().contains(kOtaPassword.toLatin1())) << f.fileName().toStdString();
        }
    }
}

TEST_F(UpdateLog, DeveloperTracesAreOffUntilSwitchedOnAndNeverCarryThePassword) {
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "switched on" : "default");
        // An empty rule string leaves tracing off; "ifb.*=true" switches on every ifb category.
        // The object lives only for this iteration.
        DeveloperTraces traces(on ? QStringLiteral("ifb.*=true") : QString());
        ready({});
        h->app->writeCommand();
        ASSERT_EQ(h->op.writeResults, std::vector<UpdateOutcome>{UpdateOutcome::Ok});
        // Trace lines collected during this iteration.
        const QStringList& lines = DeveloperTraces::lines();
        if (!on) {
            EXPECT_EQ(lines, QStringList());
            continue;
        }
        const QString all = lines.join('\n');
        EXPECT_FALSE(all.contains(kOtaPassword)) << all.toStdString();
        // The patterns cover the trail from the access point, through the tool run and the board's
        // verdict, to the record commit. The record id is 36 characters of hex digits and dashes.
        for (const char* pattern :
             {"ifb.update: access point IFB-OTA-1234 127(\\.\\d+){3}", "ifb.update: PC joined after \\d+ ms",
              "ifb.tool: start (.*espota|python3)", "ifb.tool: read \\d+ of \\d+ bytes", "ifb.tool: ended",
              "ifb.update: tool ran for \\d+ ms", "ifb.update: verdict OK after \\d+ ms",
              "ifb.update: board back after \\d+ ms", "ifb.update: outcome 0",
              "ifb.records: record [0-9a-f-]{36} committed: ok"}) {
            // Anchored at both ends, so indexOf finds only a whole line that matches.
            const QRegularExpression line(QStringLiteral("^") + QString::fromUtf8(pattern) +
                                          QStringLiteral("$"));
            EXPECT_TRUE(lines.indexOf(line) >= 0) << pattern << "\n" << all.toStdString();
        }
    }
}
