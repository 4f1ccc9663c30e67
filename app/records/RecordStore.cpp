/*
 * Keeps update records in an SQLite file through a Qt SQL connection whose name is unique per
 * store object. open() creates or migrates the schema; it sets a damaged file aside once and
 * retries with a new file. Every query method fetches the named connection and gives empty, zero
 * or false while the store is not open. A filter becomes one WHERE clause with bound values,
 * shared by count, page and totals. A second table caches file digests by path, size and
 * modification time.
 */
#include "RecordStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include "RecordOutcome.h"

namespace ifb {
namespace {

// Each entry takes the file from the version before it to its own number.
const char* const kMigrations[] = {
    "CREATE TABLE updates ("
    " id INTEGER PRIMARY KEY,"
    " uuid TEXT NOT NULL UNIQUE,"
    " started_at TEXT NOT NULL,"
    " finished_at TEXT NOT NULL,"
    " station TEXT, operator TEXT, program_version TEXT, firmware_id TEXT,"
    " image_sha256 TEXT, image_size INTEGER, port TEXT, model TEXT, target_id TEXT,"
    " rom_before TEXT, rom_after TEXT,"
    " outcome TEXT NOT NULL, outcome_code INTEGER, ng_code TEXT, duration_ms INTEGER, stages TEXT,"
    " uploader TEXT, uploader_sha256 TEXT, bytes_sent INTEGER, log_file TEXT, synced_at TEXT);"
    "CREATE INDEX updates_started ON updates(started_at);"
    "CREATE INDEX updates_unsynced ON updates(id) WHERE synced_at IS NULL;",
    // The upload tool is hashed once per version of its file, not once per run.
    ("CREATE TABLE file_digests ("
     " path TEXT PRIMARY KEY, size INTEGER NOT NULL, modified_ms INTEGER NOT NULL, sha256 TEXT NOT NULL);"),
    // Station mode numbers the units of a run.
    "ALTER TABLE updates ADD COLUMN unit INTEGER;",
};
// The schema version must equal the number of migrations, so adding an entry without raising
// kSchemaVersion stops the build; a file at user_version v runs kMigrations[v] onward.
static_assert(sizeof kMigrations / sizeof kMigrations[0] == RecordStore::kSchemaVersion);

// SQLite's codes for a file that is no database or a damaged one.
bool IsDamagedFile(const QSqlError& e) {
    const QString code = e.nativeErrorCode();
    return code == QLatin1String("26") || code == QLatin1String("11");
}

// Columns in RecordColumns order. ReadRecord reads by position, so its indexes 0 to 24 must keep
// that same order.
QString SelectColumns() {
    return RecordColumns().join(QLatin1Char(','));
}

UpdateRecord ReadRecord(const QSqlQuery& q) {
    auto text = [&q](int i) { return q.value(i).toString(); };
    UpdateRecord r;
    r.uuid = text(0);
    r.startedAt = ParseRecordTime(text(1));
    r.finishedAt = ParseRecordTime(text(2));
    r.station = text(3);
    r.operatorName = text(4);
    r.programVersion = text(5);
    r.firmwareId = text(6);
    r.imageSha256 = text(7);
    r.imageSize = q.value(8).toLongLong();
    r.port = text(9);
    r.model = text(10);
    r.targetId = text(11);
    r.romBefore = text(12);
    r.romAfter = text(13);
    r.outcome = text(14);
    // Nullable columns stay unset optionals when NULL instead of becoming 0.
    if (!q.isNull(15)) r.outcomeCode = q.value(15).toInt();
    r.ngCode = text(16);
    r.durationMs = q.value(17).toLongLong();
    r.stages = text(18);
    r.uploader = text(19);
    r.uploaderSha256 = text(20);
    if (!q.isNull(21)) r.bytesSent = q.value(21).toLongLong();
    r.logFile = text(22);
    if (!q.isNull(23)) r.syncedAt = ParseRecordTime(text(23));
    if (!q.isNull(24)) r.unit = q.value(24).toInt();
    return r;
}

// The WHERE clause for a filter and the values it binds, in order.
struct Where {
    QString sql;
    QVariantList values;
};

Where WhereOf(const RecordFilter& f) {
    QStringList terms;
    Where w;
    // from and to are whole days, and to is inclusive because the test is below the start of the
    // next day. Example: from and to both day D give started_at >= D 00:00 and < D+1 00:00.
    if (f.from.isValid()) {
        terms << QStringLiteral("started_at >= ?");
        w.values << RecordTime(f.from.startOfDay());
    }
    if (f.to.isValid()) {
        terms << QStringLiteral("started_at < ?");
        w.values << RecordTime(f.to.addDays(1).startOfDay());
    }
    // The value ng means every outcome except ok and current; any other non-empty value must match
    // one outcome name exactly.
    if (f.result == QLatin1String("ng")) {
        terms << QStringLiteral("outcome NOT IN (?, ?)");
        w.values << RecordOutcomeName(RecordOutcome::Ok) << RecordOutcomeName(RecordOutcome::Current);
    } else if (!f.result.isEmpty()) {
        terms << QStringLiteral("outcome = ?");
        w.values << f.result;
    }
    const QPair<const char*, QString> contained[] = {
        {"model", f.model}, {"target_id", f.targetId}, {"station", f.station}};
    // Model, target and station match as substrings through instr, which is case-sensitive; the
    // text is bound, not spliced into the SQL.
    for (const auto& [column, text] : contained) {
        if (text.isEmpty()) continue;
        terms << QStringLiteral("instr(%1, ?) > 0").arg(QLatin1String(column));
        w.values << text;
    }
    // An empty filter gives an empty sql, so callers can append it right after "FROM updates".
    if (!terms.isEmpty()) w.sql = QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND "));
    return w;
}

// Values bind by position in list order, so they must follow the order of the ? marks in sql.
bool Run(QSqlQuery& q, const QString& sql, const QVariantList& values = {}) {
    if (!q.prepare(sql)) return false;
    for (const QVariant& v : values) q.addBindValue(v);
    return q.exec();
}

}  // namespace

QString RecordsFileBeside(const QString& settingsPath) {
    return QFileInfo(settingsPath).absolutePath() + QStringLiteral("/records.sqlite");
}

RecordStore::RecordStore(QString path)
    : path_(std::move(path)), connection_(QStringLiteral("ifb-records-%1").arg(quintptr(this), 0, 16)) {}

RecordStore::~RecordStore() {
    close();
}

void RecordStore::close() {
    open_ = false;
    // Only clears open_ when no connection was added, so close() may be called any number of
    // times.
    if (!QSqlDatabase::contains(connection_)) return;
    // The handle from database() is a temporary that is gone before removeDatabase, which Qt
    // expects when a connection is removed.
    QSqlDatabase::database(connection_, false).close();
    QSqlDatabase::removeDatabase(connection_);
}

// Sets error_ as "what: why", closes and returns false, so callers can return its result directly.
bool RecordStore::fail(const QString& what, const QString& why) {
    error_ = what + QStringLiteral(": ") + why;
    close();
    return false;
}

bool RecordStore::open(QString* setAside) {
    close();
    error_.clear();
    // A missing folder is reported by name; SQLite would otherwise fail less clearly, while a
    // missing file in an existing folder is created by the open.
    if (!QFileInfo(path_).absoluteDir().exists())
        return fail(QStringLiteral("folder missing"), QFileInfo(path_).absolutePath());
    // At most two rounds; the second runs only after the first found a damaged file and moved it
    // away.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool opened = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
            db.setDatabaseName(path_);
            // Another process may hold the file briefly; an update never waits long for it.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=200"));
            opened = db.open();
            if (!opened) error_ = QStringLiteral("open: ") + db.lastError().text();
        }
        if (!opened) return fail(QStringLiteral("open"), error_);
        QSqlError why;
        if (prepareSchema(why)) {
            open_ = true;
            return true;
        }
        close();
        // Any other error, or damage found again in the second round, ends here with error_
        // already set by prepareSchema.
        if (attempt > 0 || !IsDamagedFile(why)) return false;
        // Kept for whoever wants to look at it; the records go to a new file.
        const QString aside = path_ + QStringLiteral(".damaged-") +
                              QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss"));
        if (!QFile::rename(path_, aside)) return fail(QStringLiteral("set aside"), aside);
        // The write-ahead log may hold committed records (SQLite leaves it when another
        // program has the file open): it goes with the file. A new file never starts
        // beside an old log.
        for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            // If a log file exists but cannot be moved, the -wal already moved (if any) and the
            // main file are put back before failing.
            if (!QFile::exists(path_ + suffix) || QFile::rename(path_ + suffix, aside + suffix)) continue;
            // Left as it was found rather than parted from its log.
            QFile::rename(aside + QStringLiteral("-wal"), path_ + QStringLiteral("-wal"));
            QFile::rename(aside, path_);
            return fail(QStringLiteral("set aside"), aside + suffix);
        }
        // The second round then opens a fresh file at path_.
        if (setAside) *setAside = aside;
    }
    return false;
}

bool RecordStore::prepareSchema(QSqlError& why) {
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery q(db);
    auto failed = [&](const char* what, const QSqlError& e) {
        why = e;
        error_ = QLatin1String(what) + QStringLiteral(": ") + e.text();
        return false;
    };
    // Setting journal_mode returns a row with the resulting mode, hence the next().
    if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.next())
        return failed("journal", q.lastError());
    // With WAL, NORMAL keeps every commit through a crash of the program and
    // the file sound through a power cut, without a disk flush per record.
    if (!q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"))) return failed("synchronous", q.lastError());
    // user_version is 0 for a new file, so every migration runs from the first one.
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next()) return failed("version", q.lastError());
    const int version = q.value(0).toInt();
    // A file of a newer schema is refused untouched; why stays empty, so open() does not take it
    // for damage.
    if (version > kSchemaVersion) {
        error_ = QStringLiteral("version: the file is of a newer program (%1)").arg(version);
        return false;
    }
    // Each step is its own transaction with its version bump inside, so a failed step leaves the
    // file at the last complete version. Example: a file at version 1 runs kMigrations[1] and [2]
    // and ends at 3.
    for (int v = version; v < kSchemaVersion; ++v) {
        if (!db.transaction()) return failed("migrate", db.lastError());
        // Statements are split at every ';', so a migration cannot hold a semicolon inside a
        // literal.
        for (const QString& statement : QString::fromLatin1(kMigrations[v]).split(QLatin1Char(';'))) {
            if (statement.trimmed().isEmpty() || q.exec(statement)) continue;
            const QSqlError e = q.lastError();
            db.rollback();
            return failed("migrate", e);
        }
        if (!q.exec(QStringLiteral("PRAGMA user_version=%1").arg(v + 1)) || !db.commit()) {
            // Takes the query's error if there is one, else the database's error from a failed
            // commit().
            const QSqlError e = q.lastError().isValid() ? q.lastError() : db.lastError();
            db.rollback();
            return failed("migrate", e);
        }
    }
    // A damaged page shows only when it is read.
    if (!q.exec(QStringLiteral("SELECT count(*) FROM updates")) || !q.next())
        return failed("read", q.lastError());
    return true;
}

bool RecordStore::insert(const UpdateRecord& r) {
    if (!open_) return false;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    QStringList marks;
    // One ? per column, in the order RecordValues fills the values.
    for (int i = 0; i < RecordColumns().size(); ++i) marks << QStringLiteral("?");
    // INSERT OR IGNORE lets a repeated uuid succeed without adding a second row, so a record that
    // is inserted again is still kept once.
    const QVariantList values = RecordValues(r);
    // A single statement is its own transaction in SQLite.
    if (!Run(q,
             QStringLiteral("INSERT OR IGNORE INTO updates (%1) VALUES (%2)")
                 .arg(SelectColumns(), marks.join(QLatin1Char(','))),
             values)) {
        error_ = QStringLiteral("insert: ") + q.lastError().text();
        return false;
    }
    return true;
}

QString RecordStore::knownDigest(const FileStamp& file) {
    if (!open_) return QString();
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    // A match needs path, size and time all equal; any change gives an empty digest, and the
    // caller then hashes the file again.
    if (!Run(
            q,
            QStringLiteral("SELECT sha256 FROM file_digests WHERE path = ? AND size = ? AND modified_ms = ?"),
            {file.path, file.size, file.modifiedMs}) ||
        !q.next())
        return QString();
    return q.value(0).toString();
}

void RecordStore::rememberDigest(const FileStamp& file, const QString& sha256) {
    if (!open_) return;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    // The result is ignored; on failure the file is simply hashed again the next time its stamp is
    // unknown.
    Run(q,
        QStringLiteral(
            "INSERT OR REPLACE INTO file_digests (path, size, modified_ms, sha256) VALUES (?, ?, ?, ?)"),
        {file.path, file.size, file.modifiedMs, sha256});
}

bool RecordStore::markSynced(const QStringList& uuids, const QDateTime& at) {
    if (!open_) return false;
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery q(db);
    // All uuids in one transaction: either every one is marked or none is.
    if (!db.transaction()) return false;
    for (const QString& uuid : uuids) {
        if (!Run(q, QStringLiteral("UPDATE updates SET synced_at = ? WHERE uuid = ?"),
                 {RecordTime(at), uuid})) {
            db.rollback();
            return false;
        }
    }
    return db.commit();
}

int RecordStore::count(const RecordFilter& filter) {
    if (!open_) return 0;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    const Where w = WhereOf(filter);
    // A failed query reads as 0, the same as no records.
    if (!Run(q, QStringLiteral("SELECT count(*) FROM updates") + w.sql, w.values) || !q.next()) return 0;
    return q.value(0).toInt();
}

QList<UpdateRecord> RecordStore::page(const RecordFilter& filter, int offset, int limit) {
    QList<UpdateRecord> out;
    if (!open_) return out;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.setForwardOnly(true);
    Where w = WhereOf(filter);
    // LIMIT and OFFSET bind after the filter values, matching their place at the end of the SQL.
    w.values << limit << offset;
    // Newest first, with id breaking ties among equal start times, so the pages of one listing
    // keep a stable order.
    if (!Run(q,
             QStringLiteral("SELECT %1 FROM updates%2 ORDER BY started_at DESC, id DESC LIMIT ? OFFSET ?")
                 .arg(SelectColumns(), w.sql),
             w.values))
        return out;
    while (q.next()) out.append(ReadRecord(q));
    return out;
}

RecordTotals RecordStore::totals(const RecordFilter& filter) {
    RecordTotals t;
    if (!open_) return t;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.setForwardOnly(true);
    const Where w = WhereOf(filter);
    // Summing a comparison counts the rows where it holds, and coalesce turns the NULL of an empty
    // set into 0. The outcome names are spliced in, while the filter values stay bound.
    if (Run(q,
            QStringLiteral("SELECT coalesce(sum(outcome = '%1'), 0),"
                           " coalesce(sum(outcome NOT IN ('%1', '%2')), 0),"
                           " coalesce(sum(outcome = '%2'), 0) FROM updates")
                    .arg(RecordOutcomeName(RecordOutcome::Ok), RecordOutcomeName(RecordOutcome::Current)) +
                w.sql,
            w.values) &&
        q.next()) {
        t.ok = q.value(0).toInt();
        t.ng = q.value(1).toInt();
        t.current = q.value(2).toInt();
    }
    // The same filter plus a non-NULL ng_code, so the same values bind.
    const QString codes = w.sql.isEmpty() ? QStringLiteral(" WHERE ng_code IS NOT NULL")
                                          : w.sql + QStringLiteral(" AND ng_code IS NOT NULL");
    // Codes sorted by count, highest first, with ties ordered by code.
    if (Run(q,
            QStringLiteral("SELECT ng_code, count(*) AS n FROM updates") + codes +
                QStringLiteral(" GROUP BY ng_code ORDER BY n DESC, ng_code"),
            w.values)) {
        while (q.next()) t.ngCodes.append({q.value(0).toString(), q.value(1).toInt()});
    }
    return t;
}

QList<UpdateRecord> RecordStore::unsynced(int limit) {
    QList<UpdateRecord> out;
    if (!open_) return out;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.setForwardOnly(true);
    // The oldest unsynced records first, by id, at most limit of them.
    if (!Run(q,
             QStringLiteral("SELECT %1 FROM updates WHERE synced_at IS NULL ORDER BY id LIMIT ?")
                 .arg(SelectColumns()),
             {limit}))
        return out;
    while (q.next()) out.append(ReadRecord(q));
    return out;
}

int RecordStore::unsyncedCount() {
    if (!open_) return 0;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    // Also 0 when the query fails.
    if (!q.exec(QStringLiteral("SELECT count(*) FROM updates WHERE synced_at IS NULL")) || !q.next())
        return 0;
    return q.value(0).toInt();
}

}  // namespace ifb
