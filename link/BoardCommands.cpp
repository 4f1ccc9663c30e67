/*
 * Sends requests to the board and reads its answers. Each method builds a short payload and frames
 * it with the link's ID byte and the IFB request command. send() traces the frame as hex when link
 * tracing is on, then hands it to the link. The method then waits for the ACK and decodes the
 * answer from the link's reply state through the reply readers. A method returns false when the
 * wait times out, the board refuses, or the reader rejects the reply, and it leaves its output
 * untouched in those cases unless noted.
 */
#include "BoardCommands.h"

#include "ReplyReaders.h"

namespace ifb {
namespace {

// Turns a brace list of byte values into a QByteArray, so {0x03, 0x02} becomes a two-byte array.
QByteArray bytes(std::initializer_list<quint8> list) {
    QByteArray out;
    for (quint8 b : list) out.append(static_cast<char>(b));
    return out;
}

}  // namespace

BoardCommands::BoardCommands(TTComXDlg& link, LogSink& log, std::function<void()> reopenLink)
    : link_(link), log_(log), reopenLink_(std::move(reopenLink)) {}

// The frame is sent whether or not tracing is on. Link writes to the link's trace memo; Verbose
// and Always write to the log, passing true as its flag only for Always. A default-constructed
// `before` is null and is skipped, but an empty non-null string is still written.
void BoardCommands::send(const QByteArray& payload, FrameTrace via, const QString& before) {
    const QByteArray frame = BuildFrame(link_.linkSettings().idNo, frame::kCmdIfbRequest, payload);
    if (link_.tracing()) {
        const QString hex = HexForm(frame);
        if (via == FrameTrace::Link) {
            if (!before.isNull()) link_.TraceLine(before);
            link_.TraceLine(hex);
        } else {
            const bool always = via == FrameTrace::Always;
            if (!before.isNull()) log_.WriteLog(before, always);
            log_.WriteLog(hex, always);
        }
    }
    link_.SendFrame(frame);
}

bool BoardCommands::GetIFBMode(quint32 timeoutMs, quint16& mode) {
    send(bytes({0x00}), FrameTrace::Verbose);
    if (!link_.WaitReply(Reply::Ack, timeoutMs)) return false;
    const auto read = ReadIfbMode(link_.replyState());
    if (!read) return false;
    mode = *read;
    return true;
}

// WaitAck uses the link's fixed 2000 ms timeout. The address is printed lowest byte first, so
// 0x0100A8C0 is logged as 192.168.0.1.
bool BoardCommands::PollApConnection(quint16& port, quint32& address) {
    send(bytes({0x00}), FrameTrace::Verbose);
    if (!link_.WaitAck()) return false;
    const auto c = ReadApConnection(link_.replyState());
    if (!c) return false;
    port = c->port;
    address = c->address;
    log_.WriteLog(QStringLiteral("OTA Port        : %1").arg(port), false);
    log_.WriteLog(QStringLiteral("OTA IP Address  : %1.%2.%3.%4")
                      .arg(address & 0xFFu)
                      .arg((address >> 8) & 0xFFu)
                      .arg((address >> 16) & 0xFFu)
                      .arg(address >> 24),
                  false);
    return true;
}

bool BoardCommands::SetIFBMode(quint16 mode, quint32 timeoutMs) {
    // The mode goes out low byte first: 0x1234 becomes 01 34 12.
    send(bytes({0x01, static_cast<quint8>(mode & 0xFF), static_cast<quint8>(mode >> 8)}),
         FrameTrace::Verbose);
    return link_.WaitReply(Reply::Ack, timeoutMs);
}

bool BoardCommands::ESP32_RestartCmd(quint32 timeoutMs) {
    send(bytes({0x0A}), FrameTrace::Verbose, QStringLiteral("RESTART_CMD: "));
    return link_.WaitReply(Reply::Ack, timeoutMs);
}

// A failed first request does not end the call: ssid keeps its old value, and only the second
// request decides the result. Both texts are read from offset 2 of the reply.
bool BoardCommands::GetWiFiConfig(quint32 timeoutMs, TCPIPPARAM& param) {
    send(bytes({0x03, 0x02}), FrameTrace::Verbose);
    if (link_.WaitReply(Reply::Ack, timeoutMs)) {
        param.ssid = ReplyText(link_.replyState(), 2);
        log_.WriteLog(param.ssid, false);
    }
    send(bytes({0x03, 0x03}), FrameTrace::Verbose);
    if (!link_.WaitReply(Reply::Ack, timeoutMs)) return false;
    param.password = ReplyText(link_.replyState(), 2);
    log_.WriteLog(param.password, false);
    return true;
}

// Returns true once the board acknowledges, even when the block does not decode; that case shows
// only as "NG" in the log.
bool BoardCommands::GetTCPIPParam(quint32 timeoutMs, TCPIPPARAM& param) {
    send(bytes({0x03, 0x04}), FrameTrace::Verbose);
    if (!link_.WaitReply(Reply::Ack, timeoutMs)) {
        log_.WriteLog(QStringLiteral("NG"), false);
        return false;
    }
    log_.WriteLog(ReadNetworkBlock(link_.replyState(), param) ? QStringLiteral("OK") : QStringLiteral("NG"),
                  false);
    return true;
}

bool BoardCommands::GetApInfo(WiFi_AP& ap, bool always) {
    // `always` picks both the trace route and the log's flag for every line written here.
    send(bytes({0x03, 0x71}), always ? FrameTrace::Always : FrameTrace::Verbose);
    if (!link_.WaitAck() || !ReadApInfo(link_.replyState(), ap)) {
        log_.WriteLog(QStringLiteral("NG"), always);
        return false;
    }
    log_.WriteLog(QStringLiteral("IP  : ") + DottedAddress(ap.ipAddress), always);
    log_.WriteLog(QStringLiteral("Port: %1").arg(ap.port), always);
    log_.WriteLog(QStringLiteral("AP  : ") + ap.ssid, always);
    return true;
}

bool BoardCommands::GetTargetId(QString* shownId) {
    send(bytes({0x05}), FrameTrace::Verbose);
    if (!link_.WaitAck()) return false;
    const auto id = ReadTargetId(link_.replyState());
    if (!id) return false;
    // Formats the ID as uppercase hex with at least four digits, zero-padded: 0x2A becomes "002A".
    const QString shown = QStringLiteral("%1").arg(*id, 4, 16, QLatin1Char('0')).toUpper();
    log_.WriteLog(QStringLiteral("ターゲットID情報"), false);
    log_.WriteLog(QStringLiteral("ID : ") + shown, true);
    if (shownId) *shownId = shown;
    return true;
}

bool BoardCommands::SetOtaMode(quint8 mode, bool extra) {
    // A closed link is reopened first, but only when a reopen callback was given; the request is
    // sent either way.
    if (!link_.IsLinkOpen() && reopenLink_) reopenLink_();
    QByteArray payload = bytes({0x0B, mode});
    if (extra) payload.append('\x01');
    send(payload, FrameTrace::Verbose);
    if (!link_.WaitAck()) return false;
    log_.WriteLog(QStringLiteral("OK"), false);
    return true;
}

bool BoardCommands::GetRomVersion(QString& romVersion) {
    log_.WriteLog(QStringLiteral("I/FボードのＲＯＭのバージョン情報"), false);
    // Cleared first, so a failed request leaves romVersion empty. GetModelName does not clear
    // modelName.
    romVersion.clear();
    send(bytes({0x90}), FrameTrace::Link);
    if (!link_.WaitAck()) return false;
    romVersion = ReplyText(link_.replyState(), 1);
    return true;
}

bool BoardCommands::GetModelName(QString& modelName) {
    const QString banner = QStringLiteral("機種名（ModelName）の取得");
    log_.WriteLog(banner, false);
    // The banner goes to the log and, as the text before the hex, to the link's trace memo.
    send(bytes({0x93}), FrameTrace::Link, banner);
    if (!link_.WaitAck()) return false;
    modelName = ReplyText(link_.replyState(), 1);
    return true;
}

}  // namespace ifb
