// The records file on real files: the schema scripts rely on, migrations,
// filters and totals, a damaged file with records in its log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <csignal>

#include "QtPrinters.h"
#include "RecordSamples.h"
#include "RecordStore.h"
#include "TestFiles.h"

using namespace ifb;
using namespace ifb::test;

namespace {

// Each text criterion is taken as Latin-1, and the test passes "" for a criterion it does not use;
// a default-constructed QDate passed as {} leaves that end of the date range open.
RecordFilter Filter(QDate from, QDate to, const char* result, const char* model, const char* targetId,
                    const char* station) {
    RecordFilter f;
    f.from = from;
    f.to = to;
    f.result = QString::fromLatin1(result);
    f.model = QString::fromLatin1(model);
    f.targetId = QString::fromLatin1(targetId);
    f.station = QString::fromLatin1(station);
    return f;
}

TEST(RecordStore, FileHasTheDocumentedTableInWalModeAtTheSchemaVersion) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.sqlite"));
    RecordStore store(path);
    ASSERT_TRUE(store.open()) << store.error().toStdString();
    ASSERT_TRUE(store.insert(Sample(QStringLiteral("u1"), QStringLiteral("2026-01-02T03:04:05.678Z"),
                                    QStringLiteral("ok"), QStringLiteral("PL-RZ41"))));
    QStringList expected{QStringLiteral("id")};
    expected += RecordColumns();
    EXPECT_EQ(Query(path, QStringLiteral("SELECT name FROM pragma_table_info('updates')")), expected);
    EXPECT_EQ(Query(path, QStringLiteral("PRAGMA journal_mode")), QStringList{QStringLiteral("wal")});
    EXPECT_EQ(Query(path, QStringLiteral("PRAGMA user_version")),
              QStringList{QString::number(RecordStore::kSchemaVersion)});
    // The sample finishes 1.5 s after it starts, kept as UTC text with milliseconds: 05.678 plus
    // 1.5 gives 07.178.
    EXPECT_EQ(Query(path, QStringLiteral("SELECT started_at || '|' || finished_at FROM updates")),
              QStringList{QStringLiteral("2026-01-02T03:04:05.678Z|2026-01-02T03:04:07.178Z")});
    // The uuid is unique: the same record twice stays one row.
    EXPECT_TRUE(store.insert(Sample(QStringLiteral("u1"), QStringLiteral("2026-01-02T03:04:05.678Z"),
                                    QStringLiteral("ok"), QStringLiteral("PL-RZ41"))));
    // The second insert of uuid u1 still reports success, but the row count stays at one.
    EXPECT_EQ(store.count({}), 1);
}

TEST(RecordStore, OlderFilesAreMigratedAndNewerOnesLeftAlone) {
    struct Case {
        const char* name;
        int userVersion;
        bool opens;
    } cases[] = {{"empty file of no version", 0, true},
                 {"file of version 1 with a record", 1, true},
                 {"file of a newer program", 99, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("records.sqlite"));
        // A version-1 file is made by creating today's file with one record, then dropping
        // file_digests and the unit column.
        if (c.userVersion == 1) {
            // Version 1 is today's file without the digests and the unit.
            RecordStore current(path);
            ASSERT_TRUE(current.open());
            ASSERT_TRUE(
                current.insert(Sample(QStringLiteral("u1"), QStringLiteral("2026-01-02T03:04:05.678Z"),
                                      QStringLiteral("ok"), QStringLiteral("PL-RZ41"))));
            current.close();
            Query(path, QStringLiteral("DROP TABLE file_digests"));
            Query(path, QStringLiteral("ALTER TABLE updates DROP COLUMN unit"));
        }
        // In the version-0 case no file exists yet, so this query makes the empty file before the
        // version is set.
        Query(path, QStringLiteral("PRAGMA user_version=%1").arg(c.userVersion));
        // The extra table checks that opening keeps tables the store does not know.
        Query(path, QStringLiteral("CREATE TABLE other (x)"));
        RecordStore store(path);
        // A file from a newer version is refused, and its user_version is left as it was.
        EXPECT_EQ(store.open(), c.opens) << store.error().toStdString();
        EXPECT_EQ(Query(path, QStringLiteral("PRAGMA user_version")),
                  QStringList{QString::number(c.opens ? RecordStore::kSchemaVersion : c.userVersion)});
        // What was there stays.
        EXPECT_EQ(Query(path, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'other'")),
                  QStringList{QStringLiteral("1")});
        if (c.userVersion == 1) {
            EXPECT_EQ(store.count({}), 1);
            // The migration adds the file_digests table empty, and the old record survives.
            EXPECT_EQ(Query(path, QStringLiteral("SELECT count(*) FROM file_digests")),
                      QStringList{QStringLiteral("0")});
        }
    }
}

TEST(RecordStore, FiltersTotalsAndNewestFirst) {
    QTemporaryDir dir;
    RecordStore store(dir.filePath(QStringLiteral("records.sqlite")));
    ASSERT_TRUE(store.open());
    const UpdateRecord rows[] = {
        Sample(QStringLiteral("a"), QStringLiteral("2026-03-01T10:00:00.000Z"), QStringLiteral("ok"),
               QStringLiteral("PL-RZ41-IFB")),
        Sample(QStringLiteral("b"), QStringLiteral("2026-03-02T10:00:00.000Z"), QStringLiteral("aborted"),
               QStringLiteral("PL-RZ41-IFB"), QStringLiteral("NG-12")),
        Sample(QStringLiteral("c"), QStringLiteral("2026-03-03T10:00:00.000Z"), QStringLiteral("timeout"),
               QStringLiteral("PL-RZ42-IFB"), QStringLiteral("NG-12")),
        Sample(QStringLiteral("d"), QStringLiteral("2026-03-04T10:00:00.000Z"), QStringLiteral("refused"),
               QStringLiteral("PL-RZ42-IFB"), QStringLiteral("NG-03")),
    };
    for (const UpdateRecord& r : rows) ASSERT_TRUE(store.insert(r));
    // Offset 0 with a limit of 100 takes every match in one page.
    auto uuids = [&](const RecordFilter& f) {
        QStringList out;
        for (const UpdateRecord& r : store.page(f, 0, 100)) out << r.uuid;
        return out;
    };
    // The day is taken in local time, so the date filters are checked against the local calendar
    // day of b's start on whatever zone the test runs in.
    const QDate day2 = ParseRecordTime(QStringLiteral("2026-03-02T10:00:00.000Z")).toLocalTime().date();
    struct Case {
        const char* name;
        RecordFilter filter;
        QStringList expected;
        int ok, ng;
    } cases[] = {
        {"all, newest first", Filter({}, {}, "", "", "", ""), {"d", "c", "b", "a"}, 1, 3},
        {"ok", Filter({}, {}, "ok", "", "", ""), {"a"}, 1, 0},
        {"ng", Filter({}, {}, "ng", "", "", ""), {"d", "c", "b"}, 0, 3},
        {"one outcome", Filter({}, {}, "refused", "", "", ""), {"d"}, 0, 1},
        {"model", Filter({}, {}, "", "RZ42", "", ""), {"d", "c"}, 0, 2},
        {"from day 2", Filter(day2, {}, "", "", "", ""), {"d", "c", "b"}, 0, 3},
        {"day 2 only", Filter(day2, day2, "", "", "", ""), {"b"}, 0, 1},
        {"station not there", Filter({}, {}, "", "", "", "line-2"), {}, 0, 0},
        {"target id", Filter({}, {}, "", "", "123", ""), {"d", "c", "b", "a"}, 1, 3},
    };
    // Each case checks that page, count and the ok/ng totals agree; for example, "ng" matches
    // every outcome other than ok, here b, c and d.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(uuids(c.filter), c.expected);
        EXPECT_EQ(store.count(c.filter), c.expected.size());
        const RecordTotals t = store.totals(c.filter);
        EXPECT_EQ(t.ok, c.ok);
        EXPECT_EQ(t.ng, c.ng);
    }
    const RecordTotals all = store.totals({});
    // Codes are counted over the records and listed by count, highest first: NG-12 appears twice
    // (b, c) and NG-03 once (d); a has no code.
    EXPECT_EQ(all.ngCodes,
              (QList<QPair<QString, int>>{{QStringLiteral("NG-12"), 2}, {QStringLiteral("NG-03"), 1}}));
    // The second argument is an offset, not a page number: offset 1 and size 2 give c and b in
    // newest-first order, so the first is c.
    EXPECT_EQ(store.page({}, 1, 2).size(), 2);
    EXPECT_EQ(store.page({}, 1, 2).first().uuid, QStringLiteral("c"));
}

TEST(RecordStore, DamagedFileGoesAsideWithItsLogAndTheCommittedRecordsInIt) {
#ifdef _WIN32
    GTEST_SKIP() << "the reader that keeps the file open is a forked process";
#else
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.sqlite"));
    RecordStore store(path);
    ASSERT_TRUE(store.open()) << store.error().toStdString();
    ASSERT_TRUE(store.insert(Sample(QStringLiteral("in-file"), QStringLiteral("2026-03-01T10:00:00.000Z"),
                                    QStringLiteral("ok"), QStringLiteral("PL-RZ41"))));
    // Closed, so all so far is in the file itself.
    store.close();
    // Another program reading the file keeps it open; SQLite then leaves the log at close.
    // It starts while this process has no connection (a forked one would share its locks).
    int ready[2];
    int done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        ::close(ready[0]);
        ::close(done[1]);
        // The child opens its own connection after the parent closed the store, so no SQLite locks
        // are inherited across the fork.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reader"));
        db.setDatabaseName(path);
        QSqlQuery q(db);
        const char ok =
            db.open() && q.exec(QStringLiteral("SELECT count(*) FROM updates")) && q.next() ? '1' : '0';
        // The child sends '1' only if it opened the file and read from updates.
        [[maybe_unused]] const ssize_t sent = ::write(ready[1], &ok, 1);
        char end = 0;
        // This read blocks until the parent closes done's write end or kills the child.
        [[maybe_unused]] const ssize_t got = ::read(done[0], &end, 1);
        std::_Exit(0);  // no clean-up: the log stays as it is
    }
    ::close(done[0]);
    ::close(ready[1]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    // With the reader still connected, the in-log record stays in the -wal file after close
    // instead of being moved into the main file.
    ASSERT_TRUE(store.open()) << store.error().toStdString();
    ASSERT_TRUE(store.insert(Sample(QStringLiteral("in-log"), QStringLiteral("2026-03-02T10:00:00.000Z"),
                                    QStringLiteral("ok"), QStringLiteral("PL-RZ41"))));
    store.close();
    ASSERT_TRUE(QFile::exists(path + QStringLiteral("-wal")));
    // The file's header is damaged; its log is sound.
    QByteArray header;
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // The first 100 bytes are the SQLite database header, saved so the damaged copy can be
        // mended later.
        header = f.read(100);
        f.seek(0);
        f.write("not a database!!");
    }
    RecordStore again(path);
    QString aside;
    // Opening the damaged file moves it aside, reports the new path through aside, and starts an
    // empty file in its place.
    ASSERT_TRUE(again.open(&aside)) << again.error().toStdString();
    ASSERT_FALSE(aside.isEmpty());
    EXPECT_EQ(again.count({}), 0);
    ::close(done[1]);
    ::kill(reader, SIGKILL);
    // The reader is killed and reaped so that no connection is left open on the file.
    int status = 0;
    ::waitpid(reader, &status, 0);
    // With its header mended, the copy set aside holds both records.
    {
        QFile f(aside);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Writing the saved header back over the aside copy makes it readable again.
        f.write(header);
    }
    // Both records are found, so the log went aside with the file, and in-log was read from it.
    EXPECT_EQ(Query(aside, QStringLiteral("SELECT uuid FROM updates ORDER BY id")),
              (QStringList{QStringLiteral("in-file"), QStringLiteral("in-log")}));
#endif
}

}  // namespace
