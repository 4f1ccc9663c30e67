/*
 * Builds the operator-facing texts of the records area as inline functions that return a QString,
 * with the variable parts put in through QString::arg. Callers pass ready-made paths, counts and
 * error texts, and the functions add only the wording around them. Two outcomeText overloads turn
 * an outcome into the history window's label: one takes the enum, and the other takes the stored
 * name and falls back to the first.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "RecordOutcome.h"

// The operator's texts of the records, the session logs, the central database
// and the history window.
namespace ifb::RecordsMessages {

inline QString storeFailed(const QString& path, const QString& why) {
    return QStringLiteral("記録ファイル %1 に書き込めません (%2)。記録は保持し、次の書き込みで再試行します。")
        .arg(path, why);
}
inline QString storeSetAside(const QString& aside) {
    return QStringLiteral("記録ファイルが壊れていたため %1 に移し、新しい記録ファイルを作りました。")
        .arg(aside);
}
inline QString storeRecovered(int count) {
    return QStringLiteral("保留していた記録 %1 件を書き込みました。").arg(count);
}
// The multi-argument arg() replaces %1, %2 and %3 in one pass, so a path that itself contains "%2"
// is not substituted again; it takes only strings, hence QString::number for the count.
inline QString recordsKeptElsewhere(int count, const QString& path, const QString& elsewhere) {
    return QStringLiteral("記録ファイル %1 に書き込めなかった記録 %2 件を %3 に保存しました。")
        .arg(path, QString::number(count), elsewhere);
}
// Same single-pass arg() as above; the order is path, count, reason, matching %1, %2, %3 in the
// text.
inline QString recordsLost(int count, const QString& path, const QString& why) {
    return QStringLiteral(
               "記録ファイル %1 に書き込めなかった記録 %2 件をどこにも保存できませんでした (%3)。"
               "内容を標準エラー出力に書き出します。")
        .arg(path, QString::number(count), why);
}
inline QString logWriteFailed(const QString& path, const QString& why) {
    return QStringLiteral("ログファイル %1 に書き込めません (%2)。").arg(path, why);
}
inline QString centralFailed(const QString& why) {
    return QStringLiteral("中央データベースに送信できません (%1)。記録は後で送信します。").arg(why);
}
inline QString centralLoginRefused(const QString& why) {
    return QStringLiteral("中央データベースへのログインが拒否されました (%1)。記録は後で送信します。")
        .arg(why);
}
inline QString centralRecovered() {
    return QStringLiteral("中央データベースへの送信を再開しました。");
}
inline QString passwordFileUnusable(const QString& path, const QString& why) {
    return QStringLiteral("パスワードファイル %1 を使えません (%2)。所有者だけが読めるようにしてください。")
        .arg(path, why);
}
// Status text for the number of records still waiting to be sent to the central database.
inline QString waitingForCentral(int count) {
    return QStringLiteral("中央DB未送信: %1件").arg(count);
}

// The history window.
inline QString menuRecords() {
    // The ampersand marks the following letter as the menu's keyboard mnemonic in Qt, so R is
    // shown underlined and reachable with Alt.
    return QStringLiteral("記録(&R)");
}
inline QString menuHistory() {
    // The trailing ellipsis follows the usual menu convention for an entry that opens a window.
    return QStringLiteral("履歴(&H)...");
}
inline QString historyTitle() {
    return QStringLiteral("書き込み履歴");
}
inline QString detailsTitle() {
    return QStringLiteral("記録の詳細");
}
inline QString period() {
    return QStringLiteral("期間");
}
inline QString resultLabel() {
    return QStringLiteral("結果");
}
inline QString allResults() {
    return QStringLiteral("すべて");
}
inline QString modelLabel() {
    return QStringLiteral("モデル");
}
inline QString targetIdLabel() {
    return QStringLiteral("ターゲットID");
}
inline QString stationLabel() {
    return QStringLiteral("ステーション");
}
inline QString exportCsv() {
    return QStringLiteral("CSV出力...");
}
inline QString openLogFolder() {
    return QStringLiteral("ログフォルダを開く");
}
inline QString closeButton() {
    return QStringLiteral("閉じる");
}
// Boards found already current are counted apart, and named only when there are some.
inline QString totals(int ok, int ng, int current) {
    // Parts are joined by a full-width space; e.g. totals(3, 1, 0) gives only the OK and NG parts,
    // while totals(3, 1, 2) appends a third part with the 2.
    QString text = QStringLiteral("OK: %1件　NG: %2件").arg(ok).arg(ng);
    if (current > 0) text += QStringLiteral("　最新: %1件").arg(current);
    return text;
}
inline QString ngCodesLabel() {
    return QStringLiteral("NGコード: ");
}
inline QString noRecordsFile() {
    return QStringLiteral("記録ファイルを開けません。");
}
inline QString csvWritten(int count, const QString& path) {
    return QStringLiteral("%1 件を %2 に出力しました。").arg(count).arg(path);
}
inline QString csvFailed(const QString& path, const QString& why) {
    return QStringLiteral("CSVファイル %1 を書き込めません (%2)。").arg(path, why);
}
inline QString stagesLabel() {
    return QStringLiteral("工程 (ms)");
}
inline QString logFileLabel() {
    return QStringLiteral("ログファイル");
}
inline QString openLogFile() {
    return QStringLiteral("ログファイルを開く");
}

// Column headings of the history table, in the order of its columns.
inline QStringList historyColumns() {
    return {QStringLiteral("開始日時"), QStringLiteral("結果"),         QStringLiteral("NGコード"),
            QStringLiteral("モデル"),   QStringLiteral("ターゲットID"), QStringLiteral("ROM(前)"),
            QStringLiteral("ROM(後)"),  QStringLiteral("ステーション"), QStringLiteral("作業者"),
            QStringLiteral("ポート"),   QStringLiteral("所要時間(ms)")};
}

// An outcome as the window shows it.
inline QString outcomeText(RecordOutcome outcome) {
    // Each enumerator has its own case and there is no default; the return after the switch gives
    // an empty text for a value outside the enumerators.
    switch (outcome) {
        case RecordOutcome::Ok:
            return QStringLiteral("OK");
        case RecordOutcome::Aborted:
            return QStringLiteral("NG (中止)");
        case RecordOutcome::Timeout:
            return QStringLiteral("NG (タイムアウト)");
        case RecordOutcome::ToolFailed:
            return QStringLiteral("NG (ツール異常)");
        case RecordOutcome::Cancelled:
            return QStringLiteral("NG (中断)");
        case RecordOutcome::Refused:
            return QStringLiteral("NG (対象外)");
        case RecordOutcome::Current:
            return QStringLiteral("最新 (書き込みなし)");
    }
    return {};
}
// A stored outcome name as the window shows it; a name this program does not
// know is shown as it stands.
inline QString outcomeText(const QString& name) {
    // A name RecordOutcomeNamed does not recognise yields no outcome, so the stored text itself is
    // returned unchanged.
    const std::optional<RecordOutcome> outcome = RecordOutcomeNamed(name);
    return outcome ? outcomeText(*outcome) : name;
}

}  // namespace ifb::RecordsMessages
