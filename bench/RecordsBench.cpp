// What the records cost: one record's commit and one log line (median and
// 95th percentile, and their share of an update's CPU time), and how long the
// history window takes to open on 100,000 records.
#include <sys/resource.h>

#include <QApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <cstdio>

#include "AppHarness.h"
#include "BenchSupport.h"
#include "HistoryDialog.h"
#include "LogRouter.h"
#include "RecordKeeper.h"

using namespace ifb;
using namespace ifb::bench;

// The records' own work inside a real update, timed by wrapping it at link
// time (see records.cmake): CPU time of this thread and the number of calls.
namespace {
// Counts only the CPU time of the calling thread, in nanoseconds; for example, 2 s and 5 ns give
// 2000000005.
qint64 ThreadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<qint64>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
qint64 g_commitCpuNs = 0;
qint64 g_logCpuNs = 0;
int g_logWrites = 0;
// The two wrappers share this one depth. A log write made inside a commit is therefore counted on
// the commit counter, not on the log counter.
int g_depth = 0;
// The outermost of nested calls counts, on the counter it names.
struct Timed {
    // Inner calls keep start at -1, and the destructor never uses it for them, because only the
    // call that brings the depth back to 0 adds to the counter.
    explicit Timed(qint64& onto) : counter(onto), start(g_depth++ == 0 ? ThreadCpuNs() : -1) {}
    ~Timed() {
        if (--g_depth == 0) counter += ThreadCpuNs() - start;
    }
    qint64& counter;
    qint64 start;
};
}  // namespace

extern "C" {
// Under the linker's --wrap, calls to these symbols reach the __wrap_ functions below, and the
// __real_ names reach the product's own functions.
void __real__ZN3ifb12RecordKeeper6commitERKNS_11UpdateFactsE(RecordKeeper*, const UpdateFacts&);
void __real__ZN3ifb10SessionLog5writeENS_9LineClassERK7QString(SessionLog*, LineClass, const QString&);
void __wrap__ZN3ifb12RecordKeeper6commitERKNS_11UpdateFactsE(RecordKeeper* self, const UpdateFacts& facts) {
    const Timed timed(g_commitCpuNs);
    __real__ZN3ifb12RecordKeeper6commitERKNS_11UpdateFactsE(self, facts);
}
void __wrap__ZN3ifb10SessionLog5writeENS_9LineClassERK7QString(SessionLog* self, LineClass c,
                                                               const QString& t) {
    const Timed timed(g_logCpuNs);
    // Every write is counted, including writes nested in a commit, although their time goes to the
    // commit counter.
    ++g_logWrites;
    __real__ZN3ifb10SessionLog5writeENS_9LineClassERK7QString(self, c, t);
}
}

namespace {

// User plus system time of who (RUSAGE_SELF or RUSAGE_CHILDREN) in ms; for example, 1 s of user
// time and 250000 µs of system time give 1250 ms.
double CpuMs(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double CpuMsNow() {
    return CpuMs(RUSAGE_SELF);
}

// This program's and the upload tool's: the tool is reaped before the update ends.
double UpdateCpuMsNow() {
    // RUSAGE_CHILDREN covers only children that have been waited for, which is why the tool must
    // be reaped before the update ends.
    return CpuMs(RUSAGE_SELF) + CpuMs(RUSAGE_CHILDREN);
}

double Percentile95(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // The list is taken by value and sorted. With 200 values the index is 190, the 191st smallest;
    // an empty list gives 0.
    return values.empty() ? 0 : values[(values.size() * 95) / 100];
}

UpdateFacts Facts(int n) {
    UpdateFacts f;
    f.startedAt = QDateTime::currentDateTimeUtc();
    // n varies the duration, so each of the 200 records differs.
    f.durationMs = 12000 + n;
    f.port = QStringLiteral("/dev/ttyUSB0");
    f.model = QStringLiteral("PL-RZ41-IFB");
    f.targetId = QStringLiteral("1234");
    f.romBefore = QStringLiteral("1021IFB00");
    f.romAfter = QStringLiteral("1022IFB00");
    f.outcome = RecordOutcome::Ok;
    f.outcomeCode = 0;
    return f;
}

struct UpdateCost {
    double cpuMs = 0;        // the whole update
    double commitCpuMs = 0;  // the record
    double logCpuMs = 0;     // the log writes in it
    int logWrites = 0;
    int outcome = -1;  // -1: no result (cancel end)
};

// Updates as the program runs them, one per session, against the simulator,
// on one station: its records file outlives each run.
bool Updates(int count, std::vector<UpdateCost>& costs) {
    // One temporary folder serves every run, so the records file written by one update is still
    // there for the next.
    QTemporaryDir station;
    for (int i = 0; i < count; ++i) {
        test::AppHarness h(station.filePath(QStringLiteral("app")));
        auto sim = h.bootReady({QStringLiteral("--ota-host"), PrivateLoopbackAddress()});
        if (!sim) {
            std::fprintf(stderr, "simulator: %s\n", qPrintable(h.simError));
            return false;
        }
        UpdateCost cost;
        const double before = UpdateCpuMsNow();
        // These are the globals the wrappers add into; they are reset here so each cost covers
        // only this update.
        g_commitCpuNs = 0;
        g_logCpuNs = 0;
        g_logWrites = 0;
        h.app->writeCommand();
        cost.cpuMs = UpdateCpuMsNow() - before;
        cost.commitCpuMs = Ms(g_commitCpuNs);
        cost.logCpuMs = Ms(g_logCpuNs);
        cost.logWrites = g_logWrites;
        // outcome stays at -1 when the operator got no result.
        if (!h.op.writeResults.empty()) cost.outcome = static_cast<int>(h.op.writeResults.front());
        costs.push_back(cost);
        // The close sequence runs after the figures are taken, so it is not part of the update's
        // cost.
        h.app->closeSequence();
    }
    return true;
}

void Generate(const QString& path, int count) {
    {
        // Opening the store lays out the file's tables; the block closes the store before the raw
        // SQL connection opens the same file.
        RecordStore store(path);
        store.open();
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("generate"));
        db.setDatabaseName(path);
        db.open();
        // One transaction around all the inserts, instead of one per row.
        db.transaction();
        QSqlQuery q(db);
        q.prepare(
            QStringLiteral("INSERT INTO updates (uuid, started_at, finished_at, station, model, target_id, "
                           "rom_before, rom_after, outcome, outcome_code, ng_code, duration_ms, stages) "
                           "VALUES (?, ?, ?, ?, 'PL-RZ41-IFB', ?, '1021IFB00', ?, ?, ?, ?, ?, '{}')"));
        const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-400);
        for (int i = 0; i < count; ++i) {
            // Every tenth record is NG: i = 0, 10, 20 and so on.
            const bool ok = i % 10 != 0;
            // Records are 300 s apart from 400 days back, so 100000 records span about 347 days.
            const QDateTime t = start.addSecs(i * 300);
            q.addBindValue(QStringLiteral("gen-%1").arg(i));
            q.addBindValue(RecordTime(t));
            q.addBindValue(RecordTime(t.addSecs(40)));
            q.addBindValue(QStringLiteral("line-%1").arg(i % 4));
            // i mod 65536 as four upper-case hex digits; for example, i = 300 gives "012C".
            q.addBindValue(QStringLiteral("%1").arg(i % 65536, 4, 16, QLatin1Char('0')).toUpper());
            q.addBindValue(ok ? QStringLiteral("1022IFB00") : QString());
            q.addBindValue(ok ? QStringLiteral("ok") : QStringLiteral("timeout"));
            q.addBindValue(ok ? 0 : 2);
            // A null string variant, so an OK record's ng_code is stored as NULL.
            q.addBindValue(ok ? QVariant(QMetaType(QMetaType::QString)) : QVariant(QStringLiteral("NG-21")));
            q.addBindValue(40000);
            q.exec();
        }
        db.commit();
    }
    // Called after the block, once the QSqlDatabase and the query using the connection are
    // destroyed.
    QSqlDatabase::removeDatabase(QStringLiteral("generate"));
}

}  // namespace

int main(int argc, char** argv) {
    // Uses offscreen unless a platform is already set, so the bench runs without a display.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);

    // Commit and log line on a real file.
    QTemporaryDir dir;
    test::ScriptedOperator op;
    RecordKeeper keeper(op, QStringLiteral("1022IFB00"));
    LogRouter router(op.logPane(), keeper);
    keeper.open(dir.filePath(QStringLiteral("ifb-updater.ini")));
    std::vector<double> commits;
    std::vector<double> lines;
    const double commitCpu0 = CpuMsNow();
    for (int i = 0; i < 200; ++i) {
        const qint64 t0 = MonotonicNs();
        keeper.commit(Facts(i));
        commits.push_back(Ms(MonotonicNs() - t0));
    }
    // CPU time is averaged over the 200 commits, while wall time is kept per commit for the median
    // and the 95th percentile.
    const double commitCpuMs = (CpuMsNow() - commitCpu0) / 200;
    const double lineCpu0 = CpuMsNow();
    for (int i = 0; i < 5000; ++i) {
        const qint64 t0 = MonotonicNs();
        router.writeLine(LineClass::Always, QStringLiteral("IFB-ROMVer : 1022IFB00 (%1)").arg(i));
        lines.push_back(Ms(MonotonicNs() - t0));
        // The in-memory log pane is trimmed, so its growth does not weigh on later lines.
        if (op.log.lines.size() > 1000) op.log.lines.clear();
    }
    const double lineCpuMs = (CpuMsNow() - lineCpu0) / 5000;
    std::printf("record commit   : median %.3f ms, p95 %.3f ms wall, %.3f ms CPU (200 commits)\n",
                Median(commits), Percentile95(commits), commitCpuMs);
    std::printf("log line        : median %.4f ms, p95 %.4f ms wall, %.4f ms CPU (5000 lines)\n",
                Median(lines), Percentile95(lines), lineCpuMs);

    std::vector<UpdateCost> costs;
    if (Updates(3, costs)) {
        for (size_t i = 0; i < costs.size(); ++i) {
            const UpdateCost& c = costs[i];
            std::printf(
                "update %zu (outcome %2d): %.1f ms CPU in all (program and upload tool); the record %.3f ms "
                "and %d log writes %.3f ms CPU = %.2f %% (goal < 1 %%)%s\n",
                i + 1, c.outcome, c.cpuMs, c.commitCpuMs, c.logWrites, c.logCpuMs,
                100.0 * (c.commitCpuMs + c.logCpuMs) / c.cpuMs,
                i == 0 ? ", the station's first: the uploader's SHA-256 taken" : "");
        }
    } else {
        std::printf("updates failed (%zu costs)\n", costs.size());
    }

    // The history window on 100,000 records.
    const QString big = dir.filePath(QStringLiteral("big.sqlite"));
    const qint64 g0 = MonotonicNs();
    Generate(big, 100000);
    std::printf("generated       : 100000 records in %.0f ms\n", Ms(MonotonicNs() - g0));
    std::vector<double> opens;
    for (int run = 0; run < 5; ++run) {
        // Each timed open covers opening the store, building and showing the dialog, one event
        // pass and one repaint of the table.
        const qint64 t0 = MonotonicNs();
        RecordStore store(big);
        store.open();
        HistoryDialog history(store, dir.filePath(QStringLiteral("logs")));
        history.show();
        QApplication::processEvents();
        history.table().viewport()->repaint();
        const double ms = Ms(MonotonicNs() - t0);
        opens.push_back(ms);
        // The row count is printed only when the model did not load all 100000 rows.
        if (history.model().rowCount() != 100000) std::printf("rows: %d\n", history.model().rowCount());
    }
    std::printf(
        "history open    : median %.1f ms, worst %.1f ms over 5 opens of 100000 records (goal < 1000 ms)\n",
        Median(opens), *std::max_element(opens.begin(), opens.end()));
    return 0;
}
