// The keeper of the records on real files: a process killed right after a
// commit, the uploader's hash, a folder missing or turning read-only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <csignal>

#include "QtPrinters.h"
#include "RecordKeeper.h"
#include "RecordSamples.h"
#include "RecordStore.h"
#include "ScriptedOperator.h"
#include "TestFiles.h"

using namespace ifb;
using namespace ifb::test;

namespace {

// An update that ended OK, starting now.
UpdateFacts OkFacts() {
    UpdateFacts facts;
    facts.startedAt = QDateTime::currentDateTimeUtc();
    facts.outcome = RecordOutcome::Ok;
    return facts;
}

TEST(RecordKeeper, KilledRightAfterTheCommitLeavesTheRecord) {
#ifdef _WIN32
    GTEST_SKIP() << "a process is killed with SIGKILL";
#else
    // Each run is a child process that commits one record through the keeper and then
    // dies at once, without any clean-up.
    QTemporaryDir dir;
    const QString settingsPath = dir.filePath(QStringLiteral("ifb-updater.ini"));
    for (int run = 0; run < 3; ++run) {
        EXPECT_EXIT(
            {
                ScriptedOperator op;
                RecordKeeper keeper(op, QStringLiteral("1022IFB00"));
                keeper.open(settingsPath);
                UpdateFacts facts = OkFacts();
                facts.outcomeCode = 0;
                facts.model = QStringLiteral("child");
                keeper.commit(facts);
                std::raise(SIGKILL);
            },
            ::testing::KilledBySignal(SIGKILL), "");
    }
    RecordStore store(RecordsFileBeside(settingsPath));
    ASSERT_TRUE(store.open()) << store.error().toStdString();
    EXPECT_EQ(store.count({}), 3);
    EXPECT_EQ(store.page({}, 0, 1).first().model, QStringLiteral("child"));
    EXPECT_EQ(Query(store.path(), QStringLiteral("PRAGMA integrity_check")),
              QStringList{QStringLiteral("ok")});
#endif
}

TEST(RecordKeeper, TheUploaderIsHashedOncePerVersionOfItsFileAcrossRuns) {
    QTemporaryDir dir;
    const QString settingsPath = dir.filePath(QStringLiteral("ifb-updater.ini"));
    const QString tool = dir.filePath(QStringLiteral("espota"));
    auto writeTool = [&](const QByteArray& bytes, const QDateTime& modified) {
        QFile f(tool);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
    };
    auto shaOf = [](const QByteArray& bytes) {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    };
    // One run of the program: one keeper, one record.
    auto recordedDigest = [&] {
        ScriptedOperator op;
        RecordKeeper keeper(op, QStringLiteral("1022IFB00"));
        keeper.open(settingsPath);
        UpdateFacts facts = OkFacts();
        facts.uploader = tool;
        keeper.commit(facts);
        return keeper.store().page({}, 0, 1).first().uploaderSha256;
    };
    const QDateTime monday(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);
    writeTool("tool v1", monday);
    EXPECT_EQ(recordedDigest(), shaOf("tool v1"));
    // A later run takes the digest kept in the records file: shown by a digest no file has.
    const QString path = RecordsFileBeside(settingsPath);
    Query(path, QStringLiteral("UPDATE file_digests SET sha256 = 'kept'"));
    EXPECT_EQ(recordedDigest(), QStringLiteral("kept"));
    // Another size or another time is another version of the file.
    for (const auto& [bytes, modified] : {std::pair{QByteArray("tool v2 longer"), monday},
                                          std::pair{QByteArray("tool v3"), monday.addSecs(60)}}) {
        writeTool(bytes, modified);
        EXPECT_EQ(recordedDigest(), shaOf(bytes));
    }
}

TEST(RecordKeeper, MissingOrUnwritableFolderIsToldOnceAndRecordsWait) {
    // Records still held at the end go to the user's data folder: a folder of this test.
    QTemporaryDir userData;
    qputenv("XDG_DATA_HOME", QFile::encodeName(userData.path()));
    ScriptedOperator op;
    RecordKeeper keeper(op, QStringLiteral("1022IFB00"));
    // /proc takes no new files, not even from root.
    for (const char* settings : {"/nonexistent-ifb/ifb-updater.ini", "/proc/ifb-updater.ini"}) {
        SCOPED_TRACE(settings);
        op.log.lines.clear();
        keeper.open(QString::fromLatin1(settings));
        UpdateFacts facts = OkFacts();
        keeper.commit(facts);
        keeper.commit(facts);
        const QStringList told = op.log.lines.filter(QStringLiteral("記録ファイル"));
        EXPECT_EQ(told.size(), 1) << op.log.lines.join('\n').toStdString();
        EXPECT_GE(keeper.pendingCount(), 2);
    }
}

TEST(RecordKeeper, ReadOnlyRecordsFileIsToldOnceAndLeftAsItWas) {
#ifdef _WIN32
    GTEST_SKIP() << "the read-only file is made with POSIX modes and user ids";
#else
    // File permissions do not stop root: the keeper runs in a child that is "nobody".
    QTemporaryDir dir;
    const QString settingsPath = dir.filePath(QStringLiteral("ifb-updater.ini"));
    const QString path = RecordsFileBeside(settingsPath);
    {
        RecordStore store(path);
        ASSERT_TRUE(store.open()) << store.error().toStdString();
    }
    const QByteArray before = FileBytes(path);
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    EXPECT_EXIT(
        {
            if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
            ScriptedOperator op;
            RecordKeeper keeper(op, QStringLiteral("1022IFB00"));
            keeper.open(settingsPath);
            UpdateFacts facts = OkFacts();
            keeper.commit(facts);
            keeper.commit(facts);
            const qsizetype told = op.log.lines.filter(QStringLiteral("記録ファイル")).size();
            std::_Exit(told == 1 && keeper.pendingCount() == 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(FileBytes(path), before);
#endif
}

TEST(RecordKeeper, RecordsFolderTurnedReadOnlyMidRunSendsThemToTheUserFolderAtClose) {
#ifdef _WIN32
    GTEST_SKIP() << "the folder is made read-only with POSIX modes and user ids";
#else
    // File permissions do not stop root: the keeper runs in a child that is
    // "nobody", owner of the folders.
    QTemporaryDir dir;
    QTemporaryDir user;
    const QString settingsPath = dir.filePath(QStringLiteral("ifb-updater.ini"));
    const QString path = RecordsFileBeside(settingsPath);
    const QString fallback = user.filePath(QStringLiteral("Vardelintool/records-unsaved.sqlite"));
    if (::getuid() == 0) {
        for (const QTemporaryDir* d : {&dir, &user})
            ASSERT_EQ(::chown(QFile::encodeName(d->path()).constData(), 65534, 65534), 0);
    }
    EXPECT_EXIT(
        {
            if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
            qputenv("XDG_DATA_HOME", QFile::encodeName(user.path()));
            ScriptedOperator op;
            {
                RecordKeeper keeper(op, QStringLiteral("1022IFB00"));
                keeper.open(settingsPath);
                keeper.commit(OkFacts());
                if (keeper.store().count({}) != 1) std::_Exit(3);
                // Another program holds the file a moment, so the keeper's connection fails
                // and is dropped; meanwhile the folder turns read-only.
                {
                    QSqlDatabase holder =
                        QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
                    holder.setDatabaseName(path);
                    if (!holder.open() || !QSqlQuery(holder).exec(QStringLiteral("BEGIN IMMEDIATE")))
                        std::_Exit(4);
                    ::chmod(QFile::encodeName(path).constData(), 0444);
                    ::chmod(QFile::encodeName(dir.path()).constData(), 0555);
                    keeper.commit(OkFacts());
                    QSqlQuery(holder).exec(QStringLiteral("ROLLBACK"));
                    holder.close();
                }
                QSqlDatabase::removeDatabase(QStringLiteral("holder"));
                keeper.commit(OkFacts());
                if (keeper.pendingCount() != 2) std::_Exit(5);
            }
            // The end of the run says where they went.
            const QStringList told =
                op.log.lines.filter(QStringLiteral("件を %1 に保存しました").arg(fallback));
            std::_Exit(told.size() == 1 ? 0 : 6);
        },
        ::testing::ExitedWithCode(0), "");
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    RecordStore kept(fallback);
    ASSERT_TRUE(kept.open()) << kept.error().toStdString();
    EXPECT_EQ(kept.count({}), 2);
#endif
}

}  // namespace
