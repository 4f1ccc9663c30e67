/*
 * Turns an UpdateRecord into values in the column order of RecordColumns(), first as QVariants for
 * a database and then as texts. Plain text fields always become non-null strings, while ngCode,
 * outcomeCode, bytesSent, syncedAt and unit become NULL variants when absent; RecordTexts shows
 * those NULLs as empty texts.
 */
#include "UpdateRecord.h"

#include <QVariant>

namespace ifb {
namespace {

// A null QString is replaced by an empty one, so absent plain text is stored as '' and only
// TextOrNull produces a NULL.
QVariant Text(const QString& s) {
    return s.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(s);
}

QVariant TextOrNull(const QString& s) {
    return s.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(s);
}

template <typename T>
QVariant NumberOrNull(const std::optional<T>& v) {
    // An absent value becomes a null QVariant of type T, so the column still receives a typed
    // NULL.
    return v ? QVariant::fromValue(*v) : QVariant(QMetaType::fromType<T>());
}

}  // namespace

QVariantList RecordValues(const UpdateRecord& r) {
    return {Text(r.uuid),
            RecordTime(r.startedAt),
            RecordTime(r.finishedAt),
            Text(r.station),
            Text(r.operatorName),
            Text(r.programVersion),
            Text(r.firmwareId),
            Text(r.imageSha256),
            r.imageSize,
            Text(r.port),
            Text(r.model),
            Text(r.targetId),
            Text(r.romBefore),
            Text(r.romAfter),
            Text(r.outcome),
            NumberOrNull(r.outcomeCode),
            TextOrNull(r.ngCode),
            r.durationMs,
            r.stages.isEmpty() ? QStringLiteral("{}") : r.stages,
            Text(r.uploader),
            Text(r.uploaderSha256),
            NumberOrNull(r.bytesSent),
            Text(r.logFile),
            r.syncedAt ? QVariant(RecordTime(*r.syncedAt)) : TextOrNull(QString()),
            NumberOrNull(r.unit)};
}

QStringList RecordTexts(const UpdateRecord& r) {
    QStringList texts;
    // The typed NULLs from TextOrNull and NumberOrNull become empty texts; every other value goes
    // through QVariant::toString.
    for (const QVariant& v : RecordValues(r)) texts << (v.isNull() ? QString() : v.toString());
    return texts;
}

}  // namespace ifb
