// The copy to the central database against a real PostgreSQL server: a
// throw-away cluster in a temporary folder, reached over its Unix socket or
// over TCP on 127.0.0.1; a server frozen in the middle of a statement, and
// one that takes the connection and never answers.
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <csignal>
#include <thread>

#include "CentralSync.h"
#include "QtPrinters.h"
#include "RecordStore.h"
#include "RecordsSettings.h"

using namespace ifb;

namespace {

// Superuser name and password: written to the password file for initdb and used by exec for every
// admin statement.
const QString kSuperuser = QStringLiteral("ifb");
const QString kSuperPassword = QStringLiteral("super-secret");

// A port nobody listens on right now, for the cluster's socket and TCP.
int FreePort() {
    // Binds port 0 on loopback so the kernel picks a free port, and releases it when probe is
    // destroyed on return. If listening fails it falls back to 5433.
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 5433;
}

// Takes version folders from the end of the name-sorted list and returns the first whose bin holds
// both initdb and pg_ctl. It returns empty when none does, which SetUp turns into a skip.
QString PostgresBinDir() {
    const QDir root(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    while (!versions.isEmpty()) {
        const QString bin = root.filePath(versions.takeLast() + QStringLiteral("/bin"));
        if (QFile::exists(bin + QStringLiteral("/initdb")) && QFile::exists(bin + QStringLiteral("/pg_ctl")))
            return bin;
    }
    return QString();
}

// A cluster of its own; as root it runs as the user "postgres" (the server
// refuses root).
class PgCluster {
  public:
    // Writes the superuser password to a file for --pwfile. As root it hands the whole temporary
    // folder to postgres, so the server can use it. It then runs initdb with scram-sha-256, so
    // every login, the superuser's included, needs a password.
    bool init(QString& why) {
        bin_ = PostgresBinDir();
        if (bin_.isEmpty()) {
            why = QStringLiteral("no PostgreSQL binaries under /usr/lib/postgresql");
            return false;
        }
        QFile pw(dir_.filePath(QStringLiteral("pw")));
        if (!pw.open(QIODevice::WriteOnly)) return false;
        pw.write(kSuperPassword.toUtf8());
        pw.close();
        if (geteuid() == 0 &&
            !run(QStringLiteral("chown"),
                 {QStringLiteral("-R"), QStringLiteral("postgres:postgres"), dir_.path()}, false, why))
            return false;
        return run(bin_ + QStringLiteral("/initdb"),
                   {QStringLiteral("-D"), data(), QStringLiteral("-U"), kSuperuser,
                    QStringLiteral("--auth=scram-sha-256"), QStringLiteral("--pwfile=") + pw.fileName(),
                    QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--no-sync")},
                   true, why);
    }
    bool start(QString& why) {
        return run(bin_ + QStringLiteral("/pg_ctl"),
                   {QStringLiteral("-D"), data(), QStringLiteral("-l"),
                    dir_.filePath(QStringLiteral("server.log")), QStringLiteral("-w"), QStringLiteral("-o"),
                    QStringLiteral("-k %1 -p %2 -c listen_addresses=127.0.0.1").arg(socketDir()).arg(port_),
                    QStringLiteral("start")},
                   true, why);
    }
    // The server's processes: the postmaster and its children.
    QList<pid_t> processes() const {
        QList<pid_t> out;
        QFile pidFile(data() + QStringLiteral("/postmaster.pid"));
        if (!pidFile.open(QIODevice::ReadOnly)) return out;
        // The first line of postmaster.pid holds the postmaster's pid. A missing file or a pid of
        // zero or less gives an empty list.
        const pid_t postmaster = pidFile.readLine().trimmed().toInt();
        if (postmaster <= 0) return out;
        out << postmaster;
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
        for (const QString& entry : entries) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
            if (!stat.open(QIODevice::ReadOnly)) continue;
            const QByteArray line = stat.readAll();
            // pid (name) state ppid ...
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            // The line is cut after the last ')', since the process name may hold spaces or
            // parentheses. What remains starts with the state, so fields[1] is the parent pid.
            if (fields.size() > 1 && fields[1].toInt() == postmaster) out << entry.toInt();
        }
        return out;
    }
    int port() const { return port_; }
    bool stop(QString& why) {
        return run(bin_ + QStringLiteral("/pg_ctl"),
                   {QStringLiteral("-D"), data(), QStringLiteral("-m"), QStringLiteral("fast"),
                    QStringLiteral("-w"), QStringLiteral("stop")},
                   true, why);
    }
    // Stops the server only when a postmaster.pid shows it may be running, so a cluster that never
    // started, or that a test already stopped, is left alone.
    ~PgCluster() {
        QString ignored;
        if (!bin_.isEmpty() && QFile::exists(data() + QStringLiteral("/postmaster.pid"))) stop(ignored);
    }
    QString socketDir() const { return dir_.path(); }

    // A superuser statement.
    bool exec(const QString& sql, QStringList* rows = nullptr) {
        // The QSqlDatabase handle lives in the inner scope so it is gone before removeDatabase
        // drops the named connection. Rows get the first column of each result row, and only when
        // the statement succeeded.
        bool ok = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("pg-admin"));
            db.setHostName(socketDir());
            db.setPort(port_);
            db.setDatabaseName(QStringLiteral("postgres"));
            db.setUserName(kSuperuser);
            db.setPassword(kSuperPassword);
            if (db.open()) {
                QSqlQuery q(db);
                ok = q.exec(sql);
                while (ok && rows && q.next()) rows->append(q.value(0).toString());
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("pg-admin"));
        return ok;
    }

  private:
    QString data() const { return dir_.filePath(QStringLiteral("data")); }
    // As root with asPostgres, the program is wrapped in setpriv to run as postgres with its
    // groups cleared, while why still names the real program. A run fails if it has not finished
    // within 120 s, did not exit normally, or exited non-zero; why then gets its merged output.
    bool run(const QString& program, QStringList args, bool asPostgres, QString& why) {
        QProcess p;
        QString exe = program;
        if (asPostgres && geteuid() == 0) {
            args.prepend(program);
            args = QStringList{QStringLiteral("--reuid=postgres"), QStringLiteral("--regid=postgres"),
                               QStringLiteral("--clear-groups")} +
                   args;
            exe = QStringLiteral("setpriv");
        }
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setWorkingDirectory(dir_.path());
        p.start(exe, args);
        if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            why = program + QStringLiteral(": ") + QString::fromLocal8Bit(p.readAll());
            return false;
        }
        return true;
    }

    QTemporaryDir dir_;
    QString bin_;
    // Chosen once when the cluster object is built; start and every connection use this same port.
    int port_ = FreePort();
};

// Every process of the cluster stopped (SIGSTOP): a server that stops
// answering in the middle of a statement. Thawed at the end of the scope, and
// after 15 s at the latest, so that an end that waits for it still ends.
class Freeze {
  public:
    // All processes are stopped at once. The watchdog checks every 100 ms, up to 150 times, then
    // thaws. thaw swaps the flag, so SIGCONT is sent once, whichever of the destructor or watchdog
    // comes first. The destructor thaws before joining, so the join does not wait out the 15 s.
    explicit Freeze(QList<pid_t> pids) : pids_(std::move(pids)) {
        for (pid_t pid : pids_) ::kill(pid, SIGSTOP);
        watchdog_ = std::thread([this] {
            for (int i = 0; i < 150 && !thawed_; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            thaw();
        });
    }
    ~Freeze() {
        thaw();
        watchdog_.join();
    }
    void thaw() {
        if (thawed_.exchange(true)) return;
        for (pid_t pid : pids_) ::kill(pid, SIGCONT);
    }

  private:
    QList<pid_t> pids_;
    // Atomic because the watchdog thread reads it while the test thread sets it.
    std::atomic<bool> thawed_{false};
    std::thread watchdog_;
};

// The sockets of this process connected to port on 127.0.0.1.
QList<int> SocketsTo(int port) {
    QList<int> out;
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString& name : fds) {
        const int fd = name.toInt();
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 && peer.sin_family == AF_INET &&
            ntohs(peer.sin_port) == port && ntohl(peer.sin_addr.s_addr) == INADDR_LOOPBACK)
            out << fd;
    }
    return out;
}

// Returns the integer value of the option, or -1 when getsockopt fails.
int SocketOption(int fd, int level, int option) {
    int value = -1;
    socklen_t size = sizeof value;
    return ::getsockopt(fd, level, option, &value, &size) == 0 ? value : -1;
}

// Asks for a send, and ends the sync while that send is stuck: the end must
// not wait for it longer than its bound.
void EndWhileSending(std::unique_ptr<CentralSync>& sync) {
    // The 300 ms pause lets the send start and get stuck before busy is checked. Resetting the
    // pointer destroys the sync, which is the end being timed; it must return within kEndWaitMs
    // plus one second of slack.
    sync->kick();
    QTest::qWait(300);
    ASSERT_TRUE(sync->busy());
    QElapsedTimer ending;
    ending.start();
    sync.reset();
    EXPECT_LT(ending.elapsed(), CentralSync::kEndWaitMs + 1000);
}

// The uuid ends in n as twelve zero-padded digits (n = 3 gives 000000000003), so sorting by uuid
// sorts by n, matching central(). Odd n are ok with code 0, even n are refused with no code. The
// model holds a comma, quotes, a newline and a non-ASCII letter.
UpdateRecord Sample(int n) {
    UpdateRecord r;
    r.uuid = QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
    r.startedAt = QDateTime::currentDateTimeUtc().addSecs(-60 + n);
    r.finishedAt = r.startedAt.addMSecs(1234);
    r.station = QStringLiteral("line-1");
    r.model = QStringLiteral("PL-RZ41,\"x\"\nü");
    r.outcome = n % 2 ? QStringLiteral("ok") : QStringLiteral("refused");
    if (n % 2) r.outcomeCode = 0;
    r.durationMs = 1234;
    r.stages = QStringLiteral("{\"upload\":1000}");
    return r;
}

class CentralSyncTest : public ::testing::Test {
  protected:
    // Skips without PostgreSQL binaries; otherwise builds and starts a fresh cluster for this
    // test. It creates the login role station with the password 'right', lets it use the public
    // schema, and opens the local store.
    void SetUp() override {
        QString why;
        if (PostgresBinDir().isEmpty())
            GTEST_SKIP() << "PostgreSQL binaries not found (install Debian's postgresql)";
        ASSERT_TRUE(pg.init(why)) << why.toStdString();
        ASSERT_TRUE(pg.start(why)) << why.toStdString();
        ASSERT_TRUE(pg.exec(QStringLiteral("CREATE ROLE station LOGIN PASSWORD 'right'")));
        ASSERT_TRUE(pg.exec(QStringLiteral("GRANT ALL ON SCHEMA public TO station")));
        ASSERT_TRUE(store.open()) << store.error().toStdString();
    }
    // Over the Unix socket unless a host is given.
    std::unique_ptr<CentralSync> makeSync(const QString& password, const QString& host = {}) {
        // Every notice text lands in notices; short retry pauses keep the retry tests within their
        // waits.
        auto sync = std::make_unique<CentralSync>(
            store,
            CentralConfig{host.isEmpty() ? pg.socketDir() : host, pg.port(), QStringLiteral("postgres"),
                          QStringLiteral("station"), password},
            [this](const QString& text) { notices << text; });
        sync->setRetryPauses(100, 400);
        return sync;
    }
    void add(int from, int to) {
        for (int n = from; n < to; ++n) ASSERT_TRUE(store.insert(Sample(n)));
    }
    // The central table's uuids in sorted order; empty if the query fails, for example before the
    // table exists.
    QStringList central() {
        QStringList rows;
        pg.exec(QStringLiteral("SELECT uuid FROM updates ORDER BY uuid"), &rows);
        return rows;
    }
    QStringList uuids(int from, int to) {
        QStringList out;
        for (int n = from; n < to; ++n) out << Sample(n).uuid;
        return out;
    }

    PgCluster pg;
    QTemporaryDir dir;
    RecordStore store{dir.filePath(QStringLiteral("records.sqlite"))};
    QStringList notices;
};

TEST_F(CentralSyncTest, SeveralRecordsArriveOnceAndAreMarkedSynced) {
    add(0, 5);
    auto sync = makeSync(QStringLiteral("right"));
    // The last waiting count reported must be 0 once everything is sent.
    int lastWaiting = -1;
    QObject::connect(sync.get(), &CentralSync::waitingChanged, [&](int n) { lastWaiting = n; });
    sync->kick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.unsyncedCount() == 0; }, 20000))
        << notices.join('\n').toStdString();
    EXPECT_EQ(lastWaiting, 0);
    EXPECT_EQ(central(), uuids(0, 5));
    for (const UpdateRecord& r : store.page({}, 0, 10))
        EXPECT_TRUE(r.syncedAt.has_value()) << r.uuid.toStdString();
    // The texts arrive as they were, NULL stays NULL.
    QStringList model;
    pg.exec(QStringLiteral(
                "SELECT model || '|' || coalesce(outcome_code::text, 'NULL') || '|' || (stages->>'upload') "
                "FROM updates WHERE uuid = '%1'")
                .arg(Sample(0).uuid),
            &model);
    EXPECT_EQ(model, QStringList{Sample(0).model + QStringLiteral("|NULL|1000")});
    // Sent again (synced_at lost locally): still one row each.
    add(5, 6);
    {
        // A separate connection to the store's file clears synced_at behind the store, so every
        // record counts as unsent again.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reset"));
        db.setDatabaseName(store.path());
        ASSERT_TRUE(db.open());
        QSqlQuery(db).exec(QStringLiteral("UPDATE updates SET synced_at = NULL"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("reset"));
    sync->kick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.unsyncedCount() == 0; }, 20000));
    // Six rows, not eleven: the five records sent a second time did not become duplicates.
    EXPECT_EQ(central(), uuids(0, 6));
    EXPECT_EQ(notices, QStringList());
}

TEST_F(CentralSyncTest, ServerStoppedDuringTheRunGetsEveryRecordOnceItIsBack) {
    add(0, 2);
    auto sync = makeSync(QStringLiteral("right"));
    sync->kick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.unsyncedCount() == 0; }, 20000));
    QString why;
    ASSERT_TRUE(pg.stop(why)) << why.toStdString();
    add(2, 6);
    sync->kick();
    // Several tries fail meanwhile; the operator hears of it once.
    QTest::qWait(1500);
    EXPECT_EQ(notices.size(), 1) << notices.join('\n').toStdString();
    // The four records added while the server was down stay unsynced through the failed tries.
    EXPECT_EQ(store.unsyncedCount(), 4);
    ASSERT_TRUE(pg.start(why)) << why.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.unsyncedCount() == 0; }, 20000))
        << notices.join('\n').toStdString();
    EXPECT_EQ(central(), uuids(0, 6));
    ASSERT_EQ(notices.size(), 2);
    EXPECT_TRUE(notices[0].startsWith(QStringLiteral("中央データベースに送信できません")))
        << notices[0].toStdString();
    EXPECT_EQ(notices[1], QStringLiteral("中央データベースへの送信を再開しました。"));
}

TEST_F(CentralSyncTest, WrongPasswordIsToldOnceAndRetriedLater) {
    add(0, 3);
    auto sync = makeSync(QStringLiteral("wrong"));
    sync->kick();
    QTest::qWait(1500);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].startsWith(QStringLiteral("中央データベースへのログインが拒否されました")))
        << notices[0].toStdString();
    EXPECT_EQ(store.unsyncedCount(), 3);
    // The administrator fixes the account; the next try gets through.
    ASSERT_TRUE(pg.exec(QStringLiteral("ALTER ROLE station PASSWORD 'wrong'")));
    // The role now has the password the sync sends, so a scheduled retry logs in without another
    // kick.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.unsyncedCount() == 0; }, 20000));
    EXPECT_EQ(central(), uuids(0, 3));
    EXPECT_EQ(notices.size(), 2);
}

TEST_F(CentralSyncTest, ServerFrozenDuringAnInsertHoldsUpTheEndOnlyBriefly) {
    // Runs once over the Unix socket and once over TCP. Uuids start at 0 and at 10, so the two
    // rounds' rows stay apart in the final check.
    for (const char* host : {"", "127.0.0.1"}) {
        SCOPED_TRACE(*host ? host : "Unix socket");
        const int first = *host ? 10 : 0;
        add(first, first + 1);
        auto sync = makeSync(QStringLiteral("right"), QLatin1String(host));
        sync->kick();
        ASSERT_TRUE(QTest::qWaitFor([&] { return store.unsyncedCount() == 0; }, 20000))
            << notices.join('\n').toStdString();
        {
            // Every server process is frozen after the first record is through, so the second
            // record's send hangs and the sync is destroyed in the middle of it.
            Freeze frozen(pg.processes());
            add(first + 1, first + 2);
            EndWhileSending(sync);
            // Not confirmed: still waiting in the local file.
            EXPECT_EQ(store.unsyncedCount(), 1);
        }
        // The next start sends it; a row the left-behind send may have made stays one.
        sync = makeSync(QStringLiteral("right"), QLatin1String(host));
        sync->kick();
        ASSERT_TRUE(QTest::qWaitFor([&] { return store.unsyncedCount() == 0; }, 20000))
            << notices.join('\n').toStdString();
        EXPECT_EQ(central().count(Sample(first + 1).uuid), 1);
    }
    EXPECT_EQ(central(), uuids(0, 2) + uuids(10, 12));
}

// After one sync over TCP, exactly one socket to the port exists. Its options show keepalive after
// 5 s idle, probes every 2 s, 3 probes, and a 10 s user timeout, so a server that disappears is
// noticed within seconds.
TEST_F(CentralSyncTest, OverTcpTheConnectionNoticesAVanishedServerWithinSeconds) {
    add(0, 1);
    auto sync = makeSync(QStringLiteral("right"), QStringLiteral("127.0.0.1"));
    sync->kick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.unsyncedCount() == 0; }, 20000))
        << notices.join('\n').toStdString();
    const QList<int> sockets = SocketsTo(pg.port());
    ASSERT_EQ(sockets.size(), 1);
    const int fd = sockets.first();
    EXPECT_EQ(SocketOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(SocketOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 5);
    EXPECT_EQ(SocketOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 2);
    EXPECT_EQ(SocketOption(fd, IPPROTO_TCP, TCP_KEEPCNT), 3);
    EXPECT_EQ(SocketOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 10000);
}

// With the server down and 60 s retry pauses, only the kick for the new record can bring the send
// back within the 10 s wait.
TEST_F(CentralSyncTest, ANewRecordCutsTheRetryPauseShort) {
    QString why;
    ASSERT_TRUE(pg.stop(why)) << why.toStdString();
    add(0, 1);
    auto sync = makeSync(QStringLiteral("right"));
    sync->setRetryPauses(60000, 60000);
    sync->kick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return notices.size() == 1; }, 10000));
    ASSERT_TRUE(pg.start(why)) << why.toStdString();
    add(1, 2);
    sync->kick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.unsyncedCount() == 0; }, 10000))
        << notices.join('\n').toStdString();
    EXPECT_EQ(central(), uuids(0, 2));
}

// Needs only the QPSQL driver, not a cluster. The notice callback discards everything; the checks
// are that ending is bounded and that the record stays unsynced.
TEST(CentralSilentServer, ServerThatTakesTheConnectionAndNeverAnswersHoldsUpTheEndOnlyBriefly) {
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        GTEST_SKIP() << "no QPSQL driver (install libqt6sql6-psql)";
    // Listening, so the kernel takes the connection; nothing ever reads or answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    QTemporaryDir dir;
    RecordStore store(dir.filePath(QStringLiteral("records.sqlite")));
    ASSERT_TRUE(store.open());
    ASSERT_TRUE(store.insert(Sample(0)));
    auto sync = std::make_unique<CentralSync>(
        store,
        CentralConfig{QStringLiteral("127.0.0.1"), silent.serverPort(), QStringLiteral("postgres"),
                      QStringLiteral("station"), QStringLiteral("right")},
        [](const QString&) {});
    EndWhileSending(sync);
    EXPECT_EQ(store.unsyncedCount(), 1);
}

// A file readable only by its owner is used, and only its first line is returned, without the
// \r\n. A file readable by group or others is refused, and a missing file gives no value.
TEST(CentralPasswordFile, OnlyAFileOfItsOwnerAloneIsUsed) {
    QTemporaryDir dir;
    const struct {
        const char* name;
        QFile::Permissions permissions;
        bool used;
    } cases[] = {
        {"owner only", QFile::ReadOwner | QFile::WriteOwner, true},
        {"group may read", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup, false},
        {"anyone may read", QFile::ReadOwner | QFile::ReadOther, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QLatin1String(c.name));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("s3cret\r\nsecond line\n");
        f.close();
        ASSERT_TRUE(f.setPermissions(c.permissions));
        QString why;
        const std::optional<QString> password = ReadPasswordFile(path, why);
        EXPECT_EQ(password.has_value(), c.used) << why.toStdString();
        EXPECT_EQ(password.value_or(QString()), c.used ? QStringLiteral("s3cret") : QString());
    }
    QString why;
    EXPECT_FALSE(ReadPasswordFile(dir.filePath(QStringLiteral("missing")), why).has_value());
}

}  // namespace
