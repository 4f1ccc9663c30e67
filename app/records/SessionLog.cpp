/*
 * Writes the lines of the log pane to one file per local day under logs/ in the records folder.
 * write() takes the time from clock_, openFor() reopens the QFile when the day changes and then
 * prunes old files, and each text line gets a time-and-class prefix before the bytes are appended
 * and flushed. Failures go through failed(), which calls the notice callback only on the first
 * failure of a run; a successful write clears that state. LocalNow, the default clock, reuses a
 * looked-up UTC offset for a minute.
 */
#include "SessionLog.h"

#include <QDir>
#include <QStringList>
#include <cstdio>

#include "RecordsMessages.h"

namespace ifb {
namespace {

// Every name is padded to seven characters, so the text after the class starts in the same column
// on every line.
const char* ClassName(LineClass c) {
    switch (c) {
        case LineClass::Always:
            return "always ";
        case LineClass::Verbose:
            return "verbose";
        case LineClass::Trace:
            return "trace  ";
        case LineClass::Tool:
            return "tool   ";
    }
    return "";
}

const QString kMask = QStringLiteral("********");

// ISO 8601 local time with milliseconds and the offset from UTC, written out
// by hand: formatting through QDateTime cost more than the write itself.
QByteArray Stamp(const QDateTime& t) {
    // The offset is taken in whole minutes and its absolute value split into hours and minutes;
    // e.g. +540 gives "+09:00" and -330 gives "-05:30", while 0 gives a trailing "Z". qBound keeps
    // the length between 0 and the buffer's capacity, so a negative snprintf result yields an
    // empty text.
    const QDate d = t.date();
    const QTime h = t.time();
    const int offset = t.offsetFromUtc() / 60;
    const int a = offset < 0 ? -offset : offset;
    char text[40];
    const int n = offset == 0
                      ? std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", d.year(),
                                      d.month(), d.day(), h.hour(), h.minute(), h.second(), h.msec())
                      : std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d",
                                      d.year(), d.month(), d.day(), h.hour(), h.minute(), h.second(),
                                      h.msec(), offset < 0 ? '-' : '+', a / 60, a % 60);
    return QByteArray(text, qBound(0, n, static_cast<int>(sizeof text) - 1));
}

// How long a looked-up offset from UTC is used.
constexpr qint64 kUtcOffsetLookupMs = 60000;

}  // namespace

// Local time with the offset from UTC looked up once a minute: a lookup per
// line cost more than the line's write.
QDateTime LocalNow() {
    // Statics shared by every caller: a fresh lookup happens on the first call, after more than
    // 60000 ms, or when the clock has gone backwards, so a change of the local offset shows up
    // within about a minute.
    static qint64 lookedUpAt = 0;
    static int offset = 0;
    const QDateTime utc = QDateTime::currentDateTimeUtc();
    const qint64 ms = utc.toMSecsSinceEpoch();
    if (lookedUpAt == 0 || ms - lookedUpAt > kUtcOffsetLookupMs || ms < lookedUpAt) {
        offset = utc.toLocalTime().offsetFromUtc();
        lookedUpAt = ms;
    }
    return utc.toOffsetFromUtc(offset);
}

SessionLog::SessionLog(QString recordsFolder, int keepDays)
    : recordsFolder_(std::move(recordsFolder)), keepDays_(keepDays), clock_(LocalNow) {}

QString SessionLog::fileOf(const QDate& day) const {
    return QStringLiteral("logs/") + day.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log");
}

// The same open day is reused; otherwise day_ is set even if opening fails, and the closed file
// makes the next write try again.
bool SessionLog::openFor(const QDate& day) {
    if (file_.isOpen() && day == day_) return true;
    file_.close();
    day_ = day;
    // The records folder is the settings folder; only logs/ is made here.
    if (!QDir(recordsFolder_).exists() || !QDir().mkpath(folder())) return false;
    file_.setFileName(recordsFolder_ + QLatin1Char('/') + fileOf(day));
    // Append mode keeps the lines already in the day's file when the program starts again on the
    // same day.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
    removeOldFiles();
    return true;
}

void SessionLog::write(LineClass lineClass, const QString& text) {
    // An empty records folder turns logging off entirely.
    if (recordsFolder_.isEmpty()) return;
    const QDateTime now = clock_();
    if (!openFor(now.date())) return failed(file_.errorString());
    QString masked = text;
    // Every occurrence of the secret is replaced before splitting, so it is masked even inside
    // multi-line text.
    if (!secret_.isEmpty()) masked.replace(secret_, kMask);
    const QByteArray prefix = Stamp(now) + ' ' + ClassName(lineClass) + ' ';
    QByteArray bytes;
    // Each line gets the same prefix; a trailing "\r" is dropped so CRLF text does not leave
    // carriage returns, and text ending in "\n" produces a final prefixed empty line.
    for (QStringView line : QStringView(masked).split(u'\n')) {
        if (line.endsWith(u'\r')) line.chop(1);
        bytes += prefix;
        bytes += line.toUtf8();
        bytes += '\n';
    }
    if (file_.write(bytes) != bytes.size() || !file_.flush()) {
        const QString why = file_.errorString();
        // Closing after a failed write makes the next write reopen the file.
        file_.close();
        return failed(why);
    }
    failing_ = false;
}

void SessionLog::failed(const QString& why) {
    // Only the first failure after a success reaches notice_; later ones are silent until write()
    // resets failing_.
    if (failing_) return;
    failing_ = true;
    if (notice_) notice_(RecordsMessages::logWriteFailed(QDir::toNativeSeparators(file_.fileName()), why));
}

void SessionLog::removeOldFiles() {
    // Files of exactly keepDays days ago stay, since only days strictly before oldest are removed.
    const QDate oldest = clock_().date().addDays(-keepDays_);
    const QDir dir(folder());
    for (const QString& name : dir.entryList({QStringLiteral("*.log")}, QDir::Files)) {
        const QDate day = QDate::fromString(name.left(10), QStringLiteral("yyyy-MM-dd"));
        // Only names of 14 characters, a yyyy-MM-dd date plus ".log", are candidates; other .log
        // files are left alone.
        if (name.size() == 14 && day.isValid() && day < oldest) QFile::remove(dir.filePath(name));
    }
}

}  // namespace ifb
