/*
 * Runs the start-up checks in order: it logs where an installed program keeps its files, refuses a
 * program path with non-plain bytes, asks the discovery object for a board, reads the board's ROM
 * version, model name and target ID, and makes sure an upload tool is set. In run, each failure
 * shows its box and then asks the window to close through stop. takeBoardRecords repeats only the
 * record reads, for a board taken later, and leaves the window open. Both entry points set
 * startedAt_ and stopwatch_ before any read, so that recordRefusal can stamp a refused board with
 * its start time and elapsed duration.
 */
#include "StartUp.h"

#include <QDir>

#include "EspotaSelection.h"
#include "InstallMessages.h"
#include "MessageBox.h"
#include "SerialTypes.h"
#include "TTComXDlg.h"

namespace ifb {
namespace {

const QString kBoardNotFound = QStringLiteral(
    "I/Fボードの接続を確認できませんでした。\n\n接続と設定の確認およびソフトと接続製品を再起動してください。");
const QString kCheckConnection = QStringLiteral("接続の確認およびソフトと接続製品を再起動してください。");
const QString kFirmwareFault = QStringLiteral("ファームウェアの異常を検出しました。\n\n");

// Any byte of the narrow form above 0x80 means a character a shell or an
// old tool may not take.
bool IsPlainPath(const QString& path) {
    for (char c : path.toLocal8Bit()) {
        if (static_cast<unsigned char>(c) > 0x80) return false;
    }
    // An empty path has no bytes, so it passes.
    return true;
}

}  // namespace

bool ModelAccepted(const QString& model, int selectModel) {
    // contains, not equality: a board reporting "PL-RZ41-IFB" is refused with SelectModel 0 and
    // accepted with 1 or 2.
    if (selectModel == 0) return model.contains(QLatin1String("PL-RZ42"));
    if (selectModel == 1) return model.contains(QLatin1String("PL-RZ41"));
    return true;
}

StartupResult StartUp::stop(StartupResult why) {
    // This only asks the window to close; the caller still gets the reason back.
    c_.op.requestClose();
    return why;
}

void StartUp::logPlaces() {
    const ProgramPlaces& places = c_.config.places();
    // A program that runs beside its own files logs nothing here.
    if (!places.userFolders) return;
    if (!places.programFolderError.isEmpty())
        c_.WriteLog(install_messages::ProgramFolderNotWritable(places.programFolderError), true);
    c_.WriteLog(install_messages::SettingsInUserFolder(places.settingsPath()), true);
    if (!places.adoptedFrom.isEmpty())
        c_.WriteLog(install_messages::SettingsAdopted(places.adoptedFrom), true);
    if (!places.settingsFolderError.isEmpty())
        c_.WriteLog(install_messages::SettingsFolderNotWritable(places.settingsFolderError), true);
    if (c_.config.program().binPath_Mode == 1)
        c_.WriteLog(install_messages::FirmwareInUserFolder(places.firmwareFolder), true);
}

void StartUp::recordRefusal() {
    UpdateFacts facts = c_.boardFacts();
    facts.startedAt = startedAt_;
    facts.durationMs = stopwatch_.elapsed();
    facts.outcome = RecordOutcome::Refused;
    c_.records.commit(facts);
}

StartupResult StartUp::run(const std::function<void()>& boardFound) {
    const RunConfig& config = c_.config;
    logPlaces();
    // Set before the board search, so a refusal's duration also counts the discovery time.
    startedAt_ = QDateTime::currentDateTimeUtc();
    stopwatch_.start();
    for (const QString& notice : TimeoutNotices(config.option(), config.program())) c_.WriteLog(notice, true);
    // The check runs on the form the box shows; separators are plain bytes either way.
    const QString shownPath = QDir::toNativeSeparators(config.exePath());
    if (!IsPlainPath(shownPath)) {
        showMessage(
            shownPath + QStringLiteral(
                            "\n\n上記のアップデートツール実行パスに\n半角英数字以外の文字が含まれています。\n"
                            "有効なパスにツールを移動してから再度実行してください。"),
            QStringLiteral("実行パスのエラー"), MsgIcon::Error);
        return stop(StartupResult::PathCheckFailed);
    }
    if (!discovery_.FindBoard()) {
        showMessage(kBoardNotFound, std::nullopt, MsgIcon::Error);
        return stop(StartupResult::BoardNotFound);
    }
    // It runs before the records are read, so the caller can act on the board before any refusal.
    if (boardFound) boardFound();
    const SerialLine line = c_.board.link()->serialLine();
    c_.WriteLog(QStringLiteral("COM Port : ") + line.port, false);
    c_.WriteLog(QStringLiteral("COM Speed: ") + BaudRateToStr(line.baudRate) + QStringLiteral("bps"), false);

    // readBoardRecords has already recorded and shown any refusal, so stop only closes the window.
    const StartupResult records = readBoardRecords();
    if (records != StartupResult::Ready) return stop(records);

    QString tool = config.option().App_ESPOta;
    // Because of the short-circuit, the tool dialog opens only when the saved path is not a tool
    // file.
    const bool toolChosen = IsToolFile(tool) || SelectEspota(c_.op, tool, true);
    // The path is stored before the result is checked, so the settings keep whatever SelectEspota
    // left in tool, even when no tool was chosen.
    c_.config.setUploadTool(tool);
    if (!toolChosen) return stop(StartupResult::EspotaNotChosen);
    c_.op.showEspotaPath(config.option().App_ESPOta);
    c_.op.showFirmwareVersion(QStringLiteral("Ver : ") + config.firmwareId());
    return StartupResult::Ready;
}

StartupResult StartUp::takeBoardRecords() {
    startedAt_ = QDateTime::currentDateTimeUtc();
    stopwatch_.start();
    return readBoardRecords();
}

StartupResult StartUp::readBoardRecords() {
    const RunConfig& config = c_.config;
    AttachedBoard& attached = c_.attached();
    BoardCommands& commands = c_.board.commands();
    // Cleared first, so a failed read does not leave the previous board's ROM version in the
    // refusal record.
    attached.RomVersion.clear();
    if (!commands.GetRomVersion(attached.RomVersion)) {
        c_.WriteLog(QStringLiteral("IFB-ROMVer : 取得失敗"), true);
        recordRefusal();
        showMessage(kFirmwareFault + kCheckConnection, std::nullopt, MsgIcon::Error);
        return StartupResult::RomVersionFailed;
    }
    c_.WriteLog(QStringLiteral("IFB-ROMVer : ") + attached.RomVersion, true);

    if (!commands.GetModelName(attached.ModelName)) {
        c_.WriteLog(QStringLiteral("IFB-ModelName : 取得失敗"), true);
        recordRefusal();
        showMessage(QStringLiteral("モデル名を認識できませんでした。\n\n") + kCheckConnection, std::nullopt,
                    MsgIcon::Error);
        return StartupResult::ModelNameFailed;
    }
    c_.WriteLog(QStringLiteral("IFB-ModelName : ") + attached.ModelName, true);
    // Checked after the name is logged, so the log shows which model was refused.
    if (!ModelAccepted(attached.ModelName, config.option().SelectModel)) {
        recordRefusal();
        showMessage(
            QStringLiteral("対応外のI/Fボードです。\n\nお使いのI/Fボード対応のツールをお使いください。"),
            QStringLiteral("エラー"), MsgIcon::Error);
        return StartupResult::ModelRejected;
    }

    attached.TargetId.clear();
    if (!commands.GetTargetId(&attached.TargetId)) {
        recordRefusal();
        showMessage(kFirmwareFault + kCheckConnection, std::nullopt, MsgIcon::Error);
        return StartupResult::TargetIdFailed;
    }
    return StartupResult::Ready;
}

}  // namespace ifb
