// The records of real runs against the simulated board: one row per update or
// refused board in the records file beside the settings, written before the
// result is shown; the session log file; records or log failures that never
// change the update.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTemporaryDir>

#include "AppHarness.h"
#include "FirmwareResource.h"
#include "QtPrinters.h"
#include "RecordStore.h"
#include "TestFiles.h"

using namespace ifb;
using namespace ifb::test;

namespace {

// The session-log test requires this exact text after --auth= in the pane in diagnostic mode, and
// requires that it never appears in the log file.
const QString kOtaPassword = QStringLiteral("QN5KDL4072");

// QByteArray::toHex gives lowercase hex, so the records' image and uploader hashes must be stored
// as lowercase hex of the same bytes for the comparisons to hold.
QString Sha256Of(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Each test, or each case of a looping test, builds its own harness in h. TearDown closes whatever
// app is still alive, so an ASSERT that leaves a case early still runs the close sequence and
// hands the simulated board back.
class Records : public ::testing::Test {
  protected:
    void TearDown() override {
        if (h && h->app) h->app->closeSequence();
    }
    // The path follows the current harness, so it changes with h from one case to the next.
    QString recordsPath() const { return RecordsFileBeside(h->settingsPath); }
    // Every record in the file, read by a connection of its own.
    QList<UpdateRecord> stored() const {
        // A store of its own, apart from the app's, sees only what was really committed to the
        // file and nothing the app still holds in memory.
        RecordStore store(recordsPath());
        // A file that does not open gives an empty list, which the tests read as "no rows".
        return store.open() ? store.page({}, 0, 1000) : QList<UpdateRecord>{};
    }
    // The pane's lines, joined for failure messages.
    QString logText() const { return h->op.log.lines.join('\n'); }
    // The session log is read straight from disk: every *.log file in the logs folder beside the
    // settings, joined in the folder's name order.
    QString sessionLogText() const {
        QString all;
        const QDir logs(QFileInfo(h->settingsPath).path() + QStringLiteral("/logs"));
        for (const QString& name : logs.entryList({QStringLiteral("*.log")}, QDir::Files))
            all += QString::fromUtf8(FileBytes(logs.filePath(name)));
        return all;
    }
    // Counts pane lines that contain the text, so a test can require that a message was written
    // exactly once.
    int linesContaining(const QString& text) const {
        return static_cast<int>(std::count_if(h->op.log.lines.begin(), h->op.log.lines.end(),
                                              [&](const QString& l) { return l.contains(text); }));
    }

    // Replaced for each case; reset to null once a case has closed, so TearDown skips it.
    std::unique_ptr<AppHarness> h;
    // Set by boot or bootReady, which return null when the simulator could not start.
    std::unique_ptr<SimProcess> sim;
};

// Each case runs one whole update on a fresh harness, so its records file must hold exactly one
// row with every column checked.
TEST_F(Records, EachUpdateLeavesOneRowWithEveryColumnRight) {
    bool found = false;
    // These bytes are the reference for the recorded image hash, the image size and the bytes
    // sent.
    const QByteArray image = LoadFirmware(QStringLiteral("1022IFB00"), &found);
    ASSERT_TRUE(found);
    // simArgs change how the simulator behaves, toolAfter is shell text run after the real
    // uploader, and settings are extra ini entries. The remaining fields are the expected outcome
    // text, outcome code, ROM version after the update and NG code.
    struct Case {
        const char* name;
        QStringList simArgs;
        QString toolAfter;
        QMap<QString, QString> settings;
        const char* outcome;
        int code;
        const char* romAfter;
        const char* ngCode;
    } cases[] = {
        {"ok", {}, QString(), {}, "ok", 0, "1022IFB00", ""},
        {"version differs",
         {QStringLiteral("--rom-after-update"), QStringLiteral("1022IFB01")},
         QString(),
         {},
         "aborted",
         1,
         "1022IFB01",
         "NG-B03"},
        {"no verdict",
         {QStringLiteral("--ota-result"), QStringLiteral("none")},
         QString(),
         {{QStringLiteral("Prog_WAIT_TIME"), QStringLiteral("2000")}},
         "timeout",
         2,
         "",
         "NG-B02"},
        {"tool failed",
         {},
         QStringLiteral("echo '[ERROR]: No response from device'"),
         {},
         "tool_failed",
         3,
         "",
         "NG-U04"},
    };
    // A new harness for each case means a new records file, so "one row" really belongs to that
    // case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h = std::make_unique<AppHarness>();
        sim = h->bootReady(c.simArgs, c.settings);
        ASSERT_TRUE(sim) << h->simError.toStdString();
        // The wrapper passes its arguments to the real tool and then runs the extra line. In "tool
        // failed" the error text therefore follows normal tool output, and the expected result is
        // tool_failed with code 3.
        if (!c.toolAfter.isEmpty())
            h->app->setUploadTool(WriteEspotaScript(h->dir.filePath(QStringLiteral("tool")),
                                                    QStringLiteral("\"$TOOL\" \"$@\"\n") + c.toolAfter));
        // The record is in the file when the result dialog opens.
        QList<UpdateRecord> atResult;
        // Taking a snapshot of the file inside the result callback proves that the row exists
        // before the result is shown, not only after writeCommand returns.
        h->op.onWriteResult = [&](UpdateOutcome) { atResult = stored(); };
        // The one-millisecond margins on both sides allow for clock granularity when the stored
        // times are compared with this window.
        const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
        h->app->writeCommand();
        const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);
        ASSERT_EQ(atResult.size(), 1) << logText().toStdString();
        const QList<UpdateRecord> rows = stored();
        ASSERT_EQ(rows.size(), 1);
        const UpdateRecord& r = rows[0];
        EXPECT_EQ(r.uuid, atResult[0].uuid);
        // A lowercase version-4 UUID: the third group must begin with 4.
        EXPECT_TRUE(QRegularExpression(
                        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                        .match(r.uuid)
                        .hasMatch())
            << r.uuid.toStdString();
        EXPECT_GE(r.startedAt, before);
        EXPECT_LE(r.finishedAt, after);
        // The finish time is exactly the start plus durationMs, so the three columns can never
        // disagree.
        EXPECT_EQ(r.finishedAt, r.startedAt.addMSecs(r.durationMs));
        EXPECT_GT(r.durationMs, 0);
        EXPECT_EQ(r.station, QSysInfo::machineHostName());
        // USER comes first; LOGNAME is used only when USER is not set.
        EXPECT_EQ(r.operatorName, qEnvironmentVariable("USER", qEnvironmentVariable("LOGNAME")));
        EXPECT_FALSE(r.programVersion.isEmpty());
        EXPECT_EQ(r.firmwareId, QStringLiteral("1022IFB00"));
        EXPECT_EQ(r.imageSha256, Sha256Of(image));
        EXPECT_EQ(r.imageSize, image.size());
        EXPECT_EQ(r.port, sim->linkPath());
        EXPECT_EQ(r.model, QStringLiteral("PL-RZ41-IFB"));
        EXPECT_EQ(r.targetId, QStringLiteral("1234"));
        // The version the simulated board reports before the update. romAfter differs by case: the
        // "version differs" board reports 1022IFB01 and ends as aborted, code 1, NG-B03, while
        // timeout and tool failure leave it empty.
        EXPECT_EQ(r.romBefore, QStringLiteral("1021IFB00"));
        EXPECT_EQ(r.romAfter, QString::fromLatin1(c.romAfter));
        EXPECT_EQ(r.outcome, QString::fromLatin1(c.outcome));
        EXPECT_EQ(r.outcomeCode, std::optional<int>(c.code));
        EXPECT_EQ(r.ngCode, QString::fromLatin1(c.ngCode));
        // Every stage the update went through, in whole milliseconds that add up to no more
        // than the whole (each may have been rounded up by one).
        const QJsonObject stages = QJsonDocument::fromJson(r.stages.toUtf8()).object();
        EXPECT_TRUE(stages.contains(QStringLiteral("Wi-Fi接続待ち"))) << r.stages.toStdString();
        EXPECT_TRUE(stages.contains(QStringLiteral("転送"))) << r.stages.toStdString();
        qint64 staged = 0;
        // A value that is not an integer counts as -1000000, which drives the sum below zero so
        // the next check fails.
        for (const QJsonValue& ms : stages) staged += ms.toInteger(-1000000);
        EXPECT_GE(staged, 0);
        // Each stage may have been rounded up by one. For example, stages of 100.4, 100.3 and
        // 100.3 ms in a 301 ms update are stored as 101 each: 303, which is at most 301 + 3.
        EXPECT_LE(staged, r.durationMs + stages.size());
        EXPECT_EQ(r.uploader, h->app->config().option().App_ESPOta);
        // Hashed from the file now at the recorded path, so the row must name the tool that was
        // actually configured.
        EXPECT_EQ(r.uploaderSha256, Sha256Of(FileBytes(r.uploader)));
        // Known once the board has taken the whole image.
        if (c.code == 0 || c.code == 1) {
            EXPECT_EQ(r.bytesSent, std::optional<qint64>(image.size()));
        } else {
            EXPECT_FALSE(r.bytesSent.has_value());
        }
        // A new row has never been synced.
        EXPECT_FALSE(r.syncedAt.has_value());
        // The path is relative to the records folder and named by the local date, not UTC. The
        // next line checks that this log file exists.
        EXPECT_EQ(r.logFile, QStringLiteral("logs/") + QDate::currentDate().toString(Qt::ISODate) +
                                 QStringLiteral(".log"));
        EXPECT_TRUE(QFile::exists(QFileInfo(recordsPath()).path() + QLatin1Char('/') + r.logFile));
        // Without an NG the code is NULL in the file itself, not an empty text.
        {
            // A raw SQL connection named "probe" is used because UpdateRecord shows a NULL and an
            // empty text alike as an empty QString.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
            db.setDatabaseName(recordsPath());
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec(QStringLiteral("SELECT ng_code IS NULL, synced_at IS NULL FROM updates")));
            ASSERT_TRUE(q.next());
            // ng_code is NULL only for the ok case (code 0). Every other case carries its NG code.
            EXPECT_EQ(q.value(0).toBool(), c.code == 0);
            EXPECT_TRUE(q.value(1).toBool());
        }
        // The QSqlDatabase left scope with the block above. Removing the connection now, and not
        // while a handle is alive, lets the next case add "probe" again.
        QSqlDatabase::removeDatabase(QStringLiteral("probe"));
        // Closed and released here so the next case starts from a new harness and TearDown finds
        // nothing left to close.
        h->app->closeSequence();
        h.reset();
    }
}

TEST_F(Records, RefusedBoardIsRecordedBeforeItsBox) {
    h = std::make_unique<AppHarness>();
    // boot and not bootReady: startUp is called here, and it must reject this model.
    sim = h->boot({QStringLiteral("--model"), QStringLiteral("PL-RZ42-IFB")});
    ASSERT_TRUE(sim) << h->simError.toStdString();
    QList<UpdateRecord> atBox;
    // Taking a snapshot when the box is shown proves the refusal was written before the operator
    // sees it.
    h->boxes.onShow = [&](const MessageBoxRequest&) { atBox = stored(); };
    EXPECT_EQ(h->app->startUp(), StartupResult::ModelRejected);
    ASSERT_EQ(atBox.size(), 1);
    const UpdateRecord& r = atBox[0];
    EXPECT_EQ(r.outcome, QStringLiteral("refused"));
    // A refusal has no outcome code, unlike the four update outcomes above.
    EXPECT_FALSE(r.outcomeCode.has_value());
    EXPECT_EQ(r.model, QStringLiteral("PL-RZ42-IFB"));
    EXPECT_EQ(r.romBefore, QStringLiteral("1021IFB00"));
    // Nothing was updated, so romAfter and targetId stay empty, while the port and the ROM version
    // read before the refusal are kept.
    EXPECT_EQ(r.romAfter, QString());
    EXPECT_EQ(r.targetId, QString());
    EXPECT_EQ(r.port, sim->linkPath());
}

TEST_F(Records, BoardTextsWithControlCharactersQuotesAndHighBytesAreKeptWhole) {
    // Bytes as a board may send them: a comma, quotes, a line break, a control
    // character and bytes over 0x7F.
    const QString model = QStringLiteral("PL-RZ41,\"x\"\x01\nü");
    // The name still contains the accepted model text (see the ModelCheck table), so start-up goes
    // on and the update runs.
    h = std::make_unique<AppHarness>();
    sim = h->bootReady({QStringLiteral("--model"), model});
    ASSERT_TRUE(sim) << h->simError.toStdString();
    // The record is compared with the name as the app shows it, not with the raw string, so any
    // change the app makes while decoding the board's reply is allowed. The quotes, however, must
    // survive into the record.
    const QString shownModel = h->app->attachedBoard().ModelName;
    h->app->writeCommand();
    EXPECT_EQ(h->op.writeResults, std::vector<UpdateOutcome>{UpdateOutcome::Ok});
    const QList<UpdateRecord> rows = stored();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].model, shownModel);
    EXPECT_TRUE(rows[0].model.contains(QStringLiteral("\"x\""))) << rows[0].model.toStdString();
}

TEST_F(Records, SessionLogHoldsEveryPaneLineWithClassAndTimeButNeverThePassword) {
    h = std::make_unique<AppHarness>();
    sim = h->bootReady({});
    ASSERT_TRUE(sim) << h->simError.toStdString();
    // Diagnostic mode is what puts the verbose lines and the full uploader command line into the
    // pane.
    h->app->enableDiagnosticMode();
    h->app->writeCommand();
    ASSERT_EQ(h->op.writeResults, std::vector<UpdateOutcome>{UpdateOutcome::Ok});
    // The pane shows the command line with the password in diagnostic mode ...
    EXPECT_TRUE(logText().contains(QStringLiteral("--auth=") + kOtaPassword));
    const QString file = sessionLogText();
    // ... the file never.
    EXPECT_FALSE(file.contains(kOtaPassword));
    // In the file the password is replaced by exactly eight asterisks.
    EXPECT_TRUE(file.contains(QStringLiteral("--auth=********"))) << file.toStdString();
    // Each line is an ISO time with milliseconds and either Z or an offset, then the class padded
    // to seven characters: always, verbose, trace or tool. That padding is why the literals below
    // have two spaces after "always".
    const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d) "
                       "(always |verbose|trace  |tool   ) .*$"));
    for (const QString& line : file.split('\n', Qt::SkipEmptyParts))
        EXPECT_TRUE(stamp.match(line).hasMatch()) << line.toStdString();
    for (const char* expected : {" always  OK:ファームウェア書き込みが正常に完了しました。",
                                 " verbose OK: Program Update", " always  IFB-ROMVer : 1022IFB00"}) {
        EXPECT_TRUE(file.contains(QString::fromUtf8(expected))) << expected;
    }
    EXPECT_TRUE(file.contains(QStringLiteral(" trace   ")));
    EXPECT_TRUE(file.contains(QStringLiteral(" tool    ")));
    // Every pane line is in the file, in order; the pane's clearing at 2000
    // lines leaves the file alone.
    const int fileLines = static_cast<int>(file.count('\n'));
    EXPECT_GE(fileLines, static_cast<int>(h->op.log.lines.size()));
    // 2100 lines pass the pane's 2000-line limit, so the pane clears while the file must keep
    // everything.
    for (int i = 0; i < 2100; ++i) h->app->log().WriteLog(QStringLiteral("filler %1").arg(i), true);
    EXPECT_LT(h->op.log.lines.size(), 2000);
    const QString after = sessionLogText();
    // The file is only appended to: its earlier content stays a prefix, and both the first and the
    // last filler line follow it.
    EXPECT_TRUE(after.startsWith(file));
    EXPECT_TRUE(after.contains(QStringLiteral(" always  filler 0\n")));
    EXPECT_TRUE(after.contains(QStringLiteral(" always  filler 2099\n")));
}

// A records file that cannot take the record: the update runs and ends as
// without records, the board gets its mode back, the log says so once.
TEST_F(Records, UnusableRecordsFileNeverChangesTheUpdate) {
    // spoil prepares the records path before the app starts, so the app meets the bad file from
    // its first use.
    struct Case {
        const char* name;
        std::function<void(const QString& recordsPath)> spoil;
    };
    // Declared outside the cases so the sqlite3 process, and its lock, lasts through the whole
    // update.
    std::unique_ptr<QProcess> locker;
    const Case cases[] = {
        {"corrupt file",
         [](const QString& path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(QByteArray(8192, 'x'));
         }},
        {"locked by another process",
         [&locker](const QString& path) {
             {
                 RecordStore store(path);
                 ASSERT_TRUE(store.open());
             }
             locker = std::make_unique<QProcess>();
             locker->start(QStringLiteral("sqlite3"), {path});
             ASSERT_TRUE(locker->waitForStarted()) << "sqlite3 missing";
             // BEGIN EXCLUSIVE keeps the database locked while the transaction stays open. The
             // SELECT prints a line, so waitForReadyRead proves the lock is held before the app
             // boots.
             locker->write(
                 "BEGIN EXCLUSIVE; INSERT INTO updates (uuid, started_at, finished_at, outcome) "
                 "VALUES ('lock', '', '', 'ok'); SELECT 'held';\n");
             ASSERT_TRUE(locker->waitForReadyRead(5000));
         }},
        {"records path taken by a folder", [](const QString& path) { QDir().mkpath(path); }},
    };
    // Records still held at the end go to the user's data folder: a folder of this test.
    QTemporaryDir userData;
    // Pointed at a temporary folder so held records never reach the real user's data folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(userData.path()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h = std::make_unique<AppHarness>();
        MakeFolder(ProgramFolder(h->exePath));
        // The path is spoiled before boot, so start-up already meets the bad file.
        c.spoil(RecordsFileBeside(h->settingsPath));
        sim = h->bootReady({});
        ASSERT_TRUE(sim) << h->simError.toStdString();
        h->app->writeCommand();
        EXPECT_EQ(h->op.writeResults, std::vector<UpdateOutcome>{UpdateOutcome::Ok})
            << logText().toStdString();
        EXPECT_TRUE(
            h->op.log.lines.contains(QStringLiteral("OK:ファームウェア書き込みが正常に完了しました。")));
        h->app->closeSequence();
        // Whatever happened to the records, the close still restores the board's mode 3.
        EXPECT_EQ(sim->lastMode(), 3) << "the board's mode is restored";
        // Counted in the session log: the pane starts empty after the start-up.
        const int told = static_cast<int>(sessionLogText().count(QStringLiteral("記録ファイル")));
        if (QString::fromLatin1(c.name) == QLatin1String("corrupt file")) {
            // Set aside, and the records go on in a new file.
            EXPECT_EQ(told, 2) << sessionLogText().toStdString();  // the message names it twice
            // After the damaged file is set aside, a new file takes this update's row, and the old
            // bytes keep a damaged-* name beside it.
            EXPECT_EQ(stored().size(), 1);
            QStringList aside = QDir(QFileInfo(recordsPath()).path())
                                    .entryList({QStringLiteral("records.sqlite.damaged-*")}, QDir::Files);
            ASSERT_EQ(aside.size(), 1);
            EXPECT_EQ(FileBytes(QFileInfo(recordsPath()).path() + '/' + aside[0]), QByteArray(8192, 'x'));
        } else {
            EXPECT_EQ(told, 1) << sessionLogText().toStdString();
            // A lock or a folder cannot be set aside, so the record stays held in memory as one
            // pending entry.
            EXPECT_EQ(h->app->records().pendingCount(), 1);
            if (locker) {
                // Quitting the shell ends its open transaction without a commit, so the 'lock' row
                // never lands. The two stored rows are then the held update and the refusal below.
                locker->write(".quit\n");
                locker->closeWriteChannel();
                locker->waitForFinished(5000);
                locker.reset();
                // The held record goes in with the next one.
                UpdateFacts refused;
                refused.startedAt = QDateTime::currentDateTimeUtc();
                refused.durationMs = 1;
                refused.outcome = RecordOutcome::Refused;
                h->app->records().commit(refused);
                EXPECT_EQ(h->app->records().pendingCount(), 0);
                EXPECT_EQ(stored().size(), 2);
                // One message for both rows, not one per row.
                EXPECT_EQ(linesContaining(QStringLiteral("保留していた記録 2 件を書き込みました。")), 1);
            }
        }
        h.reset();
    }
    // Unset so later tests see the default data folder.
    qunsetenv("XDG_DATA_HOME");
}

}  // namespace
