// What the update makes of the upload tool's output.
#include <gtest/gtest.h>

#include "QtPrinters.h"
#include "ToolOutputReader.h"

using namespace ifb;

namespace {

// espota.py's output for an image of `chunks` 1024-byte chunks, dot style.
QString EspotaPyDots(int chunks) {
    // One dot follows "Uploading" per chunk. The dots in "Authenticating..." and in the waits are
    // also in the text, and they must not be counted as chunks.
    return QStringLiteral(
               "Sending invitation to 192.168.4.1 \nAuthenticating...OK\nWaiting for device...\n"
               "Uploading") +
           QString(chunks, QLatin1Char('.')) + QStringLiteral("\nWaiting for result...\nResult: OK\n");
}

// The same in -r style frames, every percent from 0 to 100.
QString EspotaPyFrames() {
    // Each frame starts with a carriage return and shows p/2 bar characters and p% for p from 0 to
    // 99; the closing frame shows the full 50-character bar at 100%.
    QString text = QStringLiteral("Sending invitation to 192.168.4.1 \nUploading");
    for (int p = 0; p < 100; ++p)
        text += QStringLiteral("\rUploading: [%1] %2% ").arg(QString(p / 2, '=')).arg(p);
    return text + QStringLiteral(
                      "\rUploading: [==================================================] 100% Done...\r\n");
}

// Cuts text into pieces of n characters (the last may be shorter).
QStringList Pieces(const QString& text, int n) {
    QStringList pieces;
    // n must be positive or the loop never ends; empty text gives an empty list.
    for (qsizetype at = 0; at < text.size(); at += n) pieces.append(text.mid(at, n));
    return pieces;
}

// What FeedAll saw across the reads: the stages reported, how often the figure entered 100,
// whether it ever fell, and its highest value.
struct Seen {
    QList<UpdateStage> stages;
    int hundreds = 0;  // reads after which the figure first stood at 100 %
    bool backwards = false;
    int highest = 0;
};

// Feeds the pieces in order and reads the percentage after each one. A drop below the previous
// read sets backwards. Each step from below 100 up to 100 counts once, so a figure that stays at
// 100 over several reads still counts one. Every read must keep bytes sent within the total.
Seen FeedAll(ToolOutputReader& reader, const QStringList& pieces) {
    Seen seen;
    int last = 0;
    for (const QString& piece : pieces) {
        seen.stages += reader.feed(piece);
        const int p = reader.percent();
        if (p < last) seen.backwards = true;
        if (p == 100 && last != 100) ++seen.hundreds;
        seen.highest = qMax(seen.highest, p);
        EXPECT_LE(reader.bytesSent(), reader.totalBytes());
        last = p;
    }
    return seen;
}

// The stages the dot-style output reports, in order; the frame style has no authentication line,
// so its cases list Invitation and Transfer only.
const QList<UpdateStage> kAllToolStages{UpdateStage::Invitation, UpdateStage::Authentication,
                                        UpdateStage::Transfer};

}  // namespace

TEST(ToolOutputReader, ProgressReachesTheFileSizeOnceWhateverTheChunking) {
    // 1600000 / 1024 = 1562.5, so 1562 full chunks plus one short chunk make 1563 dots, and the
    // sent figure stops at the file size rather than at 1563 × 1024.
    const qint64 size = 1600000;  // 1563 chunks, the last one short
    const int chunks = 1563;
    // In "dots of the result wait" four dots count 4 × 1024 = 4096 of 8192 bytes, which is 50%, so
    // hundreds stays 0. In "more dots than the file has" nine dots are capped at 2048. In "a frame
    // going back" the 40% frame leaves 60% of 1000, that is 600 sent. Text without the plain
    // "Uploading" marker yields no stage and no progress.
    const struct {
        const char* name;
        qint64 total;
        QStringList pieces;
        QList<UpdateStage> stages;
        qint64 sent;
        int percent;
        int hundreds;
    } cases[] = {
        {"a dot per read", size, Pieces(EspotaPyDots(chunks), 1), kAllToolStages, size, 100, 1},
        {"thousands of dots in one read", size, {EspotaPyDots(chunks)}, kAllToolStages, size, 100, 1},
        {"reads of 7 characters", size, Pieces(EspotaPyDots(chunks), 7), kAllToolStages, size, 100, 1},
        {"frames split mid-number",
         size,
         Pieces(EspotaPyFrames(), 3),
         {UpdateStage::Invitation, UpdateStage::Transfer},
         size,
         100,
         1},
        {"frames in one read",
         size,
         {EspotaPyFrames()},
         {UpdateStage::Invitation, UpdateStage::Transfer},
         size,
         100,
         1},
        {"size not a multiple of 1024", 1500, Pieces(EspotaPyDots(2), 5), kAllToolStages, 1500, 100, 1},
        {"exactly one chunk", 1024, {EspotaPyDots(1)}, kAllToolStages, 1024, 100, 1},
        {"an empty file", 0, {EspotaPyDots(0)}, kAllToolStages, 0, 0, 0},
        {"dots of the result wait are not chunks", 8192, {EspotaPyDots(4)}, kAllToolStages, 4096, 50, 0},
        {"more dots than the file has", 2048, {EspotaPyDots(9)}, kAllToolStages, 2048, 100, 1},
        {"a frame going back",
         1000,
         {QStringLiteral("Uploading\rUploading: [] 60% "), QStringLiteral("\rUploading: [] 40% ")},
         {UpdateStage::Transfer},
         600,
         60,
         0},
        {"a second try counts again",
         4096,
         {QStringLiteral("Uploading..\n[WARNING]: broken off; inviting again (try 2 of 2)\nUploading...."),
          QStringLiteral("\nResult: OK\n")},
         {UpdateStage::Transfer},
         4096,
         100,
         1},
        {"another language", size, {QStringLiteral("アップロード中....完了\n")}, {}, 0, 0, 0},
        {"another encoding",
         size,
         {QString::fromLatin1("\xe9\xe8 Upl\xf6"
                              "ading....")},
         {},
         0,
         0,
         0},
        {"nothing at all", size, {}, {}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolOutputReader reader(c.total);
        const Seen seen = FeedAll(reader, c.pieces);
        EXPECT_EQ(seen.stages, c.stages);
        EXPECT_EQ(reader.bytesSent(), c.sent);
        EXPECT_EQ(reader.percent(), c.percent);
        EXPECT_EQ(seen.hundreds, c.hundreds);
        // However the output is cut, the figure never falls and no failure is reported.
        EXPECT_FALSE(seen.backwards);
        EXPECT_FALSE(reader.failure().has_value());
    }
}

TEST(ToolOutputReader, NamesTheFailureTheOutputReports) {
    const struct {
        const char* name;
        QString output;
        NgCode code;
    } cases[] = {
        {"no answer to the invitation",
         QStringLiteral(
             "Sending invitation to 192.168.4.1 ..........\n22:10:01 [ERROR]: No response from the ESP\n"),
         NgCode::U01},
        {"password refused", QStringLiteral("Authenticating...FAIL\n[ERROR]: Authentication Failed\n"),
         NgCode::U02},
        {"login unanswered",
         QStringLiteral("Authenticating...FAIL\n[ERROR]: No Answer to our Authentication\n"), NgCode::U02},
        {"no connection back",
         QStringLiteral("Authenticating...OK\nWaiting for device...\n[ERROR]: No response from device\n"),
         NgCode::U03},
        {"silence during the transfer", QStringLiteral("Uploading.....\n[ERROR]: No response from device\n"),
         NgCode::U04},
        {"silence after the transfer",
         QStringLiteral(
             "Uploading..\nWaiting for result...\n[ERROR]: No response from device after upload completion\n"),
         NgCode::U04},
        {"broken off",
         QStringLiteral("Uploading....\n[ERROR]: Error Uploading: [Errno 104] Connection reset\n"),
         NgCode::U04},
        {"the shell found no tool", QStringLiteral("sh: 1: /opt/tools/espota.py: not found\n"), NgCode::U05},
        {"cmd.exe found no tool",
         QStringLiteral("'espota.exe' is not recognized as an internal or external command,\n"), NgCode::U05},
        // A Japanese Windows, and wine in Japanese (code page 932 decoded).
        {"Japanese cmd.exe found no tool",
         QStringLiteral("'espota.exe' は、内部コマンドまたは外部コマンド、\n"
                        "操作可能なプログラムまたはバッチ ファイルとして認識されていません。\n"),
         NgCode::U05},
        {"wine's Japanese cmd.exe found no tool",
         QStringLiteral(
             "\"Z:\\t\\espota.exe\" を内部または外部コマンド、バッチ スクリプトとして認識できません。\n"),
         NgCode::U05},
        {"first failure wins",
         QStringLiteral("[ERROR]: No response from the ESP\n[ERROR]: Error Uploading: x\n"), NgCode::U01},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole, and a character per read: a marker split across reads is still found.
        for (const QStringList& pieces : {QStringList{c.output}, Pieces(c.output, 1)}) {
            // Only the failure code is checked here. The first failure marker found sets it, as
            // the last case shows with U01 ahead of an upload error.
            ToolOutputReader reader(4096);
            FeedAll(reader, pieces);
            EXPECT_EQ(reader.failure(), c.code);
        }
    }
}

// A tool that floods its output without line ends: the reader keeps only the
// end of an endless line, but a marker anywhere in it is still found, however
// the reads cut the flood.
TEST(ToolOutputReader, FindsAMarkerInsideALineThatNeverEnds) {
    const QString flood(3000, QLatin1Char('x'));
    // The marker is placed after 0 to 9000 characters and followed by 6000 more. Each layout is
    // read in pieces of 1, 100, 2049 and 8192 characters, so the marker falls at the start of a
    // read, inside one, or across reads.
    for (const qsizetype before : {0, 1000, 3000, 4090, 9000}) {
        const QString output = QString(before, QLatin1Char('x')) +
                               QStringLiteral("[ERROR]: Error Uploading: broken pipe") + flood + flood;
        for (const int read : {1, 100, 2049, 8192}) {
            SCOPED_TRACE(testing::Message() << before << " bytes before, reads of " << read);
            ToolOutputReader reader(4096);
            FeedAll(reader, Pieces(output, read));
            // An "Error Uploading" marker gives the same U04 that the table above expects for a
            // transfer broken off.
            EXPECT_EQ(reader.failure(), NgCode::U04);
        }
    }
}
