/*
 * Keeps the records of updates. BuildRecord merges one update's facts with the station's fixed
 * facts. RecordKeeper queues each record in pending_, writes the queue into the RecordStore and,
 * when a central database is configured, prompts CentralSync to copy it. Messages go through
 * tell() to both the operator's pane and the session log. Until open() runs, the store and the
 * session log are made with empty paths. close() gives waiting records a last try, then writes
 * them to a spare file or, failing that, as CSV lines to stderr.
 */
#include "RecordKeeper.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSysInfo>
#include <QUuid>
#include <cstdio>

#include "AppPaths.h"
#include "CentralSync.h"
#include "DeveloperLog.h"
#include "FirmwareResource.h"
#include "LogPane.h"
#include "Operator.h"
#include "RecordCsv.h"
#include "RecordsMessages.h"
#include "VersionInfo.h"

namespace ifb {
namespace {

// Empty when the path is empty, the file won't open or reading fails; the callers treat an empty
// digest as not taken.
QString FileSha256(const QString& path) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) return QString();
    return QString::fromLatin1(hash.result().toHex());
}

QString OsUser() {
    // The first of these variables that is set and non-empty names the user; none gives an empty
    // name.
    for (const char* name : {"USER", "LOGNAME", "USERNAME"}) {
        QString user = qEnvironmentVariable(name);
        if (!user.isEmpty()) return user;
    }
    return QString();
}

}  // namespace

StationFacts StationFacts::OfThisPc(const QString& firmwareId) {
    StationFacts s;
    s.station = QSysInfo::machineHostName();
    s.operatorName = OsUser();
    s.programVersion = GetVersionInfo(2);
    s.firmwareId = firmwareId;
    // Digest and size are filled only when the firmware was found; otherwise they stay empty and
    // 0.
    bool found = false;
    const QByteArray image = LoadFirmware(firmwareId, &found);
    if (found) {
        s.imageSha256 =
            QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
        s.imageSize = image.size();
    }
    return s;
}

UpdateRecord BuildRecord(const UpdateFacts& facts, const StationFacts& station, const QString& logFile,
                         const QString& uploaderSha256) {
    UpdateRecord r;
    r.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    r.startedAt = facts.startedAt.toUTC();
    // Example: started at 10:00:00 UTC with durationMs 90500 gives finished at 10:01:30.5,
    // whatever the wall clock read at the end.
    r.finishedAt = r.startedAt.addMSecs(facts.durationMs);
    r.station = station.station;
    r.operatorName = station.operatorName;
    r.programVersion = station.programVersion;
    r.firmwareId = station.firmwareId;
    r.imageSha256 = station.imageSha256;
    r.imageSize = station.imageSize;
    r.port = facts.port;
    r.model = facts.model;
    r.targetId = facts.targetId;
    r.romBefore = facts.romBefore;
    r.romAfter = facts.romAfter;
    r.outcome = RecordOutcomeName(facts.outcome);
    r.outcomeCode = facts.outcomeCode;
    r.ngCode = facts.ngCode;
    r.durationMs = facts.durationMs;
    r.stages = QString::fromUtf8(QJsonDocument(facts.stages).toJson(QJsonDocument::Compact));
    r.uploader = facts.uploader;
    r.uploaderSha256 = uploaderSha256;
    r.bytesSent = facts.bytesSent;
    r.logFile = logFile;
    r.unit = facts.unit;
    return r;
}

RecordKeeper::RecordKeeper(Operator& op, const QString& firmwareId)
    : op_(op),
      station_(StationFacts::OfThisPc(firmwareId)),
      store_(std::make_unique<RecordStore>(QString())),
      log_(std::make_unique<SessionLog>(QString(), RecordsSettings().LogKeepDays)) {}

RecordKeeper::~RecordKeeper() {
    close();
}

// closed_ makes a second call, such as the destructor's after an explicit close, do nothing.
void RecordKeeper::close() {
    if (closed_) return;
    closed_ = true;
    flushPending();
    // Only records the store still refused go elsewhere. Dropping central_ afterwards also ends
    // its waitingChanged connection.
    if (!pending_.isEmpty()) keepElsewhere();
    central_.reset();
}

void RecordKeeper::keepElsewhere() {
    // Taken first, because pending_ is cleared on success and both messages name the count and the
    // store's path.
    const int count = pendingCount();
    const QString storePath = QDir::toNativeSeparators(store_->path());
    QStringList folders;
    if (!UserDataFolder().isEmpty()) folders << UserDataFolder() + QStringLiteral("/Vardelintool");
    folders << QDir::tempPath();
    QString why = store_->error();
    for (const QString& folder : folders) {
        const QString path = folder + QStringLiteral("/records-unsaved.sqlite");
        // The spare copy never goes into the store's own file.
        if (QFileInfo(path).absoluteFilePath() == QFileInfo(store_->path()).absoluteFilePath()) continue;
        if (!MakeFolder(folder)) continue;
        RecordStore aside(path);
        bool written = aside.open();
        // A folder counts only when every record went in. Otherwise its error is kept for the loss
        // message, and the next folder gets all records again.
        for (qsizetype i = 0; written && i < pending_.size(); ++i) written = aside.insert(pending_[i]);
        if (!written) {
            why = aside.error();
            continue;
        }
        pending_.clear();
        const QString text =
            RecordsMessages::recordsKeptElsewhere(count, storePath, QDir::toNativeSeparators(path));
        tell(text);
        // The window is closing: the line may never be seen there.
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        return;
    }
    // Reached when no folder took them. why holds the last tried folder's error, or the store's
    // own error if no folder could be tried.
    const QString text = RecordsMessages::recordsLost(count, storePath, why);
    tell(text);
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    // Their last trace: the CSV lines on stderr.
    for (const UpdateRecord& r : pending_) {
        QStringList fields;
        for (const QString& f : RecordTexts(r)) fields << CsvField(f);
        std::fprintf(stderr, "%s\n", fields.join(QLatin1Char(',')).toLocal8Bit().constData());
    }
    std::fflush(stderr);
}

void RecordKeeper::open(const QString& settingsPath) {
    // The session log and the records file both live in the settings file's folder.
    folder_ = QFileInfo(settingsPath).absolutePath();
    const RecordsSettings settings = ReadRecordsSettings(settingsPath);
    // The new log gets its failure notice and secret before it replaces log_, so writes through
    // sessionLog() find it fully set up once swapped in.
    auto log = std::make_unique<SessionLog>(folder_, settings.LogKeepDays);
    log->setFailureNotice([this](const QString& text) { AppendLogLine(op_.logPane(), text); });
    log->setSecret(secret_);
    log_ = std::move(log);
    // The old CentralSync was built on the old store, so it goes before store_ is replaced.
    central_.reset();
    store_ = std::make_unique<RecordStore>(RecordsFileBeside(settingsPath));
    QString aside;
    // aside receives the new name of a damaged file that open moved away. A failed open sets
    // storeFailing_, so later failing flushes stay silent until one succeeds.
    if (!store_->open(&aside)) {
        storeFailing_ = true;
        tell(RecordsMessages::storeFailed(QDir::toNativeSeparators(store_->path()), store_->error()));
    } else if (!aside.isEmpty()) {
        tell(RecordsMessages::storeSetAside(QDir::toNativeSeparators(aside)));
    }
    startCentral(settings);
}

void RecordKeeper::startCentral(const RecordsSettings& settings) {
    // Without central settings no CentralSync exists, and commit() stops after the local write.
    if (!settings.centralConfigured()) return;
    QString why;
    const std::optional<QString> password = ReadPasswordFile(settings.CentralPasswordFile, why);
    if (!password) {
        tell(RecordsMessages::passwordFileUnusable(QDir::toNativeSeparators(settings.CentralPasswordFile),
                                                   why));
        return;
    }
    const CentralConfig config{settings.CentralHost, settings.CentralPort, settings.CentralDatabase,
                               settings.CentralUser, *password};
    central_ = std::make_unique<CentralSync>(*store_, config, [this](const QString& text) { tell(text); });
    // The count shown adds the records still in memory to those CentralSync reports as waiting.
    connect(central_.get(), &CentralSync::waitingChanged, this,
            [this](int count) { emit waitingChanged(count + pendingCount()); });
    emit waitingChanged(store_->unsyncedCount() + pendingCount());
    central_->kick();
}

void RecordKeeper::commit(const UpdateFacts& facts) {
    // The record names the current session log file and takes the uploader digest from the cache
    // below.
    pending_.append(BuildRecord(facts, station_, log_->currentFile(), uploaderSha256(facts.uploader)));
    flushPending();
    // The central copy is prompted only after the local flush, so it finds whatever reached the
    // file.
    if (!central_) return;
    emit waitingChanged(store_->unsyncedCount() + pendingCount());
    central_->kick();
}

void RecordKeeper::flushPending() {
    if (pending_.isEmpty()) return;
    // Tells a failure only on the change from working to failing; repeated failures stay silent
    // until a success clears storeFailing_.
    const auto failed = [this] {
        if (storeFailing_) return;
        storeFailing_ = true;
        tell(RecordsMessages::storeFailed(QDir::toNativeSeparators(store_->path()), store_->error()));
    };
    // A store closed after an earlier failed insert is reopened here, which may set a damaged file
    // aside.
    if (!store_->isOpen()) {
        QString aside;
        if (!store_->open(&aside)) return failed();
        if (!aside.isEmpty()) tell(RecordsMessages::storeSetAside(QDir::toNativeSeparators(aside)));
    }
    const int count = pendingCount();
    while (!pending_.isEmpty()) {
        // Records go in oldest first, and each leaves pending_ only after its insert succeeded, so
        // a failure keeps it and all later ones in order.
        if (!store_->insert(pending_.first())) {
            qCDebug(lcRecords).noquote()
                << "record" << pending_.first().uuid << "not committed:" << store_->error() << "-"
                << pendingCount() << "waiting";
            failed();
            // Opened afresh next time: a lock may be gone, a disk freed.
            store_->close();
            return;
        }
        qCDebug(lcRecords).noquote() << "record" << pending_.first().uuid
                                     << "committed:" << pending_.first().outcome;
        pending_.removeFirst();
    }
    // Example: two records left waiting by a failure, plus one committed now, give
    // storeRecovered(3) once the store takes them.
    if (!storeFailing_) return;
    storeFailing_ = false;
    tell(RecordsMessages::storeRecovered(count));
}

void RecordKeeper::setSecret(const QString& secret) {
    secret_ = secret;
    // open() hands secret_ to each new log, so the secret also reaches logs made after this call.
    log_->setSecret(secret);
}

QString RecordKeeper::uploaderSha256(const QString& path) {
    const QFileInfo info(path);
    const FileStamp stamp{path, info.size(), info.lastModified().toMSecsSinceEpoch()};
    // With the same path, size and modification time as last time, the cached digest is reused
    // without touching the store or the file.
    if (stamp.path == hashed_.path && stamp.size == hashed_.size && stamp.modifiedMs == hashed_.modifiedMs)
        return uploaderSha256_;
    // Otherwise the store's remembered digest for this stamp is tried first, and the file is
    // hashed only when none is known; an empty hash is never remembered.
    uploaderSha256_ = store_->knownDigest(stamp);
    if (uploaderSha256_.isEmpty()) {
        uploaderSha256_ = FileSha256(path);
        if (!uploaderSha256_.isEmpty()) store_->rememberDigest(stamp, uploaderSha256_);
    }
    // The stamp is kept even when hashing failed, so an unreadable file keeps giving an empty
    // digest until its stamp changes.
    hashed_ = stamp;
    return uploaderSha256_;
}

void RecordKeeper::tell(const QString& text) {
    AppendLogLine(op_.logPane(), text);
    log_->write(LineClass::Always, text);
}

}  // namespace ifb
