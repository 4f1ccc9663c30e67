/*
 * Holds the operator's texts for an update's progress, its NG diagnosis and its pre-flight and
 * tool checks. Two tables are looked up by the enum's value, so their rows must stay in the enum's
 * order. Every other function formats its numbers or paths straight into a fixed sentence.
 */
#include "WriteMessages.h"

#include <cmath>

namespace ifb::write_messages {

namespace {

// One NG code's fixed code text, its cause and the remedy shown to the operator.
struct NgEntry {
    const char* code;
    const char* cause;
    const char* remedy;  // %1: the upload tool's file name
};

// Indexed by NgCode.
const NgEntry kNgTable[] = {
    {"NG-W01", "ボードがPCの接続を確認できませんでした。",
     "PCをボードのWi-Fiに接続してから、もう一度書き込んでください。"},
    {"NG-W02", "PCのアドレスがボードのネットワークにありません。",
     "ボードのWi-Fiに接続し、アドレスが割り当てられてから書き込んでください。"},
    {"NG-F01", "ファームウェアファイルを作成できませんでした。",
     "書き込み先フォルダの空き容量と書き込み権限を確認してください。"},
    {"NG-U01", "ボードが書換ツールの呼びかけに応答しませんでした。",
     "PCがボードのWi-Fiに接続しているか確認し、もう一度書き込んでください。"},
    {"NG-U02", "認証に失敗しました。", "OTAパスワードがボードと一致しているか確認してください。"},
    {"NG-U03", "ボードからPCへ接続できませんでした（PCのファイアウォール）。",
     "ファイアウォールで %1 の受信を許可し、ネットワークをプライベートにしてください。"},
    {"NG-U04", "転送が途中で切れました。", "ボードに近い、電波の良い場所でもう一度書き込んでください。"},
    {"NG-U05", "書換ツールを起動できませんでした。",
     "書換ツールのパス（App_ESPOta）と実行権限を確認してください。"},
    {"NG-U06", "書換ツールの出力にエラーがありました。",
     "ボードとソフトを再起動し、もう一度書き込んでください。"},
    {"NG-B01", "ボードがファームウェアを受け付けませんでした。",
     "ソフトを再起動し、もう一度書き込んでください。"},
    {"NG-B02", "ボードの書き込み結果が時間内に届きませんでした。",
     "接続を確認し、もう一度書き込んでください。"},
    {"NG-B03", "書き込み後のバージョンが一致しないか、読めませんでした。",
     "ボードを再起動してバージョンを確認し、もう一度書き込んでください。"},
};

// Indexed by UpdateStage, so a new stage needs its name at the same position.
const char* const kStageNames[] = {
    "アクセスポイント情報",
    "OTAモード切替",
    "Wi-Fi接続待ち",
    "事前確認",
    "書換ツール起動",
    "招待",
    "認証",
    "転送",
    "ボード検証",
    "再起動・バージョン確認",
    "動作モード復帰",
};

// The cast is used directly as the row index, which only holds while kNgTable follows NgCode's
// order.
const NgEntry& entry(NgCode code) {
    return kNgTable[static_cast<int>(code)];
}

}  // namespace

QString StageName(UpdateStage stage) {
    return QString::fromUtf8(kStageNames[static_cast<int>(stage)]);
}

QString NgCodeText(NgCode code) {
    // The codes are plain ASCII, so Latin-1 is enough.
    return QString::fromLatin1(entry(code).code);
}

QString NgCause(NgCode code) {
    return QString::fromUtf8(entry(code).cause);
}

QString NgRemedy(NgCode code, const QString& toolName) {
    const QString remedy = QString::fromUtf8(entry(code).remedy);
    // Only NG-U03's remedy holds %1; calling arg on the others would make Qt warn about a missing
    // argument.
    return remedy.contains(QLatin1String("%1")) ? remedy.arg(toolName) : remedy;
}

QString NgLogLine(NgCode code, const QString& toolName) {
    // Cause and remedy are joined with no space, because each cause already ends with a Japanese
    // full stop.
    return QStringLiteral("%1: %2%3").arg(NgCodeText(code), NgCause(code), NgRemedy(code, toolName));
}

QString StageLogLine(UpdateStage stage, qint64 ms) {
    return QStringLiteral("工程 %1: %2ms").arg(StageName(stage)).arg(ms);
}

QString TotalTimeText(qint64 ms) {
    // For example, 12345 ms becomes "12.3".
    return QStringLiteral("所要時間: %1秒").arg(static_cast<double>(ms) / 1000.0, 0, 'f', 1);
}

QString TransferDetail(qint64 sentBytes, qint64 totalBytes, double bytesPerSecond) {
    // Integer division truncates the sizes: 839680 bytes shows as 820 KB.
    QString text = QStringLiteral("%1 / %2 KB").arg(sentBytes / 1024).arg(totalBytes / 1024);
    if (bytesPerSecond > 0) {
        text += QStringLiteral("  %1 kB/s").arg(bytesPerSecond / 1000.0, 0, 'f', 0);
        // Clamped at zero, so a count past the total never shows negative time left.
        const auto left = static_cast<double>(qMax<qint64>(0, totalBytes - sentBytes));
        // For example, 720000 bytes left at 180000 B/s rounds to 4 seconds.
        text += QStringLiteral("  残り %1秒").arg(std::llround(left / bytesPerSecond));
    }
    return text;
}

QString WaitDetail(qint64 waitedMs, qint64 limitMs) {
    // Whole seconds, truncated: 12999 ms shows as 12.
    return QStringLiteral("%1 / %2秒").arg(waitedMs / 1000).arg(limitMs / 1000);
}

QString PreflightPcAddress(const QString& address, int prefixLength, const QString& adapter) {
    return QStringLiteral("事前確認: PCのアドレス %1/%2 (%3)").arg(address).arg(prefixLength).arg(adapter);
}

QString PreflightNotInNetwork(const QString& boardAddress) {
    return QStringLiteral("事前確認: ボード %1 のネットワークにPCのアドレスがありません。").arg(boardAddress);
}

QString PreflightSecondAdapter(const QString& adapter, const QString& address) {
    return QStringLiteral("事前確認: 警告 %1 (%2) もボードのネットワークにあります。").arg(adapter, address);
}

QString PreflightCannotListen(const QString& address, const QString& error) {
    return QStringLiteral("事前確認: 警告 %1 で受信ポートを開けません: %2").arg(address, error);
}

QString PreflightNoAdapterList() {
    return QStringLiteral("事前確認: アダプター一覧を読めないため省略します。");
}

QString ToolOutputCut(qint64 keptBytes) {
    return QStringLiteral("(書換ツールの出力が多すぎるため、最初の %1 バイトより後は記録を省きます。)")
        .arg(keptBytes);
}

QString CmdExpandingPath(const QString& path) {
    // The bare "%" signs are not placeholders, so arg fills only %1 with the path.
    return QStringLiteral(
               "NG: パスに「%」があるため書換ツールを起動しませんでした"
               "（cmd.exe が環境変数として置き換えます）: %1\n"
               "「%」を含まないフォルダーに移してください。")
        .arg(path);
}

QString ToolNotAProgram(const QString& path) {
    return QStringLiteral(
               "NG: 書換ツールが実行ファイル（.exe）ではないため起動しませんでした: %1\n"
               "設定 App_ESPOta に espota.exe を指定してください。")
        .arg(path);
}

QString ToolOutputOmitted(qint64 omittedBytes, qint64 tailBytes) {
    // The chained arg calls fill %1 first, then %2.
    return QStringLiteral("(書換ツールの出力 %1 バイトを省きました。以下は最後の %2 バイトです。)")
        .arg(omittedBytes)
        .arg(tailBytes);
}

}  // namespace ifb::write_messages
