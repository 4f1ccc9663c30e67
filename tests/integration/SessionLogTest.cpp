// The session log on real files: a clock set back, a full disk, old files.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "QtPrinters.h"
#include "SessionLog.h"
#include "TestFiles.h"

using namespace ifb;
using namespace ifb::test;

namespace {

TEST(SessionLog, ClockSetBackFullDiskAndOldFiles) {
    QTemporaryDir dir;
    QDateTime now = QDateTime(QDate(2026, 5, 10), QTime(12, 0));
    SessionLog log(dir.path(), 90);
    log.setClock([&now] { return now; });
    QStringList notices;
    log.setFailureNotice([&notices](const QString& text) { notices << text; });
    log.setSecret(QStringLiteral("QN5KDL4072"));
    auto fileText = [&](const QDate& day) {
        QFile f(dir.filePath(log.fileOf(day)));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    log.write(LineClass::Always, QStringLiteral("first\nsecond --auth=QN5KDL4072"));
    // The clock goes back a day: the line goes to that day's file, none is lost.
    now = now.addDays(-1);
    log.write(LineClass::Tool, QStringLiteral("after the clock went back"));
    now = now.addDays(1);
    log.write(LineClass::Trace, QStringLiteral("third"));
    const QString today = fileText(QDate(2026, 5, 10));
    EXPECT_TRUE(today.contains(QStringLiteral(" always  first\n")));
    EXPECT_TRUE(today.contains(QStringLiteral(" always  second --auth=********\n")));
    EXPECT_TRUE(today.contains(QStringLiteral(" trace   third\n")));
    EXPECT_FALSE(today.contains(QStringLiteral("QN5KDL4072")));
    EXPECT_TRUE(fileText(QDate(2026, 5, 9)).contains(QStringLiteral(" tool    after the clock went back\n")));

    // Files more than the kept 90 days old go; a file dated ahead of the clock stays.
    const QDir logs(log.folder());
    for (const char* name : {"2026-02-08.log", "2026-02-09.log", "2026-06-01.log", "notes.log"}) {
        QFile f(logs.filePath(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    log.removeOldFiles();
    EXPECT_EQ(logs.entryList(QDir::Files), (QStringList{"2026-02-09.log", "2026-05-09.log", "2026-05-10.log",
                                                        "2026-06-01.log", "notes.log"}));

    // A full disk: told once however many lines fail, and told again only
    // after writing worked meanwhile.
    if (!QFile::exists(QStringLiteral("/dev/full"))) GTEST_SKIP() << "no /dev/full";
    now = QDateTime(QDate(2026, 5, 11), QTime(0, 0, 1));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), dir.filePath(log.fileOf(now.date()))));
    for (int i = 0; i < 50; ++i) log.write(LineClass::Always, QStringLiteral("line %1").arg(i));
    EXPECT_EQ(notices.size(), 1);
    now = now.addDays(1);
    log.write(LineClass::Always, QStringLiteral("a new day, a new disk"));
    EXPECT_EQ(notices.size(), 1);
    EXPECT_TRUE(fileText(now.date()).contains(QStringLiteral("a new day, a new disk")));
}

}  // namespace
