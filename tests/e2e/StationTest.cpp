// Station mode against the simulator: board after board in one run, in the
// window's core (scripted operator) and in batch mode (the real program).
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <algorithm>
#include <csignal>
#include <iterator>

#include "AppHarness.h"
#include "BatchRun.h"
#include "DeveloperTraces.h"
#include "EventWait.h"
#include "QtPrinters.h"
#include "RecordStore.h"
#include "TestFiles.h"

using namespace ifb;
using namespace ifb::test;

namespace {

// Oldest first.
QList<UpdateRecord> StoredRecords(const QString& settingsPath) {
    // The records file is found from the settings path, so each harness or batch run reads only
    // the records it wrote. If the store does not open, the helper returns an empty list, and the
    // callers' size checks then fail.
    RecordStore store(RecordsFileBeside(settingsPath));
    // Only the first 100 rows are read, which is far more than any test here stores (three at
    // most). Reversing them gives oldest first, so index 0 is the first unit's record.
    QList<UpdateRecord> rows = store.open() ? store.page({}, 0, 100) : QList<UpdateRecord>{};
    std::reverse(rows.begin(), rows.end());
    return rows;
}

// Polls `done` about every 20 ms while Qt events keep running, so signals such as a board arriving
// can be delivered during the wait.
bool WaitUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs) PauseWithEvents(20);
    // The condition is checked once more after the loop. A condition that becomes true just as the
    // limit runs out still counts as met.
    return done();
}

// Simulator arguments for a board whose flash write fails, so its unit ends as ToolFailed / NG,
// with target ID BEEF.
const QStringList kRejectingBoard{QStringLiteral("--ota-corrupt"), QStringLiteral("--target-id"),
                                  QStringLiteral("BEEF")};
// Simulator arguments for a board that already runs ROM 1022IFB00, the version the tests treat as
// current, with target ID CAFE.
const QStringList kCurrentBoard{QStringLiteral("--rom"), QStringLiteral("1022IFB00"),
                                QStringLiteral("--target-id"), QStringLiteral("CAFE")};

// Boots a station on a default board: unit 1 is ready to write.
std::unique_ptr<SimProcess> BootStation(AppHarness& h, const QStringList& simArgs = {},
                                        const QMap<QString, QString>& settings = {}) {
    auto sim = h.boot(simArgs, settings);
    if (!sim) return nullptr;
    // Adapter lookup is replaced with one that reports no adapters, so the result does not depend
    // on the machine's network setup.
    h.app->services().networkAdapters = [] { return QList<NetworkAdapter>{}; };
    h.app->setStationMode(true);
    // Stands in for the operator. Each time the station reports a new board, "next board" is
    // pressed, so a re-plugged board is taken without the test calling it.
    QObject::connect(&h.app->station(), &Station::boardArrived, h.app.get(),
                     [&h] { h.app->nextBoardCommand(); });
    // If start-up is not Ready, `sim` is destroyed on return and the caller's ASSERT on the null
    // pointer stops the test.
    if (h.app->startUp() != StartupResult::Ready) return nullptr;
    return sim;
}

// The modes the board was asked to take (SetIFBMode) from its request number `from` on.
QList<int> ModesAsked(const SimProcess& sim, qsizetype from = 0) {
    // `requests()` and `requestFrames()` are parallel lists with the same index. Each frame is
    // text of space-separated hex bytes.
    const QStringList names = sim.requests();
    const QStringList frames = sim.requestFrames();
    QList<int> modes;
    for (qsizetype i = from; i < names.size(); ++i) {
        if (names[i] != QLatin1String("SetIFBMode")) continue;
        const QStringList bytes = frames[i].split(QLatin1Char(' '));
        // Bytes 5 and 6 form a little-endian 16-bit mode, because `<<` binds tighter than `|`. For
        // example, "03" and "00" give 3 | 0<<8 = 3. A frame too short for these bytes gives empty
        // strings, which read as 0.
        modes.append(bytes.value(5).toInt(nullptr, 16) | bytes.value(6).toInt(nullptr, 16) << 8);
    }
    return modes;
}

// Log line expected when "next board" finds a different board behind the port, so the earlier
// board's mode is not sent to it.
const QString kBoardChanged =
    QStringLiteral("ボードが入れ替わっていたため、前のボードの動作モードは戻しません。");
// Log line expected each time restoring mode 3 is still refused after a retry.
const QString kRestoreFailed = QStringLiteral("NG: 動作モード (3) を戻せませんでした。");

TEST(Station, ThreeBoardsInARowReplugAndFixture) {
    AppHarness h;
    auto first = BootStation(h);
    ASSERT_TRUE(first) << h.simError.toStdString();
    Station& station = h.app->station();
    // Unit 1: written, then given back; the station waits.
    h.app->writeCommand();
    EXPECT_TRUE(station.waitingForBoard());
    EXPECT_FALSE(h.op.writeCommandAvailable) << "no board to write";
    ASSERT_FALSE(h.op.statusTexts.isEmpty());
    EXPECT_EQ(h.op.statusTexts.last(), QStringLiteral("次のボードを接続してください"));
    // Mode 3 is the mode the default board had before the check, and it is what every written
    // board must end in.
    EXPECT_EQ(first->lastMode(), 3) << "the first board has its mode back";

    // Unit 2: a re-plug brings a board that rejects the image (its flash write fails).
    const QString link = first->linkPath();
    first->stop();
    auto second = std::make_unique<SimProcess>(kRejectingBoard);
    second->useLink(link);
    ASSERT_TRUE(second->start()) << second->error().toStdString();
    // No explicit call here: the boardArrived connection made in BootStation triggers the take,
    // and the test only waits up to 15 s for it.
    ASSERT_TRUE(WaitUntil([&] { return !station.waitingForBoard(); }, 15000)) << "the re-plug was not seen";
    EXPECT_EQ(h.app->attachedBoard().TargetId, QStringLiteral("BEEF"));
    EXPECT_TRUE(h.op.writeCommandAvailable) << "the next board may be written";
    h.app->writeCommand();
    EXPECT_EQ(second->lastMode(), 3);

    // Unit 3: behind a fixture the port stays; the operator says the next board is there.
    second->stop();
    auto third = std::make_unique<SimProcess>(kCurrentBoard);
    third->useLink(link);
    ASSERT_TRUE(third->start()) << third->error().toStdString();
    // Behind a fixture the port never disappears, so no arrival is signalled and the operator's
    // command has to start the take.
    h.app->nextBoardCommand();
    EXPECT_TRUE(h.op.log.lines.contains(QStringLiteral("ファームウェアは最新です (1022IFB00)")));
    EXPECT_TRUE(station.waitingForBoard()) << "a current board is given back at once";
    // Both -1 and 3 are accepted here, unlike the written boards, which must end at exactly 3.
    EXPECT_TRUE(third->lastMode() == -1 || third->lastMode() == 3) << "a current board keeps its mode";

    // Only two write results, because the current board of unit 3 was skipped without a write.
    EXPECT_EQ(h.op.writeResults, (std::vector<UpdateOutcome>{UpdateOutcome::Ok, UpdateOutcome::ToolFailed}));
    const StationCounters& n = station.counters();
    EXPECT_EQ(n.units, 3);
    EXPECT_EQ(n.ok, 1);
    EXPECT_EQ(n.ng, 1);
    // Three units split as 1 OK + 1 NG + 1 current, so each unit is counted exactly once.
    EXPECT_EQ(n.current, 1);
    EXPECT_FALSE(n.lastNg.isEmpty());
    for (int unit = 1; unit <= 3; ++unit)
        EXPECT_TRUE(h.op.log.lines.contains(QStringLiteral("------- ユニット %1 -------").arg(unit)));

    // Oldest first, so rows[i] belongs to unit i+1. The default board's target ID is 1234.
    const QList<UpdateRecord> rows = StoredRecords(h.settingsPath);
    ASSERT_EQ(rows.size(), 3);
    const struct {
        const char* outcome;
        const char* targetId;
    } expected[] = {{"ok", "1234"}, {"tool_failed", "BEEF"}, {"current", "CAFE"}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(rows[i].outcome, QLatin1String(expected[i].outcome));
        EXPECT_EQ(rows[i].targetId, QLatin1String(expected[i].targetId));
        EXPECT_EQ(rows[i].unit, std::optional<int>(i + 1));
    }
    // The NG code stored for the failed unit is the same one the counters keep as the last NG.
    EXPECT_EQ(rows[1].ngCode, n.lastNg);

    // Closed while waiting: no board is attached, none is touched.
    const qsizetype asked = third->requests().size();
    h.app->closeSequence();
    EXPECT_EQ(third->requests().size(), asked);
}

TEST(Station, ABoardUnpluggedMidUnitIsCountedAndTheNextOneGoesOn) {
    AppHarness h;
    auto first = BootStation(h);
    ASSERT_TRUE(first) << h.simError.toStdString();
    const QString link = first->linkPath();
    // Pulled out while the PC joins its access point.
    h.op.onJoinShown = [&first] { first->kill(); };
    h.app->writeCommand();
    // Cleared so the second unit's write is not interrupted too.
    h.op.onJoinShown = nullptr;
    ASSERT_EQ(h.op.writeResults.size(), 1u);
    // Any non-OK outcome passes: the test checks only that the unit ended and was counted, not how
    // it failed.
    EXPECT_NE(h.op.writeResults[0], UpdateOutcome::Ok);
    EXPECT_TRUE(h.app->station().waitingForBoard());

    // A default board on the same link path takes the place of the killed one.
    auto second = std::make_unique<SimProcess>();
    second->useLink(link);
    ASSERT_TRUE(second->start()) << second->error().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return !h.app->station().waitingForBoard(); }, 15000));
    h.app->writeCommand();
    ASSERT_EQ(h.op.writeResults.size(), 2u);
    EXPECT_EQ(h.op.writeResults[1], UpdateOutcome::Ok) << h.op.log.lines.join('\n').toStdString();
    EXPECT_EQ(second->lastMode(), 3);
    EXPECT_EQ(h.app->station().counters().units, 2);
    EXPECT_EQ(h.app->station().counters().ok, 1);
    // The pulled-out unit counts as NG, so two units give 1 OK and 1 NG.
    EXPECT_EQ(h.app->station().counters().ng, 1);
}

TEST(Station, NextBoardOnAPortThatFailsAsksForThePort) {
    AppHarness h;
    auto first = BootStation(h);
    ASSERT_TRUE(first) << h.simError.toStdString();
    h.app->writeCommand();
    // The next board comes on another port.
    first->stop();
    SimProcess second;
    ASSERT_TRUE(second.start()) << second.error().toStdString();
    // The number of port dialogs shown so far. The next-board command must add exactly one.
    const size_t dialogs = h.op.portDialogSetups.size();
    // Plays the operator in the port dialog: it lists only the new link, with a "(pty)" suffix,
    // and selects it.
    h.op.portDialogEdit = [&second](PortDialogResult& r) {
        r.items = {second.linkPath() + QStringLiteral("(pty)")};
        r.selectedIndex = 0;
    };
    h.app->nextBoardCommand();
    EXPECT_EQ(h.op.portDialogSetups.size(), dialogs + 1);
    EXPECT_FALSE(h.app->station().waitingForBoard());
    // The chosen port is stored without the "(pty)" suffix.
    EXPECT_EQ(h.app->config().option().ComPort, second.linkPath());
    EXPECT_TRUE(h.op.log.lines.contains(QStringLiteral("------- ユニット 2 -------")));
}

TEST(Station, ACurrentBoardIsWrittenOnlyWhenTheOperatorAsks) {
    AppHarness h;
    auto sim = BootStation(h, kCurrentBoard);
    ASSERT_TRUE(sim) << h.simError.toStdString();
    Station& station = h.app->station();
    // A current board at start-up is skipped and given back at once, yet writing it stays
    // possible.
    EXPECT_TRUE(station.waitingForBoard()) << "skipped and given back";
    EXPECT_TRUE(h.op.writeCommandAvailable);
    h.app->writeCommand();
    EXPECT_EQ(h.op.writeResults, std::vector<UpdateOutcome>{UpdateOutcome::Ok});
    EXPECT_EQ(station.counters().units, 1);
    EXPECT_EQ(station.counters().ok, 1);
    // Once the operator writes the skipped board, it counts as OK, not as current, although the
    // skip record stays in the file.
    EXPECT_EQ(station.counters().current, 0);
    const QList<UpdateRecord> rows = StoredRecords(h.settingsPath);
    // Two records: the skip first, then the write, which alone is checked for unit number 1.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].outcome, QStringLiteral("current"));
    EXPECT_EQ(rows[1].outcome, QStringLiteral("ok"));
    EXPECT_EQ(rows[1].unit, std::optional<int>(1));
}

// With ifb.station on, a unit's life is traced: numbered, taken, given back.
TEST(Station, TracesEachUnitTakenAndGivenBackWhenSwitchedOn) {
    // Turns on the ifb.station trace category for this test, so unit events go to the developer
    // trace lines.
    DeveloperTraces traces(QStringLiteral("ifb.station=true"));
    AppHarness h;
    auto sim = BootStation(h, kCurrentBoard);
    ASSERT_TRUE(sim) << h.simError.toStdString();
    const QStringList& lines = DeveloperTraces::lines();
    const QString all = lines.join('\n');
    for (const char* pattern :
         {"ifb.station: unit 1 numbered", "ifb.station: unit 1 given back, mode restored"}) {
        // Anchored at both ends, so each trace must be a whole line and not part of a longer one.
        const QRegularExpression line(QStringLiteral("^") + QString::fromUtf8(pattern) + QStringLiteral("$"));
        EXPECT_TRUE(lines.indexOf(line) >= 0) << pattern << "\n" << all.toStdString();
    }
}

TEST(Station, OffKeepsTheSingleBoardRun) {
    AppHarness h;
    // Started without station mode, with a board that already has the current ROM.
    auto sim = h.bootReady({QStringLiteral("--rom"), QStringLiteral("1022IFB00")});
    ASSERT_TRUE(sim) << h.simError.toStdString();
    // Only told: the write stays possible.
    EXPECT_FALSE(h.app->station().waitingForBoard());
    h.app->writeCommand();
    EXPECT_EQ(h.op.writeResults, std::vector<UpdateOutcome>{UpdateOutcome::Ok})
        << h.op.log.lines.join('\n').toStdString();
    EXPECT_FALSE(h.app->station().waitingForBoard());
    // No unit banners appear when station mode is off.
    EXPECT_FALSE(h.op.log.lines.join('\n').contains(QStringLiteral("ユニット")));
    h.app->closeSequence();
    // After the close, the settings file has no [Station] section.
    EXPECT_FALSE(h.settingsText().contains(QStringLiteral("[Station]")));
}

// What one unit's record should say.
struct ExpectedRecord {
    const char* outcome;
    std::optional<int> unit;
    std::optional<int> outcomeCode;
};

void ExpectRecords(const QList<UpdateRecord>& rows, const std::vector<ExpectedRecord>& expected) {
    // On a size mismatch, the ASSERT returns from this helper only. The calling test goes on to
    // its other checks.
    ASSERT_EQ(static_cast<size_t>(rows.size()), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i + 1);
        const UpdateRecord& row = rows[static_cast<qsizetype>(i)];
        EXPECT_EQ(row.outcome, QLatin1String(expected[i].outcome));
        EXPECT_EQ(row.unit, expected[i].unit);
        EXPECT_EQ(row.outcomeCode, expected[i].outcomeCode);
        // Only an update that went wrong has an NG code.
        if (row.outcome != QLatin1String("aborted") && row.outcome != QLatin1String("timeout") &&
            row.outcome != QLatin1String("tool_failed")) {
            EXPECT_TRUE(row.ngCode.isEmpty()) << row.ngCode.toStdString();
        }
    }
}

// The counters the window showed last while station mode was on.
QString LastCountersShown(const AppHarness& h) {
    // Walks the window's station views from newest to oldest and takes the first one with station
    // mode enabled. It returns an empty string if station mode was never shown on.
    for (auto view = h.op.stationViews.rbegin(); view != h.op.stationViews.rend(); ++view)
        if (view->enabled) return view->counters;
    return QString();
}

// Each way a unit can end in the window: the counters shown and the records
// file say the same, once per board.
TEST(Station, EachEndOfAUnitIsCountedAndRecordedOnceAsWhatItWas) {
    // Each row plays one way a unit can end in a fresh harness. It then gives the counter text the
    // window must show last and the records in order.
    struct Row {
        const char* name;
        std::function<std::unique_ptr<SimProcess>(AppHarness&)> play;
        QString counters;
        std::vector<ExpectedRecord> records;
    } rows[] = {
        {"Wi-Fi join cancelled",
         [](AppHarness& h) {
             auto sim = BootStation(h);
             // Set after boot, so only the write's join question is answered no, and the unit ends
             // cancelled.
             h.op.joinAnswer = false;
             if (sim) h.app->writeCommand();
             return sim;
         },
         QStringLiteral("台数: 1  OK: 0  NG: 0  最新: 0  中断: 1"),
         {{"cancelled", 1, std::nullopt}}},
        {"station mode switched off, the board written again",
         [](AppHarness& h) {
             auto sim = BootStation(h);
             if (!sim) return sim;
             h.app->writeCommand();
             // Switched off after unit 1 was given back. The next write runs as the one-board run.
             h.app->setStationMode(false);
             // The board given back restarts; then it is written again.
             PauseWithEvents(1500);
             h.app->writeCommand();
             return sim;
         },
         QStringLiteral("台数: 1  OK: 1  NG: 0  最新: 0"),
         {{"ok", 1, 0}, {"ok", std::nullopt, 0}}},
        {"station mode switched on with a board attached",
         [](AppHarness& h) {
             // Booted as a one-board run. Station mode is switched on only after the board is
             // already attached.
             auto sim = h.bootReady({});
             if (!sim) return sim;
             h.app->setStationMode(true);
             h.app->writeCommand();
             return sim;
         },
         QStringLiteral("台数: 1  OK: 1  NG: 0  最新: 0"),
         {{"ok", 1, 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AppHarness h;
        // Each row gets its own AppHarness, so counters and records never carry over between rows.
        auto sim = row.play(h);
        ASSERT_TRUE(sim) << h.simError.toStdString();
        EXPECT_EQ(LastCountersShown(h), row.counters) << h.op.log.lines.join('\n').toStdString();
        ExpectRecords(StoredRecords(h.settingsPath), row.records);
        EXPECT_EQ(sim->lastMode(), 3) << "the board has its mode back";
        h.app->closeSequence();
    }
}

// Diagnostic mode is one switch: the link made for the next board traces
// its frames and received bytes like the one before.
TEST(Station, DiagnosticModeStaysWholeForTheNextBoard) {
    AppHarness h;
    auto sim = BootStation(h);
    ASSERT_TRUE(sim) << h.simError.toStdString();
    // Turned on before the write, so the test can show it still holds after the link for the next
    // board is made.
    h.app->enableDiagnosticMode();
    h.app->writeCommand();
    // The same board again: now current, it is given back at once, the link stays.
    h.app->nextBoardCommand();
    ASSERT_NE(h.app->link(), nullptr);
    EXPECT_TRUE(h.app->config().verboseLog());
    EXPECT_TRUE(h.app->link()->tracing());
    EXPECT_TRUE(h.app->link()->rxTracing());
    const QStringList& log = h.op.log.lines;
    // Search starts at unit 2's banner, so a trace from unit 1 cannot satisfy the check.
    const qsizetype banner = log.indexOf(QStringLiteral("------- ユニット 2 -------"));
    ASSERT_GE(banner, 0);
    // The traced frame must come after the banner, and the line right after it must be a
    // received-bytes trace.
    const qsizetype request = log.indexOf(QStringLiteral("02 00 45 01 90 03 DB 0D "), banner);
    ASSERT_GE(request, 0) << "the next board's ROM version request is traced";
    // Guards the index before `log[request + 1]` is read.
    ASSERT_LT(request + 1, log.size());
    EXPECT_TRUE(log[request + 1].startsWith(QStringLiteral("RX:"))) << log[request + 1].toStdString();
    h.app->closeSequence();
}

// The one-board run, then station mode on: the board is given back at once and
// the close does not touch it again. A cancel end left it in USB mode.
TEST(Station, TurnedOnAfterAnUpdateTheBoardEndsInItsOwnMode) {
    const struct {
        const char* name;
        bool joined;
        // Per case, the SetIFBMode values expected after the initial 0. One 3 means the close did
        // not restore the board a second time.
        QList<int> restores;  // after the check's switch to USB mode
    } cases[] = {{"cancel end", false, {3}}, {"update with its closing steps", true, {3}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness h;
        auto sim = h.bootReady({});
        ASSERT_TRUE(sim) << h.simError.toStdString();
        // false declines the join, which gives the cancel end. true lets the update run through
        // its closing steps.
        h.op.joinAnswer = c.joined;
        h.app->writeCommand();
        // Turned on after the update, while the board is still attached. It is given back right
        // away.
        h.app->setStationMode(true);
        EXPECT_TRUE(h.app->station().waitingForBoard());
        h.app->closeSequence();
        EXPECT_EQ(sim->lastMode(), 3) << h.op.log.lines.join('\n').toStdString();
        // Traced: the first request is 0 (the check's switch to USB mode), then the single restore
        // to 3. So the close after giving back sends no other mode.
        EXPECT_EQ(ModesAsked(*sim), QList<int>{0} + c.restores);
    }
}

// A board that refuses its mode back is asked once more; still refused, the log
// says so and the station asks again before it lets the board go, as the close
// sequence of the one-board run would.
TEST(Station, ARefusedRestoreIsAskedAgainAndLogged) {
    // `refusals` goes to the simulator's --nack-command. `asked` is the expected number of
    // SetIFBMode requests, and `failuresLogged` the expected number of kRestoreFailed lines.
    const struct {
        const char* name;
        const char* refusals;
        int asked;
        int failuresLogged;
    } cases[] = {{"refused once", "SetIFBMode:1", 2, 0},
                 {"refused twice", "SetIFBMode:2", 3, 1},
                 {"refused always", "SetIFBMode", 4, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness h;
        // USBchange 0: every SetIFBMode the board sees is a restore.
        auto sim = BootStation(h, {QStringLiteral("--nack-command"), QLatin1String(c.refusals)},
                               {{QStringLiteral("USBchange"), QStringLiteral("0")}});
        ASSERT_TRUE(sim) << h.simError.toStdString();
        h.app->writeCommand();
        EXPECT_EQ(h.op.writeResults, std::vector<UpdateOutcome>{UpdateOutcome::Ok});
        // Every mode asked is 3: `QList<int>(c.asked, 3)` holds `asked` copies of 3.
        EXPECT_EQ(ModesAsked(*sim), QList<int>(c.asked, 3));
        EXPECT_EQ(h.op.log.lines.count(kRestoreFailed), c.failuresLogged)
            << h.op.log.lines.join('\n').toStdString();
        // Even when the board never took its mode back, the unit ends and the station waits for
        // the next board.
        EXPECT_TRUE(h.app->station().waitingForBoard()) << "the next board is awaited";
        const qsizetype asked = sim->requests().size();
        h.app->closeSequence();
        EXPECT_EQ(sim->requests().size(), asked) << "a board given back is left alone at close";
    }
}

// A take whose first check switched the board to USB mode and then failed
// checks it again (after the port dialog): the mode read first is what the
// board gets back.
TEST(Station, ASecondCheckOfOneTakeKeepsTheModeReadFirst) {
    AppHarness h;
    auto first = BootStation(h);
    ASSERT_TRUE(first) << h.simError.toStdString();
    h.app->writeCommand();
    const QString link = first->linkPath();
    first->stop();
    // This board starts in mode 5, and its first GetTCPIPParam is refused, so the first check
    // fails after it has already switched the board to USB mode.
    auto second = std::make_unique<SimProcess>(QStringList{QStringLiteral("--mode"), QStringLiteral("5"),
                                                           QStringLiteral("--nack-command"),
                                                           QStringLiteral("GetTCPIPParam:1")});
    second->useLink(link);
    ASSERT_TRUE(second->start()) << second->error().toStdString();
    // The port dialog shown after the failed check picks the same link again, which starts the
    // second check.
    h.op.portDialogEdit = [&link](PortDialogResult& r) {
        r.items = {link + QStringLiteral("(pty)")};
        r.selectedIndex = 0;
    };
    // The wait allows 30 s, twice the other re-plug waits, for two checks and the dialog in
    // between.
    ASSERT_TRUE(WaitUntil([&] { return !h.app->station().waitingForBoard(); }, 30000));
    ASSERT_TRUE(h.op.writeCommandAvailable) << h.op.log.lines.join('\n').toStdString();
    EXPECT_EQ(second->requests().count(QStringLiteral("GetIFBMode")), 2) << "checked twice";
    // The saved mode is 5, the mode read by the first check, not the USB mode the second check
    // found.
    EXPECT_EQ(h.app->attachedBoard().SavedBoardMode, 5);
    h.app->writeCommand();
    EXPECT_EQ(h.op.writeResults.size(), 2u);
    // The board ends in mode 5, not 3, so the restore uses the saved mode and not a fixed value.
    EXPECT_EQ(second->lastMode(), 5);
}

// "次のボード" with a board not yet given back: its mode goes back only to the
// same board. A target ID alone does not tell: it repeats across units.
TEST(Station, NextBoardGivesTheModeBackOnlyToTheSameBoard) {
    const struct {
        const char* name;
        // `swapTo` goes to the simulator's --swap-to, and `swapBoard()` below puts that board
        // behind the port. `same` is true where no swap happens.
        const char* swapTo;  // the board put behind the port; null: none
        bool same;
        bool onAfterTake = false;  // station mode switched on after the one-board start-up
    } cases[] = {{"the same board", nullptr, true},
                 {"the same board, station mode on after its take", nullptr, true, true},
                 {"same target ID, another access point", "1234:IFB-OTA-5678:5", false},
                 {"another target ID, same access point", "BEEF:IFB-OTA-1234:5", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness h;
        QStringList args;
        if (c.swapTo) args = {QStringLiteral("--swap-to"), QLatin1String(c.swapTo)};
        // With onAfterTake, the board is taken by the one-board start-up, and station mode is
        // switched on only afterwards.
        auto sim = c.onAfterTake ? h.bootReady(args) : BootStation(h, args);
        ASSERT_TRUE(sim) << h.simError.toStdString();
        if (c.onAfterTake) h.app->setStationMode(true);
        if (c.swapTo) {
            ASSERT_TRUE(sim->swapBoard());
        }
        // Only requests made by this command are looked at, not those from the first take.
        const qsizetype before = sim->requests().size();
        h.app->nextBoardCommand();
        const QList<int> modes = ModesAsked(*sim, before);
        ASSERT_FALSE(modes.isEmpty());
        // 3: the first board's mode given back; 0: the next board's own check.
        EXPECT_EQ(modes.first(), c.same ? 3 : 0);
        EXPECT_EQ(h.op.log.lines.contains(kBoardChanged), !c.same);
        // For a swapped board, the saved mode checked is 5, the next board's own, rather than 3.
        EXPECT_EQ(h.app->attachedBoard().SavedBoardMode, c.same ? 3 : 5);
        // Switched on with it attached, the first board became a unit too.
        EXPECT_EQ(h.app->station().counters().units, 2);
    }
}

TEST(StationBatch, RepeatTakesBoardAfterBoardAndEndsWithTheLastFailure) {
    BatchRunSetup setup;
    setup.name = QStringLiteral("station");
    // Three units in one run. Current boards are skipped rather than written.
    setup.args << QStringLiteral("--repeat") << QStringLiteral("3") << QStringLiteral("--skip-current");
    setup.trigger = QStringLiteral("Waiting for the next board...");
    // The trigger fires each time the waiting line is printed, so each wait gets a new board.
    setup.triggerRepeats = true;
    int swaps = 0;
    // The first swap brings the rejecting board and every later one brings a current board. With
    // the run's first default board, that gives units OK, NG, current.
    setup.action = [&swaps](BatchRun& run) { run.swapBoard(++swaps == 1 ? kRejectingBoard : kCurrentBoard); };
    BatchRun run(setup);
    ASSERT_TRUE(RunAll({&run}, 1, 240000)) << run.error().toStdString();
    // The run exits with the last failed unit's code, 3, even though unit 3 after it was skipped
    // as current.
    EXPECT_EQ(run.exitCode(), 3) << "the rejected image's unit" << run.err().toStdString();
    const QString err = run.err();
    EXPECT_TRUE(err.contains(QStringLiteral("unit 1: OK (0) ROM 1022IFB00, target ID 1234\n")))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("unit 2: NG (3) ROM 1021IFB00, target ID BEEF\n")))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("unit 3: current (0) ROM 1022IFB00, target ID CAFE\n")))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("units 3: OK 1, NG 1, current 1\n"))) << err.toStdString();
    EXPECT_FALSE(run.firmwareFileLeft());
    // Each board swapped out, here two, must have been left in mode 3.
    ASSERT_EQ(run.boardsBefore().size(), 2u);
    for (const auto& board : run.boardsBefore()) EXPECT_EQ(board->lastMode(), 3);
    // The last board was only skipped as current, so -1 is accepted besides 3.
    EXPECT_TRUE(run.sim().lastMode() == -1 || run.sim().lastMode() == 3);
    const QList<UpdateRecord> rows = StoredRecords(run.settingsPath());
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[2].outcome, QStringLiteral("current"));
    EXPECT_EQ(rows[2].unit, std::optional<int>(3));
    // The run's station mode is not the window's switch.
    EXPECT_FALSE(QString::fromUtf8(FileBytes(run.settingsPath())).contains(QStringLiteral("[Station]")));
}

TEST(StationBatch, ARefusedFirstBoardIsCountedAndTheNextOneWritten) {
    BatchRunSetup setup;
    setup.name = QStringLiteral("station, refused first");
    // This model makes the first board refuse the update (code 14). The swap at the wait brings a
    // default board.
    setup.simArgs = {QStringLiteral("--model"), QStringLiteral("PL-RZ42-IFB")};
    setup.args << QStringLiteral("--repeat") << QStringLiteral("2");
    setup.trigger = QStringLiteral("Waiting for the next board...");
    setup.action = [](BatchRun& run) { run.swapBoard({}); };
    BatchRun run(setup);
    ASSERT_TRUE(RunAll({&run}, 1, 180000)) << run.error().toStdString();
    // The exit code is the refused unit's 14, although unit 2 after it was OK.
    EXPECT_EQ(run.exitCode(), 14) << "the refused unit's code" << run.err().toStdString();
    EXPECT_TRUE(run.err().contains(QStringLiteral("unit 1: refused (14)"))) << run.err().toStdString();
    EXPECT_TRUE(run.err().contains(QStringLiteral("unit 2: OK (0)"))) << run.err().toStdString();
    // The refused unit counts as NG in the summary.
    EXPECT_TRUE(run.err().contains(QStringLiteral("units 2: OK 1, NG 1, current 0\n")))
        << run.err().toStdString();
    const QList<UpdateRecord> rows = StoredRecords(run.settingsPath());
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].outcome, QStringLiteral("refused"));
    EXPECT_EQ(rows[0].unit, std::optional<int>(1));
    EXPECT_EQ(rows[1].outcome, QStringLiteral("ok"));
    EXPECT_EQ(rows[1].unit, std::optional<int>(2));
}

// Each way a batch station unit can end: its line, the summary, the exit
// code and exactly one record that says what happened to the board.
TEST(StationBatch, EachEndOfAUnitIsCountedAndRecordedOnceAsWhatItWas) {
    // Runs one unit without asking, as used by the rows on current boards.
    const QStringList repeatOnce{QStringLiteral("--batch"), QStringLiteral("--yes"),
                                 QStringLiteral("--repeat"), QStringLiteral("1")};
    struct Row {
        const char* name;
        QStringList simArgs;
        QStringList args;
        QMap<QString, QString> settings;
        QByteArray input;
        // Output text at which SIGINT is sent to the run. If empty, no signal is sent.
        QString ctrlCAt;  // empty: no Ctrl+C
        int exitCode;
        QString unitLine;
        QString summary;
        std::vector<ExpectedRecord> records;
        // ROM the last record must show after the unit. If empty, it is not checked.
        QString romAfter;
    } rows[] = {
        {"Wi-Fi join refused at the question",
         {},
         {QStringLiteral("--batch"), QStringLiteral("--repeat"), QStringLiteral("1")},
         {},
         "n\n",
         {},
         1,
         QStringLiteral("unit 1: cancelled (1)"),
         QStringLiteral("units 1: OK 0, NG 0, current 0, cancelled 1\n"),
         {{"cancelled", 1, std::nullopt}},
         {}},
        {"first board never found",
         {QStringLiteral("--silent")},
         {QStringLiteral("--batch"), QStringLiteral("--yes"), QStringLiteral("--repeat"),
          QStringLiteral("2")},
         {},
         {},
         {},
         11,
         QStringLiteral("no board (11)"),
         QStringLiteral("units 0: OK 0, NG 0, current 0\n"),
         {},
         {}},
        {"current board without --skip-current is written",
         kCurrentBoard,
         repeatOnce,
         {},
         {},
         {},
         0,
         QStringLiteral("unit 1: OK (0) ROM 1022IFB00, target ID CAFE"),
         QStringLiteral("units 1: OK 1, NG 0, current 0\n"),
         {{"ok", 1, 0}},
         QStringLiteral("1022IFB00")},
        {"current board with --skip-current is skipped",
         kCurrentBoard,
         repeatOnce + QStringList{QStringLiteral("--skip-current")},
         {},
         {},
         {},
         0,
         QStringLiteral("unit 1: current (0) ROM 1022IFB00, target ID CAFE"),
         QStringLiteral("units 1: OK 0, NG 0, current 1\n"),
         {{"current", 1, std::nullopt}},
         {}},
        {"Ctrl+C after the board's OK",
         {QStringLiteral("--update-boot-ms"), QStringLiteral("3000")},
         {QStringLiteral("--batch"), QStringLiteral("--yes"), QStringLiteral("--repeat"),
          QStringLiteral("2")},
         {{QStringLiteral("CHK_IFB_TIME"), QStringLiteral("10000")}},
         {},
         QStringLiteral("[再起動・バージョン確認]"),
         130,
         QStringLiteral("unit 1: OK (0) ROM 1022IFB00, target ID 1234"),
         QStringLiteral("units 1: OK 1, NG 0, current 0\n"),
         {{"ok", 1, 0}},
         QStringLiteral("1022IFB00")},
    };
    // The runs are kept alive in `runs` so they can be checked after RunAll. `started` holds the
    // same runs as raw pointers, for RunAll.
    std::vector<std::unique_ptr<BatchRun>> runs;
    std::vector<BatchRun*> started;
    for (const Row& row : rows) {
        BatchRunSetup setup;
        setup.name = QString::fromUtf8(row.name);
        setup.simArgs = row.simArgs;
        setup.args = row.args;
        setup.settings = row.settings;
        setup.input = row.input;
        // Only rows with a Ctrl+C point get a trigger and action. The others run to their own end.
        if (!row.ctrlCAt.isEmpty()) {
            setup.trigger = row.ctrlCAt;
            setup.action = [](BatchRun& run) { run.signal(SIGINT); };
        }
        runs.push_back(std::make_unique<BatchRun>(setup));
        started.push_back(runs.back().get());
    }
    ASSERT_TRUE(RunAll(started, 2, 240000));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        BatchRun& run = *runs[i];
        SCOPED_TRACE(row.name);
        // Standard output and standard error joined into one text, printed with any failed check.
        const std::string transcript = (run.out() + QStringLiteral("--- stderr\n") + run.err()).toStdString();
        EXPECT_EQ(run.exitCode(), row.exitCode) << transcript;
        EXPECT_TRUE(run.err().contains(row.unitLine)) << transcript;
        // The summary must be the very last text on standard error.
        EXPECT_TRUE(run.err().endsWith(row.summary)) << transcript;
        const QList<UpdateRecord> records = StoredRecords(run.settingsPath());
        ExpectRecords(records, row.records);
        // Skipped for rows with no expected ROM or no record, such as the run where no board was
        // found.
        if (!row.romAfter.isEmpty() && !records.isEmpty()) {
            EXPECT_EQ(records.back().romAfter, row.romAfter);
        }
        // Every row, including the ones that cancel, skip or find no board, must leave the board
        // in mode 3.
        EXPECT_EQ(run.finalMode(), 3) << "the board has its mode back";
        EXPECT_FALSE(run.firmwareFileLeft());
    }
}

}  // namespace
