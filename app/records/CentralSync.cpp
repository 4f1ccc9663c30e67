#include "CentralSync.h"

#include <QDeadlineTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "DeveloperLog.h"
#include "RecordStore.h"
#include "RecordsMessages.h"

namespace ifb {
namespace {

constexpr int kBatchSize = 200;

const char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS updates ("
    " uuid text PRIMARY KEY, started_at timestamptz NOT NULL, finished_at timestamptz NOT NULL,"
    " station text, operator text, program_version text, firmware_id text,"
    " image_sha256 text, image_size bigint, port text, model text, target_id text,"
    " rom_before text, rom_after text, outcome text NOT NULL, outcome_code integer, ng_code text,"
    " duration_ms bigint, stages jsonb, uploader text, uploader_sha256 text, bytes_sent bigint,"
    " log_file text, received_at timestamptz NOT NULL DEFAULT now(), unit integer)";
// A table made before units were numbered.
const char kAddUnit[] = "ALTER TABLE updates ADD COLUMN IF NOT EXISTS unit integer";

// Every column but synced_at, which only the station's own file keeps.
QString InsertStatement() {
    QStringList columns;
    QStringList marks;
    for (const QString& column : RecordColumns()) {
        if (column == QLatin1String("synced_at")) continue;
        columns << column;
        if (column.endsWith(QLatin1String("_at")))
            marks << QStringLiteral("?::timestamptz");
        else if (column == QLatin1String("stages"))
            marks << QStringLiteral("?::jsonb");
        else
            marks << QStringLiteral("?");
    }
    return QStringLiteral("INSERT INTO updates (%1) VALUES (%2) ON CONFLICT (uuid) DO NOTHING")
        .arg(columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
}

// What the server says when the user or the password is wrong.
bool IsLoginRefused(const QString& text) {
    return text.contains(QLatin1String("password authentication failed")) ||
           text.contains(QLatin1String("no password supplied")) ||
           text.contains(QLatin1String("authentication failed"));
}

// A connection of the worker's own, outside Qt's list of named connections:
// that list is torn down at exit, and a worker left stuck on a server that
// stopped answering still uses its connection then.
class OwnConnection : public QSqlDatabase {
  public:
    OwnConnection() : QSqlDatabase(QStringLiteral("QPSQL")) {}
};

}  // namespace

CentralWorker::CentralWorker(CentralConfig config) : config_(std::move(config)) {}

CentralWorker::~CentralWorker() {
    db_.close();
}

QString CentralWorker::connectOptions() {
    // Over TCP a server that vanished (the PC went over to the board's access
    // point) is noticed after about 10 s: keepalive probes from 5 s of silence,
    // and data left unacknowledged for 10 s ends the connection. Over a Unix
    // socket these do not apply; the end of the program does not wait for them.
    return QStringLiteral(
        "connect_timeout=5;keepalives=1;keepalives_idle=5;keepalives_interval=2;keepalives_count=3;"
        "tcp_user_timeout=10000;options='-c statement_timeout=10000'");
}

bool CentralWorker::connectServer(QString& why, bool& loginRefused) {
    // Made on the worker's thread, the only one that uses it.
    if (!db_.isValid()) db_ = OwnConnection();
    QSqlDatabase& db = db_;
    if (db.isOpen()) return true;
    db.setHostName(config_.host);
    db.setPort(config_.port);
    db.setDatabaseName(config_.database);
    db.setUserName(config_.user);
    db.setPassword(config_.password);
    db.setConnectOptions(connectOptions());
    if (!db.open()) {
        why = db.lastError().text();
        loginRefused = IsLoginRefused(why);
        return false;
    }
    QSqlQuery q(db);
    q.exec(QStringLiteral("SET client_min_messages TO warning"));
    if (!q.exec(QString::fromLatin1(kCreateTable)) || !q.exec(QString::fromLatin1(kAddUnit))) {
        why = q.lastError().text();
        db.close();
        return false;
    }
    return true;
}

void CentralWorker::push(const QList<UpdateRecord>& records) {
    QString why;
    bool loginRefused = false;
    if (!connectServer(why, loginRefused)) return emit failed(why, loginRefused);
    QSqlDatabase& db = db_;
    QSqlQuery q(db);
    bool ok = db.transaction() && q.prepare(InsertStatement());
    QStringList uuids;
    for (const UpdateRecord& r : records) {
        if (!ok) break;
        QVariantList values = RecordValues(r);
        values.removeAt(RecordColumns().indexOf(QLatin1String("synced_at")));
        for (int i = 0; i < values.size(); ++i) q.bindValue(i, values[i]);
        ok = q.exec();
        uuids << r.uuid;
    }
    if (ok && db.commit()) return emit pushed(uuids);
    why = q.lastError().isValid() ? q.lastError().text() : db.lastError().text();
    if (db.isOpen()) db.rollback();
    // A broken connection is made again on the next try.
    db.close();
    emit failed(why, IsLoginRefused(why));
}

CentralSync::CentralSync(RecordStore& store, CentralConfig config, std::function<void(const QString&)> notice)
    : store_(store),
      notice_(std::move(notice)),
      thread_(new QThread),
      worker_(new CentralWorker(std::move(config))) {
    qRegisterMetaType<QList<ifb::UpdateRecord>>();
    worker_->moveToThread(thread_);
    connect(thread_, &QThread::finished, worker_, &QObject::deleteLater);
    connect(this, &CentralSync::sendRequested, worker_, &CentralWorker::push);
    connect(worker_, &CentralWorker::pushed, this, &CentralSync::onPushed);
    connect(worker_, &CentralWorker::failed, this, &CentralSync::onFailed);
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &CentralSync::retry);
    thread_->setObjectName(QStringLiteral("ifb-central"));
    thread_->start();
}

CentralSync::~CentralSync() {
    thread_->quit();
    if (thread_->wait(QDeadlineTimer(kEndWaitMs))) {
        delete thread_;
        return;
    }
    // Stuck in the client library on a server that stopped answering. The
    // thread and its worker are left to end by themselves, or with the
    // process: they hold nothing of ours (the worker has its own settings and
    // connection, and what it reports now reaches no one), so nothing is
    // destroyed under them.
    connect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
}

void CentralSync::setRetryPauses(int firstMs, int longestMs) {
    firstPauseMs_ = firstMs;
    longestPauseMs_ = longestMs;
}

void CentralSync::kick() {
    retry_.stop();
    retry();
}

void CentralSync::retry() {
    if (busy_) return;
    const QList<UpdateRecord> waiting = store_.unsynced(kBatchSize);
    if (waiting.isEmpty()) return;
    busy_ = true;
    qCDebug(lcRecords) << "central push of" << waiting.size() << "records";
    emit sendRequested(waiting);
}

void CentralSync::onPushed(const QStringList& uuids) {
    busy_ = false;
    pauseMs_ = 0;
    qCDebug(lcRecords) << "central push done:" << uuids.size() << "records";
    store_.markSynced(uuids, QDateTime::currentDateTimeUtc());
    if (failing_) {
        failing_ = false;
        notice_(RecordsMessages::centralRecovered());
    }
    emit waitingChanged(store_.unsyncedCount());
    retry();
}

void CentralSync::onFailed(const QString& why, bool loginRefused) {
    busy_ = false;
    if (!failing_) {
        failing_ = true;
        notice_(loginRefused ? RecordsMessages::centralLoginRefused(why.simplified())
                             : RecordsMessages::centralFailed(why.simplified()));
    }
    pauseMs_ = pauseMs_ == 0 ? firstPauseMs_ : qMin(pauseMs_ * 2, longestPauseMs_);
    retry_.start(pauseMs_);
    qCDebug(lcRecords).noquote() << "central push failed:" << why.simplified() << "- next try in" << pauseMs_
                                 << "ms";
    emit waitingChanged(store_.unsyncedCount());
}

}  // namespace ifb
