/*
 * Runs one firmware update over Wi-Fi, from the board's OTA mode to a recorded result.
 * RunOtaUpdate drives the order. startOtaMode sets OTA mode and waits for the operator's join,
 * then WaitWiFiConnection and checkNetwork confirm the PC is reachable. writeFirmwareFile writes
 * the image, and upload runs the tool and feeds its output through readToolOutput. judgeVerdict
 * and checkNewFirmware then judge the board. After the join, every path ends in finishUpdate,
 * which restores the mode, removes the file, commits the record and shows the result; a failure
 * before the join takes cancelUpdate. Each wait loop and the tool runner check abortRequested_.
 */
#include "OtaUpdate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "AppPaths.h"
#include "DeveloperLog.h"
#include "EspotaCommand.h"
#include "EventWait.h"
#include "FirmwareResource.h"
#include "MessageBox.h"
#include "NetworkPreflight.h"
#include "TTComXDlg.h"
#include "ToolRunner.h"
#include "WiFiAdapterCheck.h"
#include "WorkflowTimings.h"

namespace ifb {

bool OtaUpdate::WaitWiFiConnection() {
    c_.startProgress(ProgressKind::ConnectionWait,
                     QStringLiteral("------- Check WiFi AP Connection ----------"), true);
    // checkNetwork reads this same timer, so the preflight gets only what is left of the
    // connection wait.
    tickTimeout_.start();
    bool connected = false;
    TCPIPPARAM& network = c_.attached().tcpipParam;
    const qint64 limitMs = c_.config.option().connectWaitMs();
    for (;;) {
        const qint64 waitedMs = tickTimeout_.elapsed();
        // The percent is the share of the limit already waited, capped at 100: 15000 ms of a 60000
        // ms limit shows 25. A limit of 0 or less shows 100 at once.
        c_.op.showProgressReport(
            {write_messages::StageName(UpdateStage::WiFiWait),
             limitMs > 0 ? static_cast<int>(qMin<qint64>(100, waitedMs * 100 / limitMs)) : 100,
             write_messages::WaitDetail(waitedMs, limitMs)});
        // PollApConnection fills in the board's port and address in tcpipParam; a true return ends
        // the wait with the PC joined.
        if (c_.board.commands().PollApConnection(network.tcpPort, network.ipAddress)) {
            c_.WriteLog(QStringLiteral("Connection: %1ms").arg(updateStopwatch_.elapsed()), true);
            connected = true;
            break;
        }
        // Expiry and abort are checked after the poll, so at least one poll always runs and a join
        // seen on the last poll still counts.
        if (tickTimeout_.expired(static_cast<quint32>(limitMs)) || abortRequested_) break;
        // Events are pumped so that a stop request can set abortRequested_; the sleep between
        // polls then runs without events.
        ProcessPendingEvents();
        SleepWithoutEvents(kConnectionPollPauseMs);
    }
    c_.op.closeProgress();
    return connected;
}

bool OtaUpdate::writeFirmwareFile(QString& firmwarePath) {
    const RunConfig& config = c_.config;
    const QString folder =
        FirmwareFolderFor(config.places(), config.exePath(), config.program().binPath_Mode, UserDataFolder());
    bool found = false;
    const QByteArray image = LoadFirmware(config.firmwareId(), &found);
    // A missing resource ends with an error box before firmwarePath is set, so finishUpdate has no
    // file to remove.
    if (!found) {
        showMessage(QStringLiteral("リソース %1 が見つかりません。").arg(config.firmwareId()), std::nullopt,
                    MsgIcon::Error);
        return false;
    }
    firmwarePath = FirmwareFileIn(folder);
    QFile file(firmwarePath);
    // Each failing step (an empty folder, a folder not made, the open, a short write, the flush)
    // gets the same box. A partly written file is still at firmwarePath, and finishUpdate removes
    // it.
    if (folder.isEmpty() || !MakeFolder(folder) || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(image) != image.size() || !file.flush()) {
        showMessage(QStringLiteral("ファイル %1 を作成できません。\n\n%2")
                        .arg(QDir::toNativeSeparators(firmwarePath), file.errorString()),
                    std::nullopt, MsgIcon::Error);
        return false;
    }
    return true;
}

bool OtaUpdate::startOtaMode() {
    AttachedBoard& attached = c_.attached();
    stages_.enter(UpdateStage::AccessPoint);
    // Without the access point's SSID and address the update cannot go on, and the caller takes
    // the cancel end.
    if (!c_.board.commands().GetApInfo(attached.wifiAp, true)) {
        qCDebug(lcUpdate) << "access point not read: cancel end";
        return false;
    }
    qCDebug(lcUpdate).noquote() << "access point" << attached.wifiAp.ssid
                                << DottedIpv4(attached.wifiAp.ipAddress);
    stages_.enter(UpdateStage::OtaMode);
    // The previous OTA result is cleared before OTA mode is set, so judgeVerdict sees only a
    // verdict sent during this update.
    c_.board.link()->ClearOtaResult();
    c_.board.commands().SetOtaMode(kOtaAccessPointMode, true);
    // The operator joins the access point from here on.
    stages_.enter(UpdateStage::WiFiWait);

    JoinInstruction join;
    join.caption = QStringLiteral("OTA経由のアップデート開始");
    join.message1 = QStringLiteral("パソコンを以下のWi-Fiアクセスポイント\nに接続してください。");
    join.message2 = QStringLiteral("接続完了後OKを押してください。\n書き込みが開始されます。");
    const QString& passPhrase = c_.config.accessPointPassPhrase();
    join.memoLines = {QStringLiteral("SSID      : ") + attached.wifiAp.ssid,
                      QStringLiteral("Password  : ") + passPhrase};
    // goBack in finishUpdate and in cancelUpdate is this call's counterpart, and one of them runs
    // on every end after this point.
    c_.services.wifi->offer(join, attached.wifiAp.ssid.toLatin1(), passPhrase, c_.log);
    if (!c_.op.confirmJoin(join)) {
        qCDebug(lcUpdate) << "join not confirmed: cancel end";
        return false;
    }
    return true;
}

bool OtaUpdate::checkNetwork() {
    enterStage(UpdateStage::Preflight);
    const QString boardAddress = DottedIpv4(c_.attached().wifiAp.ipAddress);
    // The address may come a moment after the board saw the PC: it gets
    // what is left of the connection wait.
    const quint32 limitMs = c_.config.option().connectWaitMs();
    const quint32 waitedMs = tickTimeout_.elapsed();
    // For example, a 60000 ms limit with 20000 ms already spent joining leaves 40000 ms. A join
    // that used the whole limit gets 0 rather than a wrapped unsigned value.
    const PreflightResult result = WaitForNetworkPreflight(
        c_.attached().wifiAp.ipAddress, c_.services.networkAdapters,
        waitedMs < limitMs ? limitMs - waitedMs : 0, [this] { return abortRequested_; });
    for (const QString& line : PreflightLogLines(result, boardAddress)) c_.WriteLog(line, true);
    // Only a result that blocks the upload fails the check; the log lines are written either way.
    return !result.blocksUpload();
}

void OtaUpdate::beginFacts() {
    facts_ = c_.boardFacts();
    recordStopwatch_.start();
}

void OtaUpdate::commitFacts() {
    // An update with no outcome set is recorded as aborted.
    const UpdateOutcome outcome = report_.outcome.value_or(UpdateOutcome::Aborted);
    facts_.outcome = RecordOutcomeOf(outcome, report_.cancelled);
    facts_.outcomeCode = static_cast<int>(outcome);
    facts_.durationMs = recordStopwatch_.elapsed();
    if (report_.ng) facts_.ngCode = write_messages::NgCodeText(*report_.ng);
    for (const StageTiming& timing : report_.stages)
        facts_.stages.insert(write_messages::StageName(timing.stage), timing.ms);
    facts_.bytesSent = report_.bytesSent;
    facts_.romAfter = report_.romAfter;
    c_.records.commit(facts_);
}

const UpdateReport& OtaUpdate::RunOtaUpdate() {
    // Each per-update field is reset, so an abort request, an NG code or a report from an earlier
    // call does not carry over.
    toolOutputOk_ = true;
    // Only the closing steps give the board its mode back; the cancel end does not.
    c_.attached().boardModeRestored = false;
    abortRequested_ = false;
    stages_.start();
    ng_.reset();
    report_ = UpdateReport{};
    report_.romBefore = c_.attached().RomVersion;
    report_.toolName = QFileInfo(c_.config.option().App_ESPOta).fileName();
    QString firmwarePath;
    // The cancel end runs before beginFacts, so an update whose join was never confirmed leaves no
    // record.
    if (!startOtaMode()) return cancelUpdate();
    beginFacts();

    updateStopwatch_.start();
    const bool joined = WaitWiFiConnection();
    qCDebug(lcUpdate) << (joined ? "PC joined after" : "PC not joined after") << updateStopwatch_.elapsed()
                      << "ms";
    if (!joined) {
        c_.WriteLog(QStringLiteral("Not Connection"), true);
        // After an abort ng_ stays empty, so the report shows a stop rather than a W01 time-out;
        // firmwarePath is still empty here, so nothing is removed.
        if (!abortRequested_) ng_ = NgCode::W01;
        return finishUpdate(UpdateOutcome::TimeOut, firmwarePath);
    }
    // Without an address in the board's network the tool would only send its
    // invitations into the void for minutes.
    if (!checkNetwork()) {
        // An abort during the preflight likewise leaves no W02 code.
        if (!abortRequested_) ng_ = NgCode::W02;
        return finishUpdate(UpdateOutcome::TimeOut, firmwarePath);
    }
    stages_.enter(UpdateStage::ToolStart);
    // A firmware image that cannot be written out ends the update like an
    // aborted one, so the board still gets its mode back.
    if (!writeFirmwareFile(firmwarePath)) {
        // A failed write and a file missing afterwards both take F01 and the aborted end.
        ng_ = NgCode::F01;
        return finishUpdate(UpdateOutcome::Aborted, firmwarePath);
    }
    if (!QFileInfo::exists(firmwarePath)) {
        c_.WriteLog(QStringLiteral("Not Connection"), true);
        ng_ = NgCode::F01;
        return finishUpdate(UpdateOutcome::Aborted, firmwarePath);
    }
    const UpdateOutcome outcome = upload(firmwarePath);
    // The progress dialog opened in upload closes before finishUpdate shows the result.
    c_.op.closeProgress();
    return finishUpdate(outcome, firmwarePath);
}

UpdateOutcome OtaUpdate::upload(const QString& firmwarePath) {
    c_.config.setProgMode(1);
    const RunConfig& config = c_.config;
    AttachedBoard& attached = c_.attached();
    // The write command stays unavailable afterwards unless the outcome is a time-out, which
    // finishUpdate re-enables.
    c_.op.setWriteCommandAvailable(false);
    QStringList chunks;
    // The timer restarts here for the tool run and the hung-tool limit. judgeVerdict hands the
    // same timer to WaitUntil, so its wait is measured from here as well.
    tickTimeout_.start();
    attached.wifiAp.port = kOtaPort;
    const EspotaCommand command{config.option().App_ESPOta, DottedIpv4(attached.wifiAp.ipAddress),
                                attached.wifiAp.port, config.otaPassword(), firmwarePath};
    if (config.verboseLog()) c_.WriteLog(command.displayLine(), true);
    qCDebug(lcUpdate).noquote() << "firmware file" << firmwarePath << "to" << command.address;

    c_.startProgress(ProgressKind::FirmwareWrite, QStringLiteral("------- WiFi OTA Mode ----------"), false);
    // The file's size is the reader's total, so the bytes sent can be given as a percentage.
    ToolOutputReader reader(QFileInfo(firmwarePath).size());
    enterStage(UpdateStage::ToolStart, 0, write_messages::TransferDetail(0, reader.totalBytes(), 0));
#ifdef Q_OS_WIN
    // cmd.exe /C runs the command: a path it would change is never handed to it.
    if (const QString expanding = command.cmdExpandingPath(); !expanding.isEmpty()) {
        // A path that cmd.exe would alter and a tool that is not a Windows program both end as U05
        // before any process starts.
        c_.WriteLog(write_messages::CmdExpandingPath(expanding), true);
        ng_ = NgCode::U05;
        return UpdateOutcome::ToolFailed;
    }
    if (!command.runsAsWindowsProgram()) {
        c_.WriteLog(write_messages::ToolNotAProgram(WindowsToolPath(command.espotaPath)), true);
        ng_ = NgCode::U05;
        return UpdateOutcome::ToolFailed;
    }
#endif
    ToolRunner runner(
        c_.op, c_.log, [this] { return CheckWiFiAdapter(c_.services.networkAdapters(), c_.log); },
        toolOutputOk_);
    // The tool has time-outs of its own; one that still runs long after them
    // hangs, and is stopped so that the board gets its mode back.
    const quint32 toolLimitMs = HungToolLimitMs(c_.services.toolTimeLimitMs, config.option().progWaitMs());
    bool toolStopped = false;
    // The abort callback also stops a tool that runs past toolLimitMs on tickTimeout_; toolStopped
    // records which reason applied, so it can be logged.
    runner.setAbortRequested([this, &toolStopped, toolLimitMs] {
        toolStopped = tickTimeout_.expired(toolLimitMs);
        return abortRequested_ || toolStopped;
    });
    // Each chunk of output moves the stages and the progress forward while the tool runs.
    runner.setOutputObserver([this, &reader](const QString& text) { readToolOutput(reader, text); });
    const bool ran = runner.RunCommand(command.toolCommand(), &c_.router.pane(LineClass::Tool), chunks);
    qCDebug(lcUpdate) << "tool" << (ran ? "ran" : "failed") << "for" << tickTimeout_.elapsed() << "ms";
    if (toolStopped) c_.WriteLog(QStringLiteral("NG: espota.exe stopped after %1ms").arg(toolLimitMs), true);
    if (!ran) {
        c_.WriteLog(QStringLiteral("NG: ERROR espota.exe"), false);
        // A failure the reader found in the output comes first. Otherwise the code is U06 if the
        // process started and U05 if it never did.
        ng_ = reader.failure().value_or(runner.started() ? NgCode::U06 : NgCode::U05);
        return UpdateOutcome::ToolFailed;
    }
    return judgeVerdict(reader);
}

void OtaUpdate::readToolOutput(ToolOutputReader& reader, const QString& text) {
    // One chunk may bring several stage changes; each is entered in order, and reaching Transfer
    // starts the rate clock.
    for (const UpdateStage stage : reader.feed(text)) {
        stages_.enter(stage);
        if (stage == UpdateStage::Transfer) transferClock_.start();
    }
    // The rate is bytes over transfer time: 524288 bytes after 2000 ms gives 262144 bytes per
    // second. Before the transfer starts, or at 0 ms, it is 0, which avoids a division by zero.
    const qint64 elapsedMs =
        transferClock_.isValid() && reader.transferStarted() ? transferClock_.elapsed() : 0;
    const double bytesPerSecond =
        elapsedMs > 0 ? static_cast<double>(reader.bytesSent()) * 1000.0 / static_cast<double>(elapsedMs)
                      : 0.0;
    // The current stage is already set here, because upload entered ToolStart before starting the
    // tool.
    enterStage(*stages_.current(), reader.percent(),
               write_messages::TransferDetail(reader.bytesSent(), reader.totalBytes(), bytesPerSecond));
}

void OtaUpdate::enterStage(UpdateStage stage, int percent, const QString& detail) {
    stages_.enter(stage);
    c_.op.showProgressReport({write_messages::StageName(stage), percent, detail});
}

UpdateOutcome OtaUpdate::judgeVerdict(const ToolOutputReader& reader) {
    enterStage(UpdateStage::BoardVerify, reader.percent(),
               write_messages::TransferDetail(reader.bytesSent(), reader.totalBytes(), 0));
    const TTComXDlg& link = *c_.board.link();
    // The wait ends on the board's OTA result frame, on an abort, or when progWaitMs runs out.
    const bool received = WaitUntil([this, &link] { return link.otaResultReceived() || abortRequested_; },
                                    tickTimeout_, c_.config.option().progWaitMs());
    qCDebug(lcUpdate) << "verdict"
                      << (!received            ? "none"
                          : link.otaResultOk() ? "OK"
                                               : "BR")
                      << "after" << tickTimeout_.elapsed() << "ms";
    // An abort wins over any verdict that arrived.
    if (abortRequested_) return UpdateOutcome::Aborted;
    if (!received) {
        c_.WriteLog(QStringLiteral("NG: Time Over"), false);
        // The tool's own failure explains the missing verdict best.
        const bool brokeOff = reader.transferStarted() && reader.bytesSent() < reader.totalBytes();
        // A transfer that started but sent fewer bytes than the file, such as 300000 of 900000,
        // gives U04. No transfer, or a full one with no verdict, gives B02.
        ng_ = reader.failure().value_or(brokeOff ? NgCode::U04 : NgCode::B02);
        return UpdateOutcome::TimeOut;
    }
    if (!link.otaResultOk()) {
        c_.WriteLog(QStringLiteral("NG: Program Update"), false);
        ng_ = NgCode::B01;
        return UpdateOutcome::Aborted;
    }
    // The recorded byte count is the station's image size, not the count the reader parsed.
    c_.WriteLog(QStringLiteral("OK: Program Update"), false);
    // The board checks the whole image before it says OK.
    report_.bytesSent = c_.records.station().imageSize;
    return checkNewFirmware();
}

UpdateOutcome OtaUpdate::checkNewFirmware() {
    const RunConfig& config = c_.config;
    AttachedBoard& attached = c_.attached();
    BoardCommands& commands = c_.board.commands();
    // The board took the whole image.
    enterStage(UpdateStage::RestartCheck, 100);
    // checkBoardMs is both the restart's reply timeout and the boot wait's limit. The restart's
    // result is not checked, because waitForBoard decides whether the board came back.
    restore_.restartBoard(config.program().checkBoardMs());
    // A board verifying a new image takes a while to boot: the version is
    // read once it answers again.
    TickTimeout booting;
    booting.start();
    const bool back = restore_.waitForBoard(config.program().checkBoardMs());
    qCDebug(lcUpdate) << (back ? "board back after" : "board not back after") << booting.elapsed() << "ms";
    // The model name and version are read even when the board did not answer in time; a failed
    // version read leaves romAfter unset.
    commands.GetModelName(attached.ModelName);
    const bool read = commands.GetRomVersion(attached.RomVersion);
    if (read) report_.romAfter = attached.RomVersion;
    // Success needs a version that was read, tool output with no failure, and a version equal to
    // the firmware id. Otherwise the code is B03, or U06 when the tool's output held a failure.
    if (read && toolOutputOk_) {
        c_.WriteLog(QStringLiteral("IFB-ROMVer : ") + attached.RomVersion, true);
        if (attached.RomVersion == config.firmwareId()) return UpdateOutcome::Ok;
    }
    c_.WriteLog(QStringLiteral("NG: Program Update"), false);
    ng_ = toolOutputOk_ ? NgCode::B03 : NgCode::U06;
    return UpdateOutcome::Aborted;
}

const UpdateReport& OtaUpdate::finishUpdate(UpdateOutcome outcome, const QString& firmwarePath) {
    qCDebug(lcUpdate) << "outcome" << static_cast<int>(outcome);
    // The closing steps run on every outcome, including a tool failure, so the board gets its mode
    // back.
    stages_.enter(UpdateStage::ModeRestore);
    restore_.restoreBoardMode();
    c_.services.wifi->goBack(c_.log);
    // The firmware file is removed only when a path was set and the file exists.
    if (!firmwarePath.isEmpty() && QFileInfo::exists(firmwarePath)) QFile::remove(firmwarePath);
    stages_.finish();
    // An OK outcome clears any NG code set along the way.
    if (outcome == UpdateOutcome::Ok) ng_.reset();
    report_.outcome = outcome;
    report_.ng = ng_;
    // A stop that came after the board took the new firmware changed nothing:
    // the board is updated, and its report says so.
    report_.cancelled = abortRequested_ && outcome != UpdateOutcome::Ok;
    report_.stages = stages_.timings();
    report_.totalMs = stages_.totalMs();
    commitFacts();
    c_.op.showWriteResult(WriteResultOf(report_));
    logEnd();
    // Only a time-out leaves the write command available for another attempt.
    if (outcome == UpdateOutcome::TimeOut) c_.op.setWriteCommandAvailable(true);
    return report_;
}

void OtaUpdate::logEnd() {
    c_.WriteLog(
        QStringLiteral("実行時間: %1ms").arg(updateStopwatch_.isValid() ? updateStopwatch_.elapsed() : 0),
        false);
    switch (report_.outcome.value_or(UpdateOutcome::Aborted)) {
        case UpdateOutcome::Ok:
            c_.WriteLog(QStringLiteral("OK:ファームウェア書き込みが正常に完了しました。"), true);
            break;
        case UpdateOutcome::TimeOut:
            c_.WriteLog(QStringLiteral("NG:タイムアウトしました。"), true);
            c_.WriteLog(QStringLiteral("接続を確認し、もう一度書き込みを行ってください。"), true);
            break;
        // ToolFailed and Aborted log the same stop line; only Aborted adds the advice to restart.
        case UpdateOutcome::ToolFailed:
            c_.WriteLog(QStringLiteral("NG:ファームウェアの書き込みを中止しました。"), true);
            break;
        case UpdateOutcome::Aborted:
            c_.WriteLog(QStringLiteral("NG:ファームウェアの書き込みを中止しました。"), true);
            c_.WriteLog(QStringLiteral("ソフトを再起動し、もう一度書き込みを行ってください。"), true);
            break;
    }
    // Then come the NG code with the tool's file name, and each stage's time.
    if (report_.ng) c_.WriteLog(write_messages::NgLogLine(*report_.ng, report_.toolName), true);
    for (const StageTiming& timing : report_.stages)
        c_.WriteLog(write_messages::StageLogLine(timing.stage, timing.ms), true);
}

const UpdateReport& OtaUpdate::cancelUpdate() {
    // The cancel end restarts the board without restoring its mode and returns the Wi-Fi. It sets
    // no outcome and no NG code, and commits no record.
    report_.cancelled = true;
    restore_.restartBoard(kRestoreReplyTimeoutMs);
    c_.services.wifi->goBack(c_.log);
    SleepWithoutEvents(kCancelPauseMs);
    return report_;
}

}  // namespace ifb
