/*
 * Tests the check on the upload tool's path and the loop that lets the operator pick it.
 * IsAcceptedEspotaPath is expected to pass a path only when both its file name fits the platform's
 * tool names and IsToolFile takes it as a regular file. SelectEspota runs against a
 * ScriptedOperator, whose espotaAnswers stand in for the file dialog's results and whose
 * espotaDialogPaths record each dialog's start path. RecordingMessageBoxes records every box
 * requested and hands out its scripted answers in order.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "EspotaSelection.h"
#include "QtPrinters.h"
#include "RecordingMessageBoxes.h"
#include "ScriptedOperator.h"

using namespace ifb;
using namespace ifb::test;

namespace {

// Creates an empty file of that name in the temporary folder so that the file-system checks find
// it, and returns its path in Qt's form with forward slashes.
QString touch(const QTemporaryDir& dir, const QString& name) {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    return path;
}

// The OK box expected after a chosen path fails the check.
const QString kInvalidChoice =
    QStringLiteral("有効なファイルパスではありません。\n\n「espota.exe」を再選択してください。");
// The Yes/No question expected when the dialog is cancelled at start-up.
const QString kGiveUp = QStringLiteral("ファームウェア書き込みは完了していません。\n中止しますか。");

}  // namespace

// On Windows only espota.exe passes, in any letter case; elsewhere espota and espota.py pass, in
// any letter case; any added prefix, suffix or version mark is refused on every platform.
TEST(EspotaNameCheck, AcceptsOnlyTheUploadToolsNames) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        bool accepted;
    } cases[] = {
#ifdef _WIN32
        {"espota.exe", true},      {"ESPOTA.EXE", true},     {"espota", false},       {"espota.py", false},
#else
        {"espota", true},          {"ESPOTA", true},         {"espota.py", true},     {"EspOta.PY", true},
#endif
        {"espota.exe.bak", false}, {"espota_v2.exe", false}, {"espota_v2.py", false}, {"myespota", false},
    };
    // Each name is checked twice, once with '/' and once with the native separator, so both forms
    // must give the same answer.
    for (const auto& c : cases) {
        const QString file = touch(dir, QString::fromLatin1(c.name));
        EXPECT_EQ(IsAcceptedEspotaPath(file), c.accepted) << c.name;
        // The file dialog's '/' and a typed '\\' on Windows.
        EXPECT_EQ(IsAcceptedEspotaPath(QDir::toNativeSeparators(file)), c.accepted) << c.name;
    }
    // The right name alone is not enough: a path that does not exist is refused, as are the folder
    // itself and an empty path.
    EXPECT_FALSE(IsAcceptedEspotaPath(dir.filePath(QStringLiteral("sub/espota"))));  // missing
    EXPECT_FALSE(IsAcceptedEspotaPath(dir.path()));                                  // a folder
    EXPECT_FALSE(IsAcceptedEspotaPath(QString()));
}

// Start-up and the tool choice take the tool's path by this one test.
TEST(EspotaNameCheck, OnlyARegularFileIsATool) {
#ifdef _WIN32
    // IsToolFile is still covered by the Windows name cases above, which need a real file.
    GTEST_SKIP() << "named pipes and symbolic links are POSIX files";
#else
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = touch(dir, QStringLiteral("plain"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("folder"))));
    // Symbolic links to a file and to a folder, a link whose target does not exist, and a named
    // pipe with mode 0600 make up the file kinds the table checks.
    ASSERT_TRUE(QFile::link(file, dir.filePath(QStringLiteral("link-to-file"))));
    ASSERT_TRUE(
        QFile::link(dir.filePath(QStringLiteral("folder")), dir.filePath(QStringLiteral("link-to-folder"))));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("gone")), dir.filePath(QStringLiteral("dangling"))));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo"))).constData(), 0600), 0);
    const struct {
        const char* name;
        bool tool;
    } cases[] = {
        {"plain", true},     {"link-to-file", true}, {"folder", false},  {"link-to-folder", false},
        {"dangling", false}, {"fifo", false},        {"missing", false},
    };
    // Links are followed, so a link to a file counts as a tool, while a link to a folder or a
    // dangling link does not; a pipe, a missing name, an empty path and the device /dev/null are
    // refused.
    for (const auto& c : cases) {
        EXPECT_EQ(IsToolFile(dir.filePath(QString::fromLatin1(c.name))), c.tool) << c.name;
    }
    EXPECT_FALSE(IsToolFile(QString()));
    EXPECT_FALSE(IsToolFile(QStringLiteral("/dev/null")));
    // The name test comes on top: a folder or a pipe called espota is refused.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("sub/espota"))));
    EXPECT_FALSE(IsAcceptedEspotaPath(dir.filePath(QStringLiteral("sub/espota"))));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("espota.py"))).constData(), 0600), 0);
    EXPECT_FALSE(IsAcceptedEspotaPath(dir.filePath(QStringLiteral("espota.py"))));
    // A link named espota that points at a regular file passes both tests.
    ASSERT_TRUE(QFile::link(file, dir.filePath(QStringLiteral("espota"))));
    EXPECT_TRUE(IsAcceptedEspotaPath(dir.filePath(QStringLiteral("espota"))));
#endif
}

// The first answer, espota_v2.py, fails the name check, so one OK box is shown and the dialog
// opens again; the second answer is stored in the setting and the call returns true.
TEST(SelectEspota, InvalidChoiceIsRefusedAndTheDialogComesBackEmpty) {
    QTemporaryDir dir;
#ifdef _WIN32
    const QString good = touch(dir, QStringLiteral("espota.exe"));
#else
    const QString good = touch(dir, QStringLiteral("espota.py"));
#endif
    const QString bad = touch(dir, QStringLiteral("espota_v2.py"));
    ScriptedOperator op;
    RecordingMessageBoxes boxes;
    op.espotaAnswers = {bad, good};
    QString setting = QStringLiteral("/old/espota");
    EXPECT_TRUE(SelectEspota(op, setting, true));
    EXPECT_EQ(setting, good);
    // The first dialog starts at the old setting; after a refused choice it starts from an empty
    // path.
    EXPECT_EQ(op.espotaDialogPaths, (QStringList{QStringLiteral("/old/espota"), QString()}));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0], (MessageBoxRequest{kInvalidChoice, std::nullopt, MsgIcon::None, MsgButtons::Ok,
                                                 MsgOwner::MainWindow}));
}

// Both dialogs are cancelled: the first give-up question is answered No, which brings the dialog
// back, and the second is answered Yes, so the call returns false and the old setting stays.
TEST(SelectEspota, CancelAtStartUpAsksAndNoBringsTheDialogBack) {
    QTemporaryDir dir;
    ScriptedOperator op;
    RecordingMessageBoxes boxes;
    op.espotaAnswers = {std::nullopt, std::nullopt};
    boxes.answers = {MsgAnswer::No, MsgAnswer::Yes};
    QString setting = QStringLiteral("/old/espota");
    EXPECT_FALSE(SelectEspota(op, setting, true));
    EXPECT_EQ(setting, QStringLiteral("/old/espota"));
    EXPECT_EQ(op.espotaDialogPaths.size(), 2);
    ASSERT_EQ(boxes.shown.size(), 2u);
    for (const auto& box : boxes.shown) {
        EXPECT_EQ(box, (MessageBoxRequest{kGiveUp, QStringLiteral("ファームウェア書き込みの中止"),
                                          MsgIcon::Question, MsgButtons::YesNo, MsgOwner::MainWindow}));
    }
}

// With no dialog answers scripted and the start-up flag false, the call returns false, keeps the
// setting and shows no box at all.
TEST(SelectEspota, CancelFromTheMenuAsksNothing) {
    ScriptedOperator op;
    RecordingMessageBoxes boxes;
    QString setting = QStringLiteral("/old/espota");
    EXPECT_FALSE(SelectEspota(op, setting, false));
    EXPECT_EQ(setting, QStringLiteral("/old/espota"));
    EXPECT_TRUE(boxes.shown.empty());
}
