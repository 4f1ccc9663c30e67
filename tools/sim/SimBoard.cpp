/*
 * Simulates a board at the far end of a transport. Incoming bytes go through a frame assembler to
 * onFrame or onBadFrame, AnswerRequest decides each reply, reply sends it through an outbox given
 * the configured delay, noise and split settings, and apply carries out the answer's effect on the
 * board state. The configuration also injects faults: silence, ignored or refused requests,
 * altered sums, a hang-up after a number of requests, and OTA behaviour. A restart opens a quiet
 * period on quietTimer_. Entering OTA mode 2 starts joinTimer_, whose expiry starts the OTA
 * receiver. The receiver's result sends a 'D' notice and may set the firmware that the next
 * restart runs.
 */
#include "SimBoard.h"

#include "SimLog.h"
#include "SimTransport.h"

namespace ifb::sim {
namespace {

constexpr char kNoticeCmd = 'D';
// Gap between received chunks beyond which a half-assembled frame is dropped.
constexpr qint64 kIdleResetMs = 200;

OtaReceiver::Settings otaSettings(const SimConfig& config) {
    OtaReceiver::Settings settings;
    settings.host = config.otaHost;
    settings.port = config.otaPort;
    settings.password = config.otaPassword;
    settings.auth = config.otaAuth;
    settings.partitionSize = config.otaPartitionSize;
    settings.idleTimeoutMs = config.otaTimeoutMs;
    settings.corrupt = config.otaCorrupt;
    settings.answerDelayMs = config.otaRttMs;
    settings.flashBytesPerMs = config.otaFlashKBps;  // 1 kB/s is one byte per millisecond
    settings.ignoreInvitations = config.otaIgnoreInvitations;
    settings.noConnectBack = config.otaNoConnectBack;
    settings.closeAfter = config.otaCloseAfter;
    settings.closeUploads = config.otaCloseUploads;
    return settings;
}

QString hexText(const QByteArray& bytes) {
    return HexForm(bytes).trimmed();
}

}  // namespace

SimBoard::SimBoard(const SimConfig& config, SimTransport& transport, SimLog& log, QObject* parent)
    : QObject(parent),
      config_(config),
      transport_(transport),
      log_(log),
      outbox_(transport, {config.replyDelayMs, config.noise, config.split}, this),
      assembler_([this](const quint8* bytes, int size) { onFrame(bytes, size); },
                 [this](const quint8* bytes, int size) { onBadFrame(bytes, size); }),
      ota_(otaSettings(config), log, this),
      nackCommands_(config.nackCommands) {
    board_.mode = config.mode;
    board_.model = config.model;
    board_.rom = config.rom;
    board_.targetId = config.targetId;
    board_.ssid = config.ssid;
    board_.password = config.password;
    board_.apSsid = config.apSsid;
    board_.otaAddress = config.otaHost.toIPv4Address();
    // An AP port in the configuration overrides the OTA port the board reports.
    board_.otaPort = config.apPort.value_or(config.otaPort);
    board_.tcpPort = config.netTcpPort;
    board_.address = config.netAddress;
    board_.carried1 = config.netField1;
    board_.carried2 = config.netField2;

    // Started here so that the first received chunk is timed from construction; a chunk arriving
    // more than 200 ms later resets the assembler.
    lineClock_.start();
    connect(&transport_, &SimTransport::received, this, [this](const QByteArray& bytes) {
        // A frame left half-done by a pause is abandoned, so line noise cannot swallow
        // the next request for good.
        if (lineClock_.restart() > kIdleResetMs) assembler_.reset();
        for (char byte : bytes) assembler_.feed(static_cast<quint8>(byte));
    });
    quietTimer_.setSingleShot(true);
    connect(&quietTimer_, &QTimer::timeout, this, [this] {
        quiet_ = false;
        log_.write(QStringLiteral("ready"), {{QStringLiteral("rom"), QString::fromLatin1(board_.rom)}});
    });
    joinTimer_.setSingleShot(true);
    connect(&joinTimer_, &QTimer::timeout, this, &SimBoard::onJoined);
    connect(&ota_, &OtaReceiver::finished, this, &SimBoard::onOtaFinished);
}

void SimBoard::onFrame(const quint8* bytes, int size) {
    const QByteArray frame(reinterpret_cast<const char*>(bytes), size);
    // Reads the id at byte 1, the command at byte 2 and the data length at byte 3, with the data
    // from byte 4.
    const quint8 id = bytes[1];
    const quint8 command = bytes[2];
    const QByteArray data = frame.mid(4, bytes[3]);
    // Every frame counts toward hangupAfter, ignored ones included.
    ++requests_;
    LogFields fields{{QStringLiteral("hex"), hexText(frame)},
                     {QStringLiteral("cmd"), CommandName(command, data)}};
    const auto ignore = [&](const char* why) {
        fields.emplace_back(QStringLiteral("ignored"), QString::fromLatin1(why));
        log_.write(QStringLiteral("rx"), fields);
    };

    // Once a hang-up is pending, every frame is ignored and the hang-up check below is skipped, so
    // hangUpNow is queued only once.
    if (hangingUp_) {
        ignore("hangup");
        return;
    }
    if (quiet_) {
        ignore("restart");
    } else if (config_.silent) {
        ignore("silent");
    } else if (ignored_ < config_.ignoreFirst) {
        ++ignored_;
        ignore("ignore-first");
    } else {
        log_.write(QStringLiteral("rx"), fields);
        // Only frames that are answered or refused set lastId_, which the notices reuse.
        lastId_ = id;
        const bool nackFirst = nacked_ < config_.nackFirst;
        if (nackFirst) ++nacked_;
        // fields[1] holds the command name. When nackFirst applies, nackByName is not called, so
        // no per-name count is used up.
        if (nackFirst || nackByName(fields[1].second.toString())) {
            reply(id, false, QByteArray(1, static_cast<char>(config_.nackReason)));
            sendChatter();
        } else {
            const Answer answer = AnswerRequest(board_, command, data);
            reply(id, answer.ack, answer.data);
            apply(answer);
            // No chatter follows a restart answer, since the board goes quiet.
            if (answer.effect != Answer::Effect::Restart) sendChatter();
        }
    }
    // A negative hangupAfter disables the hang-up. With 3, the third frame starts the hang-up,
    // which waits until the queued output has gone out.
    if (config_.hangupAfter >= 0 && requests_ >= config_.hangupAfter) {
        hangingUp_ = true;
        outbox_.whenDrained([this] { hangUpNow(); });
    }
}

// Takes the target id, AP SSID and mode from swapTo; without swapTo nothing changes.
void SimBoard::swapBoard() {
    if (!config_.swapTo) return;
    board_.targetId = config_.swapTo->targetId;
    board_.apSsid = config_.swapTo->apSsid;
    board_.mode = config_.swapTo->mode;
    log_.write(QStringLiteral("swap"), {{QStringLiteral("target_id"), QString::number(board_.targetId, 16)},
                                        {QStringLiteral("ap_ssid"), QString::fromLatin1(board_.apSsid)},
                                        {QStringLiteral("mode"), board_.mode}});
}

bool SimBoard::nackByName(const QString& name) {
    const auto left = nackCommands_.find(name);
    // A count of 0, or no entry, means no refusal. A positive count is used up one per refusal,
    // and a negative count refuses every time: with 2 the command is refused twice and then
    // answered.
    if (left == nackCommands_.end() || *left == 0) return false;
    if (*left > 0) --*left;
    return true;
}

void SimBoard::onBadFrame(const quint8* bytes, int size) {
    const QByteArray frame(reinterpret_cast<const char*>(bytes), size);
    log_.write(QStringLiteral("rx_bad"), {{QStringLiteral("hex"), hexText(frame)}});
    // The bad frame is logged even when no refusal is sent back.
    if (quiet_ || config_.silent || hangingUp_) return;
    // Refuses with the sum reason, echoing the id byte of the bad frame.
    reply(bytes[1], false, QByteArray(1, static_cast<char>(nack::kSum)));
}

void SimBoard::reply(quint8 id, bool ack, const QByteArray& data) {
    QByteArray frame = BuildFrame(id, ack ? frame::kCmdAck : frame::kCmdNack, data);
    LogFields fields{{QStringLiteral("hex"), hexText(frame)},
                     {QStringLiteral("kind"), ack ? QStringLiteral("ack") : QStringLiteral("nack")}};
    if (badSums_ < config_.badSumFirst) {
        ++badSums_;
        // The first badSumFirst replies have the byte two from the end raised by one, with 0xFF
        // wrapping to 0x00, and the log shows the altered frame.
        const qsizetype sumAt = frame.size() - 2;
        frame[sumAt] = static_cast<char>(static_cast<quint8>(frame[sumAt]) + 1);
        fields[0].second = hexText(frame);
        fields.emplace_back(QStringLiteral("fault"), QStringLiteral("bad-sum"));
    }
    log_.write(QStringLiteral("tx"), fields);
    outbox_.sendReply(frame);
}

void SimBoard::apply(const Answer& answer) {
    switch (answer.effect) {
        case Answer::Effect::None:
            break;
        case Answer::Effect::SetMode:
            // With keepMode the mode change is dropped without a log line, although the reply has
            // already gone out.
            if (config_.keepMode) break;
            log_.write(QStringLiteral("mode_change"),
                       {{QStringLiteral("from"), board_.mode}, {QStringLiteral("to"), answer.newMode}});
            board_.mode = answer.newMode;
            break;
        case Answer::Effect::Restart:
            restart();
            break;
        case Answer::Effect::OtaMode:
            enterOtaMode(answer.otaMode, answer.otaExtra);
            break;
    }
}

void SimBoard::restart() {
    // Leaving OTA mode stops the receiver and any pending join before the quiet period begins.
    leaveOtaMode();
    // A new image is checked before it runs: its boot may take longer.
    const bool intoNewImage = !pendingRom_.isEmpty();
    // With a pending image, updateBootMs 5000 and restartMs 1500, the quiet period lasts 5000 ms;
    // with updateBootMs -1, or with no pending image, it lasts 1500 ms.
    const int quietMs = intoNewImage && config_.updateBootMs >= 0 ? config_.updateBootMs : config_.restartMs;
    if (intoNewImage) board_.rom = pendingRom_;  // the new firmware runs from now on
    // Cleared so that a later restart boots the current firmware with the normal delay.
    pendingRom_.clear();
    quiet_ = true;
    log_.write(QStringLiteral("restart"), {{QStringLiteral("quiet_ms"), quietMs},
                                           {QStringLiteral("mode"), board_.mode},
                                           {QStringLiteral("rom"), QString::fromLatin1(board_.rom)}});
    quietTimer_.start(quietMs);
    // The answer to the restart still goes out; then a network link drops.
    outbox_.whenDrained([this, quietMs] {
        if (transport_.dropForRestart(quietMs))
            log_.write(QStringLiteral("link_drop"), {{QStringLiteral("quiet_ms"), quietMs}});
    });
}

void SimBoard::enterOtaMode(quint8 mode, bool extra) {
    log_.write(QStringLiteral("ota_mode"),
               {{QStringLiteral("mode"), mode}, {QStringLiteral("extra"), extra}});
    // Any mode other than 2 leaves OTA mode. A repeated mode 2 while already in OTA mode keeps the
    // running join timer and receiver.
    if (mode != 2) {
        leaveOtaMode();
        return;
    }
    if (otaMode_) return;
    otaMode_ = true;
    board_.apJoined = false;
    // With neverJoin the board stays unjoined and the receiver never starts.
    if (!config_.neverJoin) joinTimer_.start(config_.apJoinMs);
}

void SimBoard::leaveOtaMode() {
    otaMode_ = false;
    board_.apJoined = false;
    joinTimer_.stop();
    ota_.stop();
}

void SimBoard::onJoined() {
    // Ignores a join that arrives after OTA mode was left.
    if (!otaMode_) return;
    board_.apJoined = true;
    QString error;
    const bool listening = ota_.start(&error);
    LogFields fields{{QStringLiteral("ota_host"), config_.otaHost.toString()},
                     {QStringLiteral("ota_port"), config_.otaPort},
                     {QStringLiteral("listening"), listening}};
    if (!listening) fields.emplace_back(QStringLiteral("error"), error);
    log_.write(QStringLiteral("join"), fields);
}

void SimBoard::onOtaFinished(bool ok, const QString& result, const QString& version) {
    QByteArray notice;
    switch (config_.otaResult) {
        case OtaResult::Verdict:
            notice = ok ? "OK" : "BR";
            break;
        case OtaResult::ForceBr:
            notice = "BR";
            break;
        case OtaResult::NoNotice:
            break;
    }
    // The new firmware is recorded for the next restart only on success without a BR notice, which
    // includes the case where no notice is sent. romAfterUpdate, when set, replaces the version
    // the receiver reported.
    if (ok && notice != "BR" && !version.isEmpty())
        pendingRom_ = config_.romAfterUpdate.isEmpty() ? version.toLatin1() : config_.romAfterUpdate;
    // No notice goes out when none is configured or when a hang-up is pending.
    if (notice.isEmpty() || hangingUp_) return;
    // The notice carries the id of the last handled request.
    const QByteArray frame = BuildFrame(lastId_, kNoticeCmd, notice);
    log_.write(QStringLiteral("notice"), {{QStringLiteral("kind"), QStringLiteral("D")},
                                          {QStringLiteral("text"), QString::fromLatin1(notice)},
                                          {QStringLiteral("result"), result},
                                          {QStringLiteral("hex"), hexText(frame)}});
    outbox_.sendNotice(frame);
}

void SimBoard::sendChatter() {
    if (!config_.chatter) return;
    char kind = 0;
    // chatterIndex_ advances with each notice, so successive calls give successive chatter
    // notices; the kind comes back through the pointer.
    const QByteArray frame = ChatterNotice(chatterIndex_++, lastId_, &kind);
    log_.write(QStringLiteral("notice"), {{QStringLiteral("kind"), QString(QLatin1Char(kind))},
                                          {QStringLiteral("hex"), hexText(frame)}});
    outbox_.sendNotice(frame);
}

void SimBoard::hangUpNow() {
    log_.write(QStringLiteral("hangup"), {{QStringLiteral("requests"), requests_}});
    // OTA mode is left before the transport hangs up, and hungUp is emitted last.
    leaveOtaMode();
    transport_.hangUp();
    emit hungUp();
}

}  // namespace ifb::sim
