// Batch mode's progress and result on stderr, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>

#include "ConsoleFrontEnd.h"
#include "QtPrinters.h"

using namespace ifb;

namespace {

// Flushing first pushes what stdio still holds into the file, and rewind reads it back from the
// start in 4096-byte chunks; an empty file gives an empty array.
QByteArray ReadBack(FILE* file) {
    std::fflush(file);
    std::rewind(file);
    QByteArray bytes;
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, static_cast<qsizetype>(got));
    return bytes;
}

// A transfer from the tool's start to 100 %, then the board's check.
void ReportTransfer(ConsoleOperator& op) {
    op.openProgress(
        {ProgressKind::FirmwareWrite, QString(), QStringLiteral("------- WiFi OTA Mode ----------")});
    op.showProgressReport({QStringLiteral("書換ツール起動"), 0, QStringLiteral("0 / 20 KB")});
    // On a pipe only 0, 10, 55 and 100 print, so a line appears per stage and per newly reached
    // tenth: 4 and 9 stay in tenth 0 and 15 stays in tenth 1. The KB text is p / 5, so 9 gives 1
    // and 55 gives 11.
    for (int p : {0, 4, 9, 10, 15, 55, 100})
        op.showProgressReport({QStringLiteral("転送"), p, QStringLiteral("%1 KB").arg(p / 5)});
    op.showProgressReport({QStringLiteral("ボード検証"), 100, QString()});
    op.closeProgress();
    WriteResult result;
    result.outcome = UpdateOutcome::Aborted;
    result.ng = NgCode::B01;
    // 4260 ms is shown as 4.3秒, rounded to one decimal.
    result.totalMs = 4260;
    op.showWriteResult(result);
}

}  // namespace

// On a terminal every report is printed, each starting with \r and ending with an erase to the end
// of the line. A newline follows only when the stage changes or the progress closes. The result
// block is the same in both modes.
TEST(ConsoleProgress, ALinePerStageAndTenthUnlessOnATerminal) {
    const QByteArray result = QStringLiteral(
                                  "書き込み結果: NG\n"
                                  "ファームウェア書き込みを中止しました。\n"
                                  "ソフトを再起動し、もう一度書き込みを行ってください。\n"
                                  "NG-B01: ボードがファームウェアを受け付けませんでした。\n"
                                  "ソフトを再起動し、もう一度書き込んでください。\n"
                                  "所要時間: 4.3秒\n")
                                  .toLocal8Bit();
    const struct {
        bool terminal;
        QByteArray expected;
    } cases[] = {
        {false, QStringLiteral("------- WiFi OTA Mode ----------\n"
                               "[書換ツール起動] 0% 0 / 20 KB\n"
                               "[転送] 0% 0 KB\n"
                               "[転送] 10% 2 KB\n"
                               "[転送] 55% 11 KB\n"
                               "[転送] 100% 20 KB\n"
                               "[ボード検証] 100%\n")
                        .toLocal8Bit() +
                    result},
        {true, QStringLiteral("------- WiFi OTA Mode ----------\n"
                              "\r[書換ツール起動] 0% 0 / 20 KB\x1b[K\n"
                              "\r[転送] 0% 0 KB\x1b[K\r[転送] 4% 0 KB\x1b[K\r[転送] 9% 1 KB\x1b[K"
                              "\r[転送] 10% 2 KB\x1b[K\r[転送] 15% 3 KB\x1b[K\r[転送] 55% 11 KB\x1b[K"
                              "\r[転送] 100% 20 KB\x1b[K\n"
                              "\r[ボード検証] 100%\x1b[K\n")
                       .toLocal8Bit() +
                   result},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.terminal ? "terminal" : "pipe");
        FILE* log = std::tmpfile();
        FILE* messages = std::tmpfile();
        ASSERT_TRUE(log && messages);
        ConsoleAnswers answers(true, -1, messages);
        // messages receives what batch mode writes to stderr, and log must stay empty.
        ConsoleOperator op({QString(), -1, c.terminal}, answers, log, messages);
        ReportTransfer(op);
        EXPECT_EQ(ReadBack(messages), c.expected);
        EXPECT_EQ(ReadBack(log), QByteArray()) << "stdout carries only the log lines";
        std::fclose(log);
        std::fclose(messages);
    }
}
