#pragma once

// Records for the records tests, and a look into a records file beside the
// code under test.

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "RecordStore.h"

namespace ifb::test {

inline UpdateRecord Sample(const QString& uuid, const QString& started, const QString& outcome,
                           const QString& model, const QString& ngCode = {}) {
    UpdateRecord r;
    r.uuid = uuid;
    r.startedAt = ParseRecordTime(started);
    r.finishedAt = r.startedAt.addMSecs(1500);
    r.station = QStringLiteral("line-1");
    r.operatorName = QStringLiteral("op");
    r.firmwareId = QStringLiteral("1022IFB00");
    r.imageSize = 42;
    r.model = model;
    r.targetId = QStringLiteral("1234");
    r.romBefore = QStringLiteral("1021IFB00");
    r.outcome = outcome;
    if (outcome != QLatin1String("refused")) r.outcomeCode = outcome == QLatin1String("ok") ? 0 : 1;
    r.ngCode = ngCode;
    r.durationMs = 1500;
    r.stages = QStringLiteral("{}");
    return r;
}

// What a query on its own connection answers, one row, values as text.
inline QStringList Query(const QString& path, const QString& sql) {
    QStringList out;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql))
                while (q.next()) out << q.value(0).toString();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("probe"));
    return out;
}

}  // namespace ifb::test
