/*
 * Supplies station mode's operator texts as inline functions that build each string on call,
 * filling numbers and versions in with QString::arg.
 */
#pragma once

#include <QString>

// The operator's texts of station mode: board after board in one run.
namespace ifb::StationMessages {

inline QString menu() {
    return QStringLiteral("ステーション(&S)");
}
inline QString menuItem() {
    return QStringLiteral("連続書き込み");
}
inline QString nextBoardButton() {
    return QStringLiteral("次のボード");
}
inline QString resetCountersItem() {
    return QStringLiteral("カウンタをリセット");
}
inline QString waitingForBoard() {
    return QStringLiteral("次のボードを接続してください");
}
inline QString unitBanner(int unit) {
    return QStringLiteral("------- ユニット %1 -------").arg(unit);
}
// The version is inserted exactly as given, with no formatting.
inline QString alreadyCurrent(const QString& version) {
    return QStringLiteral("ファームウェアは最新です (%1)").arg(version);
}
inline QString skippedAsCurrent(int unit) {
    return QStringLiteral("ユニット %1 は最新のため書き込みません。").arg(unit);
}
inline QString boardChanged() {
    return QStringLiteral("ボードが入れ替わっていたため、前のボードの動作モードは戻しません。");
}
inline QString boardReleased() {
    return QStringLiteral("ボードを解放しました。");
}
// Units stopped before their update (cancelled) are shown once there are any.
inline QString counters(int units, int ok, int ng, const QString& lastNg, int current, int cancelled = 0) {
    // The last NG code follows the NG count in parentheses only when one is known: ng 2 with
    // lastNg "U04" gives "2 (U04)", while an empty lastNg gives just "2".
    const QString ngText =
        lastNg.isEmpty() ? QString::number(ng) : QStringLiteral("%1 (%2)").arg(ng).arg(lastNg);
    QString text =
        QStringLiteral("台数: %1  OK: %2  NG: %3  最新: %4").arg(units).arg(ok).arg(ngText).arg(current);
    // The cancelled count is appended only when above zero, so with the default 0 the line ends at
    // the current count.
    if (cancelled > 0) text += QStringLiteral("  中断: %1").arg(cancelled);
    return text;
}

}  // namespace ifb::StationMessages
