/*
 * Tests for the updater's smaller dialogs, driven through the main window's operator and checked
 * on their texts, colours, sizes and answers. Most tests arm a handler for a dialog type before
 * the call that shows it modally, so the handler inspects and closes the dialog while that call
 * waits, then the test checks the value the call returned. The fixture builds a recording shell
 * and message boxes, then the main window, then an operator on that window. The shell's recorded
 * URLs, beeps and keyboard modifiers let the link, drop and About-box tests run without touching
 * the real system.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "About.h"
#include "ClickableLabel.h"
#include "DialogTestSupport.h"
#include "Guage1Dlg.h"
#include "Input1.h"
#include "MainForm.h"
#include "MsgDlg1.h"
#include "OpenCom1Dlg.h"
#include "QtPrinters.h"
#include "RecordingMessageBoxes.h"
#include "Result1.h"
#include "UiStyle.h"
#include "VersionInfo.h"
#include "WidgetOperator.h"

using namespace ifb;
using namespace ifb::test;

namespace {

// QLabel paints its text in the WindowText role, so this reads the colour a label shows its text
// in.
QColor textColour(const QWidget* w) {
    return w->palette().color(QPalette::WindowText);
}

// Each test gets a fresh fixture, so recordings and open dialogs from one test never reach the
// next.
class DialogsTest : public ::testing::Test {
  protected:
    // Members are built in declaration order, so the shell and message boxes exist before the
    // window and are destroyed after it.
    RecordingShell shell;
    RecordingMessageBoxes boxes;
    TVX7IFBProgAppForm window{QStringLiteral("1022IFB00")};
    // The operator holds the window, so it must come after the window.
    WidgetOperator op{window};
};

}  // namespace

TEST_F(DialogsTest, ResultDialogShowsTheVerdictOfEachOutcome) {
    const QString aborted = QStringLiteral(
        "\nファームウェア書き込みを中止しました。\n\nソフトを再起動し、もう一度書き込みを行ってください。");
    // Each case pairs a write result with the verdict word, its colour, the message and the
    // diagnosis expected; the last field of the result is the time taken in milliseconds.
    const struct {
        WriteResult result;
        const char* verdict;
        QColor colour;
        QString text;
        QString diagnosis;
    } cases[] = {
        {{UpdateOutcome::Ok, std::nullopt, QString(), 12345},
         "OK",
         QColor(0, 0, 255),
         QStringLiteral("\nファームウェア書き込みが正常に完了しました。"),
         QStringLiteral("所要時間: 12.3秒")},
        {{UpdateOutcome::Aborted, NgCode::B01, QString(), 900},
         "NG",
         QColor(255, 0, 0),
         aborted,
         QStringLiteral("NG-B01: ボードがファームウェアを受け付けませんでした。\n"
                        "ソフトを再起動し、もう一度書き込んでください。\n所要時間: 0.9秒")},
        {{UpdateOutcome::TimeOut, NgCode::U03, QStringLiteral("espota.exe"), 61000},
         "NG",
         QColor(255, 0, 0),
         QStringLiteral("\nタイムアウトしました。\n\n接続を確認し、もう一度書き込みを行ってください。"),
         QStringLiteral(
             "NG-U03: ボードからPCへ接続できませんでした（PCのファイアウォール）。\n"
             "ファイアウォールで espota.exe の受信を許可し、ネットワークをプライベートにしてください。\n"
             "所要時間: 61.0秒")},
        {{UpdateOutcome::ToolFailed, NgCode::U05, QString(), 0},
         "NG",
         QColor(255, 0, 0),
         QStringLiteral("\nespota.exeでエラーが発生しました。\n\n接続製品とソフトを再起動してください。"),
         QStringLiteral("NG-U05: 書換ツールを起動できませんでした。\n"
                        "書換ツールのパス（App_ESPOta）と実行権限を確認してください。\n所要時間: 0.0秒")},
    };
    // The durations show as seconds to one decimal: 12345 gives 12.3, 900 gives 0.9, 61000 gives
    // 61.0 and 0 gives 0.0.
    for (const auto& c : cases) {
        bool seen = false;
        WhenModal<TResultDlg>([&](TResultDlg* d) {
            seen = true;
            EXPECT_EQ(d->windowTitle(), QStringLiteral("書き込み結果"));
            EXPECT_EQ(d->parentWidget(), &window);
            EXPECT_EQ(d->ST1()->text(), QLatin1String(c.verdict));
            EXPECT_EQ(textColour(d->ST1()), c.colour);
            EXPECT_EQ(d->ST1()->font().pixelSize(), 64);
            EXPECT_EQ(d->ST2()->text(), c.text);
            EXPECT_EQ(d->diagnosis()->text(), c.diagnosis);
            // A dialog shorter than its size hint would clip the last lines of a long diagnosis
            // such as the U03 one.
            EXPECT_GE(d->height(), d->sizeHint().height()) << "the diagnosis is not cut off";
            auto* ok = child<QPushButton>(d, "Button1");
            EXPECT_EQ(ok->text(), QStringLiteral("OK"));
            EXPECT_TRUE(ok->isDefault());
            // Return must close the dialog through the default OK button, or the call below would
            // not return.
            QTest::keyClick(KeyTarget(d), Qt::Key_Return);
        });
        ShowWriteResult(&window, c.result);
        // The seen flag catches a result that shows no dialog at all, which would otherwise pass
        // with no checks run.
        EXPECT_TRUE(seen) << static_cast<int>(c.result.outcome);
    }
}

TEST_F(DialogsTest, JoinDialogConfirmsWithOkAndRefusesWithEscapeOrCancel) {
    JoinInstruction join;
    join.caption = QStringLiteral("WiFi接続");
    join.message1 = QStringLiteral("一行目\n二行目");
    join.message2 = QStringLiteral("次に");
    join.memoLines = {QStringLiteral("SSID      : IFB-AP"), QStringLiteral("Password  : secret")};
    // Two ways confirm (OK button, Enter) and three refuse (Escape, Cancel button, close box);
    // every case must close the dialog so that confirmJoin returns.
    const struct {
        const char* how;
        std::function<void(TMsg1Dlg*)> act;
        bool answer;
    } cases[] = {
        {"OK button", [](TMsg1Dlg* d) { child<QPushButton>(d, "OKBtn")->click(); }, true},
        {"Enter", [](TMsg1Dlg* d) { QTest::keyClick(KeyTarget(d), Qt::Key_Return); }, true},
        {"Escape", [](TMsg1Dlg* d) { QTest::keyClick(KeyTarget(d), Qt::Key_Escape); }, false},
        {"Cancel button", [](TMsg1Dlg* d) { child<QPushButton>(d, "CancelBtn")->click(); }, false},
        {"close box", [](TMsg1Dlg* d) { d->close(); }, false},
    };
    for (const auto& c : cases) {
        WhenModal<TMsg1Dlg>([&](TMsg1Dlg* d) {
            EXPECT_EQ(d->windowTitle(), join.caption);
            EXPECT_EQ(d->lMessage1()->text(), join.message1);
            EXPECT_EQ(d->lMessage2()->text(), join.message2);
            // Memo lines are shown joined with newlines, in a read-only fixed-pitch box so the
            // aligned colons of the SSID and Password lines stay lined up.
            EXPECT_EQ(d->Memo1()->toPlainText(), join.memoLines.join('\n'));
            EXPECT_TRUE(d->Memo1()->isReadOnly());
            EXPECT_TRUE(d->Memo1()->font().fixedPitch());
            EXPECT_EQ(d->Memo1()->palette().color(QPalette::Base), kCream);
            EXPECT_EQ(d->palette().color(QPalette::Window), kCream);
            EXPECT_EQ(child<QPushButton>(d, "OKBtn")->text(), QStringLiteral("OK"));
            EXPECT_EQ(child<QPushButton>(d, "CancelBtn")->text(), QStringLiteral("キャンセル"));
            // Both labels exist in the dialog but stay hidden and empty for a join instruction.
            for (const char* name : {"STMessage1", "STMessage2"}) {
                EXPECT_TRUE(child<QLabel>(d, name)->isHidden());
                EXPECT_TRUE(child<QLabel>(d, name)->text().isEmpty());
            }
            c.act(d);
        });
        EXPECT_EQ(op.confirmJoin(join), c.answer) << c.how;
    }
}

// The automatic join from the join dialog: a join closes it as OK does, a
// failed one says why and leaves OK and Cancel as they were.
TEST_F(DialogsTest, JoinDialogJoinsByItselfWhenOfferedAndFallsBackToTheManualWay) {
    enum class Then { Nothing, Ok, Cancel, CancelWhileJoining };
    // atOnce starts the join as soon as the dialog opens; otherwise the handler below clicks the
    // automatic join button. joins says whether the join succeeds, then says what the operator
    // does afterwards, and answer is what confirmJoin must return.
    const struct {
        const char* what;
        bool atOnce;
        bool joins;
        Then then;
        bool answer;
    } cases[] = {
        {"button, joined", false, true, Then::Nothing, true},
        {"button, failed, then OK", false, false, Then::Ok, true},
        {"button, failed, then Cancel", false, false, Then::Cancel, false},
        {"at once, joined", true, true, Then::Nothing, true},
        {"Cancel while joining", false, true, Then::CancelWhileJoining, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JoinInstruction join;
        join.caption = QStringLiteral("OTA経由のアップデート開始");
        join.memoLines = {QStringLiteral("SSID      : IFB-AP"), QStringLiteral("Password  : secret")};
        join.joiningText = QStringLiteral("「IFB-AP」に接続しています...");
        join.joinAtOnce = c.atOnce;
        join.offerButton = true;
        int joins = 0;
        bool stopped = false;
        TMsg1Dlg* shown = nullptr;
        // The join callback runs while the dialog is showing, so it can find the dialog as the
        // active modal widget when the button was not clicked by the handler below.
        join.autoJoin = [&](const std::function<bool()>& stop) {
            ++joins;
            if (!shown) shown = qobject_cast<TMsg1Dlg*>(QApplication::activeModalWidget());
            if (!shown) {
                ADD_FAILURE() << "no join dialog";
                return AutoJoinResult{};
            }
            // While a join runs, OK is disabled and the status label shows joiningText, so the
            // operator cannot confirm halfway.
            EXPECT_FALSE(child<QPushButton>(shown, "OKBtn")->isEnabled());
            EXPECT_EQ(child<QLabel>(shown, "AutoJoinStatus")->text(), join.joiningText);
            if (c.then == Then::CancelWhileJoining) {
                QTimer::singleShot(50, shown, [&] { child<QPushButton>(shown, "CancelBtn")->click(); });
                // Cancel is clicked 50 ms later from the event loop; the wait pumps events in 10
                // ms steps until the stop predicate turns true, giving up after 5 s.
                QElapsedTimer clock;
                clock.start();
                while (!stop() && clock.elapsed() < 5000) QTest::qWait(10);
                // Records whether Cancel reached the join through the stop predicate.
                stopped = stop();
            }
            return c.joins
                       ? AutoJoinResult{true, QStringLiteral("「IFB-AP」に接続しました (wlan0)。")}
                       : AutoJoinResult{
                             false,
                             QStringLiteral("自動接続できませんでした: SSID「IFB-AP」が見つかりません。")};
        };
        // Joining at once needs nobody at the dialog.
        if (!c.atOnce)
            WhenModal<TMsg1Dlg>([&](TMsg1Dlg* d) {
                shown = d;
                QPushButton* button = child<QPushButton>(d, "AutoJoinBtn");
                EXPECT_FALSE(button->isHidden());
                EXPECT_EQ(button->text(), QStringLiteral("自動接続"));
                button->click();
                // A successful join closes the dialog as OK does, so nothing is left to click.
                if (c.joins) return;
                EXPECT_TRUE(d->isVisible());
                EXPECT_TRUE(child<QPushButton>(d, "OKBtn")->isEnabled());
                EXPECT_EQ(child<QLabel>(d, "AutoJoinStatus")->text(),
                          QStringLiteral("自動接続できませんでした: SSID「IFB-AP」が見つかりません。\n"
                                         "手動で接続してOKを押してください。"));
                // After a failed join the reason is followed by a line asking for a manual join
                // and OK, and both buttons work again.
                child<QPushButton>(d, c.then == Then::Ok ? "OKBtn" : "CancelBtn")->click();
            });
        EXPECT_EQ(op.confirmJoin(join), c.answer);
        // Exactly one join attempt happens per case, whether started by the button or at once.
        EXPECT_EQ(joins, 1);
        EXPECT_EQ(stopped, c.then == Then::CancelWhileJoining);
    }
    // Not possible on this PC, or not asked for by the settings (the dialog as it
    // always was): no button, and nothing joins by itself.
    JoinInstruction notAskedFor;
    int joins = 0;
    // The counter shows whether this callback is ever called.
    notAskedFor.autoJoin = [&joins](const std::function<bool()>&) {
        ++joins;
        return AutoJoinResult{};
    };
    notAskedFor.joinAtOnce = true;
    // An empty instruction and one with a join callback and joinAtOnce but no offerButton must
    // both behave like the plain dialog.
    for (const JoinInstruction& join : {JoinInstruction{}, notAskedFor}) {
        WhenModal<TMsg1Dlg>([&](TMsg1Dlg* d) {
            EXPECT_TRUE(child<QPushButton>(d, "AutoJoinBtn")->isHidden());
            d->reject();
        });
        EXPECT_FALSE(op.confirmJoin(join));
    }
    // Even with joinAtOnce set, nothing joins when the button is not offered.
    EXPECT_EQ(joins, 0);
}

TEST_F(DialogsTest, ProgressDialogConfigurations) {
    const struct {
        ProgressKind kind;
        const char* banner;
        bool panel, writing;
    } cases[] = {
        {ProgressKind::BoardCheck, "------- Check IFB ----------", true, false},
        {ProgressKind::ConnectionWait, "------- Check WiFi AP Connection ----------", false, false},
        {ProgressKind::FirmwareWrite, "------- WiFi OTA Mode ----------", false, true},
    };
    for (const auto& c : cases) {
        // Each kind opens the same dialog with its own parts: only the board check shows the
        // progress panel, and only the firmware write shows the writing label and dots.
        op.openProgress({c.kind, QStringLiteral("しばらくお待ちください"), QLatin1String(c.banner)});
        ASSERT_TRUE(op.progressOpen());
        TGuage1Dlg* d = op.progressDialog();
        EXPECT_TRUE(d->isVisible());
        EXPECT_FALSE(d->isModal());
        EXPECT_EQ(d->parentWidget(), &window);
        EXPECT_EQ(d->windowTitle(), QStringLiteral("しばらくお待ちください"));
        EXPECT_EQ(d->Label1()->text(), QLatin1String(c.banner));
        // The dialog keeps a fixed 333 by 125 size for every kind.
        EXPECT_EQ(d->size(), QSize(333, 125));
        // Without the close button and system menu hints, the title bar offers no way to close it.
        EXPECT_FALSE(d->windowFlags().testFlag(Qt::WindowCloseButtonHint));
        EXPECT_FALSE(d->windowFlags().testFlag(Qt::WindowSystemMenuHint));
        EXPECT_TRUE(d->Button1()->isHidden());
        EXPECT_EQ(d->Panel2()->isVisible(), c.panel);
        if (c.panel) {
            EXPECT_TRUE(d->ProgressBar1()->isEnabled());
            EXPECT_EQ(d->ProgressBar1()->maximum(), 0) << "marquee";
        }
        EXPECT_EQ(d->CT()->isVisible(), c.writing);
        EXPECT_EQ(d->dot()->isVisible(), c.writing);
        if (c.writing) {
            EXPECT_EQ(d->CT()->text(), QStringLiteral("書き込み中"));
            EXPECT_EQ(d->CT()->font().pixelSize(), 40);
            // The dots text is passed straight into the dot label.
            op.setProgressDots(QStringLiteral("・・"));
            EXPECT_EQ(d->dot()->text(), QStringLiteral("・・"));
        }
        // The operator cannot close it.
        QTest::keyClick(KeyTarget(d), Qt::Key_Escape);
        // Escape and close() must both be ignored; only closeProgress removes the dialog.
        d->close();
        EXPECT_TRUE(d->isVisible());

        op.closeProgress();
        EXPECT_FALSE(op.progressOpen());
        // Closing destroys the dialog rather than hiding it, so none is left alive between cases.
        EXPECT_EQ(LiveDialogs(), 0);
    }
    // Dots without a dialog, or a second close, do nothing.
    op.setProgressDots(QStringLiteral("・"));
    // Both calls run after the dialog is gone and must leave nothing behind.
    op.closeProgress();
}

TEST_F(DialogsTest, OnlyOneProgressDialogAtATime) {
    op.openProgress({ProgressKind::BoardCheck, QStringLiteral("a"), QStringLiteral("b")});
    op.openProgress({ProgressKind::ConnectionWait, QStringLiteral("c"), QStringLiteral("d")});
    // A second open replaces the first dialog instead of stacking a new one on it; the title shows
    // that the newer one stays.
    EXPECT_EQ(LiveDialogs(), 1);
    EXPECT_EQ(op.progressDialog()->windowTitle(), QStringLiteral("c"));
    op.closeProgress();
    EXPECT_EQ(LiveDialogs(), 0);
}

// Dialogs owned by the main window must still take input and paint normally
// while the window's commands are off, also those opened before.
TEST_F(DialogsTest, DialogsStayUsableWhileTheMainWindowIsDisabled) {
    op.openProgress({ProgressKind::BoardCheck, QStringLiteral("a"), QStringLiteral("b")});
    // The progress dialog opened before the main window was disabled must keep working.
    op.setMainWindowEnabled(false);
    EXPECT_TRUE(op.progressDialog()->isEnabled());
    EXPECT_TRUE(op.progressDialog()->ProgressBar1()->isEnabled());
    op.closeProgress();
    EXPECT_TRUE(window.Memo1().isEnabled()) << "the log stays readable";
    WhenModal<TMsg1Dlg>([](TMsg1Dlg* d) {
        EXPECT_TRUE(child<QPushButton>(d, "OKBtn")->isEnabled());
        child<QPushButton>(d, "OKBtn")->click();
    });
    // A dialog opened after the disable must still take a click on OK, and that click confirms the
    // join.
    EXPECT_TRUE(op.confirmJoin({}));
}

TEST_F(DialogsTest, NoDialogOutlivesItsUse) {
    // Counting from the live dialogs already present keeps the check independent of dialogs made
    // outside this test.
    const int before = LiveDialogs();
    for (int round = 0; round < 3; ++round) {
        WhenModal<TOpenCom1Dlg>([](TOpenCom1Dlg* d) { d->accept(); });
        // The port dialog gets one port entry; accepting it closes it at once.
        op.runPortDialog({QStringLiteral("x"), {QStringLiteral("COM1()")}, 0, 1, 0, QString()});
        op.openProgress({ProgressKind::BoardCheck, QStringLiteral("a"), QStringLiteral("b")});
        op.closeProgress();
        WhenModal<TMsg1Dlg>([](TMsg1Dlg* d) { d->accept(); });
        op.confirmJoin({});
        WhenModal<TResultDlg>([](TResultDlg* d) { d->accept(); });
        WriteResult result;
        // Rounds 0, 1 and 2 cast to the first three outcome values, so each of them shows its
        // result dialog once.
        result.outcome = static_cast<UpdateOutcome>(round);
        op.showWriteResult(result);
        WhenModal<TInputDlg1>([](TInputDlg1* d) { d->reject(); });
        op.runEspotaDialog(QString());
        // After each round of port, progress, join, result and tool dialogs, the count of live
        // dialogs must be back where it started.
        EXPECT_EQ(LiveDialogs(), before) << "round " << round;
        // No dialog may stay parented to the window after closing.
        EXPECT_TRUE(window.findChildren<QDialog*>().isEmpty());
    }
}

namespace {

// Sends a drag of the given data over EF1 and drops it when accepted.
bool dropOn(QWidget* field, QMimeData* mime) {
    // The drag enters and drops at the field's centre, as a mouse would.
    const QPoint at = field->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &enter);
    // As in a real drag, a drop is only sent when the enter event was accepted.
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &drop);
    // The result tells whether the field took the drop, not whether it changed its text.
    return drop.isAccepted();
}

QMimeData* filesMime(const QStringList& paths) {
    // The caller owns the returned data; the drop test holds it in a unique_ptr.
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString& p : paths) urls.append(QUrl::fromLocalFile(p));
    mime->setUrls(urls);
    return mime;
}

}  // namespace

TEST_F(DialogsTest, EspotaDialogTextsAndAnswers) {
    WhenModal<TInputDlg1>([this](TInputDlg1* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("OTA書換ツールの選択"));
        EXPECT_EQ(d->parentWidget(), &window);
        auto* st1 = child<QLabel>(d, "ST1");
        EXPECT_EQ(st1->text(), QStringLiteral("OTA書換ツール「espota.exe」を選択してください。"));
        EXPECT_EQ(st1->palette().color(QPalette::Window), kSkyBlue);
        // The field starts with the path given to runEspotaDialog.
        EXPECT_EQ(child<QLineEdit>(d, "EF1")->text(), QStringLiteral("/opt/tools/espota.py"));
        auto* st2 = child<QLabel>(d, "ST2");
        EXPECT_TRUE(st2->isVisible());
        EXPECT_EQ(st2->text(), QStringLiteral("espota.exeは下記URLよりダウンロードしてください。"));
        auto* url = child<ClickableLabel>(d, "URL");
        EXPECT_TRUE(url->isVisible());
        EXPECT_EQ(textColour(url), kBlue);
        EXPECT_EQ(url->text(), EspotaDownloadUrl());
        // Clicking the link must open the download address through the shell once, with no other
        // URL.
        QTest::mouseClick(url, Qt::LeftButton);
        EXPECT_EQ(shell.urls, QList<QUrl>{QUrl(EspotaDownloadUrl())});
        EXPECT_EQ(child<QPushButton>(d, "Button1")->text(), QStringLiteral("OK"));
        EXPECT_EQ(child<QPushButton>(d, "Button2")->text(), QStringLiteral("キャンセル"));
        child<QLineEdit>(d, "EF1")->setText(QStringLiteral("/typed/espota"));
        QTest::keyClick(KeyTarget(d), Qt::Key_Return);
    });
    // The answer is the edited field text, not the starting path.
    EXPECT_EQ(op.runEspotaDialog(QStringLiteral("/opt/tools/espota.py")), QStringLiteral("/typed/espota"));
    // Only the click in the handler opened a URL.
    EXPECT_EQ(shell.urls.size(), 1);

    WhenModal<TInputDlg1>([](TInputDlg1* d) { QTest::keyClick(KeyTarget(d), Qt::Key_Escape); });
    // Escape cancels the dialog, which gives an empty optional instead of a path.
    EXPECT_EQ(op.runEspotaDialog(QStringLiteral("/opt/tools/espota.py")), std::nullopt);
}

TEST_F(DialogsTest, DroppedFileFillsTheFieldOnlyWhenItFits) {
    QTemporaryDir dir;
    auto touch = [&](const char* name) {
        const QString p = dir.filePath(QLatin1String(name));
        // Opening for writing creates an empty file, so the path exists on disk.
        QFile(p).open(QIODevice::WriteOnly);
        return p;
    };
    const QString py = touch("espota.py"), bare = touch("espota"), upper = touch("tool.PY"),
                  exe = touch("espota.exe"), txt = touch("readme.txt");
    // The folder checks that a directory is refused even though its path exists.
    QDir(dir.path()).mkdir(QStringLiteral("folder"));
    const QString start = QStringLiteral("/start/espota.py");
    const struct {
        QStringList dropped;
        QString expected;
        int beeps;
    } cases[] = {
        {{py}, py, 0},
        {{bare}, bare, 0},
        {{upper}, upper, 0},
        {{exe}, start, 1},
        {{txt}, start, 1},
        {{dir.filePath("missing.py")}, start, 1},
        {{dir.filePath("folder")}, start, 1},
        // Only the first file counts.
        {{txt, py}, start, 1},
        {{py, txt}, py, 0},
    };
    // Case trace: the empty extension admits the bare espota file, tool.PY passes because the
    // extension comparison ignores case, while .exe, .txt, a missing file and a folder are refused
    // with one beep each.
    for (const auto& c : cases) {
        shell.beeps = 0;
        // A fresh dialog per case keeps each drop starting from the same start path.
        TInputDlg1 d;
        // An empty entry in the extension list stands for a file with no extension at all.
        d.setAcceptedExtensions({QStringLiteral("py"), QString()});
        d.setPath(start);
        auto* ef1 = child<QLineEdit>(&d, "EF1");
        std::unique_ptr<QMimeData> mime(filesMime(c.dropped));
        // Even a refused file is taken as a drop; the refusal shows as a beep and an unchanged
        // field.
        EXPECT_TRUE(dropOn(ef1, mime.get()));
        // A dropped file shows with the system's separators; a refused drop leaves the field as it was.
        EXPECT_EQ(ef1->text(), c.beeps == 0 ? QDir::toNativeSeparators(c.expected) : c.expected)
            << c.dropped.join(' ').toStdString();
        // Exactly one beep is expected for a refused drop, and none for a taken one.
        EXPECT_EQ(shell.beeps, c.beeps) << c.dropped.join(' ').toStdString();
    }

    // Text and web links are not taken by the field at all.
    TInputDlg1 d;
    // Only the py extension is accepted in this part.
    d.setAcceptedExtensions({QStringLiteral("py")});
    d.setPath(start);
    auto* ef1 = child<QLineEdit>(&d, "EF1");
    QMimeData text;
    text.setText(QStringLiteral("/somewhere/espota.py"));
    // Plain text with a path in it is not a file drop, so the drag is not even accepted on entry.
    EXPECT_FALSE(dropOn(ef1, &text));
    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.com/espota.py"))});
    // A web link is refused on entry as well, though its name ends in .py.
    EXPECT_FALSE(dropOn(ef1, &web));
    EXPECT_EQ(ef1->text(), start);
}

TEST_F(DialogsTest, BrowseStartsInTheFieldsFolderWithTheFilter) {
    TInputDlg1 d;
    // The filter text lists description and patterns in pairs split by bars, with patterns split
    // by semicolons.
    d.setFilterText(QStringLiteral("espota実行ファイル|espota.py;espota|すべてのファイル|*"));
    QString folderAsked, filterAsked;
    QString answer = QStringLiteral("/picked/espota.py");
    // The file chooser is swapped for a lambda that records its arguments and returns the answer
    // string, so no file dialog opens.
    d.setFileChooser([&](QWidget*, const QString& folder, const QString& filter) {
        folderAsked = folder;
        filterAsked = filter;
        return answer;
    });
    d.setPath(QStringLiteral("/opt/esp/tools/espota.py"));
    child<QToolButton>(&d, "SB1")->click();
    // The chooser starts in the folder of the path in the field.
    EXPECT_EQ(folderAsked, QStringLiteral("/opt/esp/tools"));
    // Each pair becomes "description (patterns)" with spaces between patterns, and pairs are
    // joined with ";;".
    EXPECT_EQ(filterAsked, QStringLiteral("espota実行ファイル (espota.py espota);;すべてのファイル (*)"));
    // The picked path is stored with the system's separators.
    EXPECT_EQ(d.path(), QDir::toNativeSeparators(QStringLiteral("/picked/espota.py")));

    answer.clear();  // the file dialog cancelled
    child<QToolButton>(&d, "SB1")->click();
    // An empty answer leaves the earlier path in place.
    EXPECT_EQ(d.path(), QDir::toNativeSeparators(QStringLiteral("/picked/espota.py")));

    const struct {
        const char* path;
        const char* folder;
    } folders[] = {{"/espota", "/"}, {"espota.py", ""}, {"", ""}, {"/a/b/", "/a/b"}, {"/a/b/c", "/a/b"}};
    // Traced cases: "/espota" keeps the root "/", a bare name or empty path gives an empty folder,
    // and a trailing slash is dropped, so "/a/b/" and "/a/b/c" both give "/a/b".
    for (const auto& f : folders)
        EXPECT_EQ(TInputDlg1::FolderOf(QLatin1String(f.path)), QLatin1String(f.folder)) << f.path;
}

TEST(VersionInfoTest, KeyCodes) {
    const struct {
        unsigned code;
        const char* value;
    } cases[] = {{0, "Vardel Systems"},
                 {1, "I/Fボード ファームウェアアップデートツール"},
                 {2, "1.0.0.0"},
                 {3, "ifb-updater"},
                 {4, "Copyright (C) 2026 Vardel Systems"},
                 {5, "ifb-updater"},
                 {6, "1.0.0"},
                 {7, "IFB Updater"},
                 {8, "1.0.0"},
                 {0xFFFFFFFFu, "1.0.0"}};
    // Codes 0 to 8 each map to one text; 0xFFFFFFFF, a code past the table, gives the same text as
    // code 8.
    for (const auto& c : cases) EXPECT_EQ(GetVersionInfo(c.code), QString::fromUtf8(c.value)) << c.code;
}

TEST(AboutBoxTest, ShowsTheVersionRecord) {
    TAboutBox box;
    EXPECT_EQ(box.windowTitle(), QStringLiteral("バージョン情報"));
    EXPECT_EQ(child<QLabel>(&box, "ProductName")->text(), GetVersionInfo(7));
    // The version line is the text for code 2 after the word Version, with five leading spaces.
    EXPECT_EQ(child<QLabel>(&box, "Version")->text(), QStringLiteral("     Version ") + GetVersionInfo(2));
    EXPECT_EQ(child<QLabel>(&box, "Copyright")->text(), GetVersionInfo(4));
    EXPECT_EQ(child<QLabel>(&box, "Comments")->text(), GetVersionInfo(1));
    // The icon label must carry a pixmap, since the Ctrl-click test below clicks on it.
    EXPECT_FALSE(child<QLabel>(&box, "ProgramIcon")->pixmap().isNull());
    auto* ok = child<QPushButton>(&box, "OKButton");
    EXPECT_EQ(ok->text(), QStringLiteral("OK"));
    EXPECT_TRUE(ok->isDefault());
}

// Clicks on the icon, one showing of the box per group; 'C' is a Ctrl-click,
// 'p' a plain one. The mark after each click: diagnostic mode on or not.
TEST(AboutBoxTest, ThreeCtrlClicksAcrossShowingsSwitchDiagnosticModeOn) {
    // The marks record, after every click, whether the handler has been called yet, across all
    // showings of one box.
    const struct {
        QStringList showings;
        const char* onAfter;
    } cases[] = {
        {{"C", "C", "C"}, "001"},
        {{"CC", "ppp", "pC"},
         "00"
         "000"
         "01"},
        {{"CCpppp"}, "000000"},
        {{"CpCpC", "pp"},
         "00001"
         "11"},
        {{"CCC", "CCCC"},
         "001"
         "1111"},
    };
    // Case traces: "CpCpC" turns on at the third Ctrl-click, so plain clicks do not reset the
    // count; "CC" then "ppp" then "pC" carries the count across showings; "CCpppp" never gets a
    // third Ctrl-click; after "CCC" the mode stays on through later clicks.
    for (const auto& c : cases) {
        // A shell made inside the loop gives each case its own keyboard modifiers.
        RecordingShell shell;
        TAboutBox box;
        int calls = 0;
        // The handler only counts calls, so the marks cannot tell one call from several.
        box.setDiagnosticModeHandler([&] { ++calls; });
        QString marks;
        for (const QString& showing : c.showings) {
            // The same box is shown again for each group, so a count kept in the box carries over
            // from one showing to the next.
            WhenModal<TAboutBox>([&](TAboutBox* d) {
                for (QChar click : showing) {
                    shell.modifiers = click == 'C' ? Qt::ControlModifier : Qt::NoModifier;
                    // The click itself carries no modifier: the keyboard is asked.
                    QTest::mouseClick(d->ProgramIcon(), Qt::LeftButton);
                    marks += calls > 0 ? '1' : '0';
                }
                // OK ends this showing so that exec below returns and the next group can start.
                child<QPushButton>(d, "OKButton")->click();
            });
            box.exec();
        }
        // The showings joined with bars name the failing case.
        EXPECT_EQ(marks, QLatin1String(c.onAfter)) << c.showings.join('|').toStdString();
    }
}
