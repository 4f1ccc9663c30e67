/*
 * Implements the board link. The constructor builds the transport and routes its signals here.
 * Received bytes move from the transport into the receiver's ring, and PollReceive decodes them
 * into the reply state. SendFrame clears that state, and WaitAck and WaitReply then run events
 * until the decoder fills it. For transports that settle later, a frame sent while the socket is
 * down is held and written when the socket reconnects, but only while a wait is running.
 */
#include "TTComXDlg.h"

#include "EventWait.h"
#include "LinkLog.h"
#include "LinkTransport.h"
#include "MessageBox.h"

namespace ifb {

TTComXDlg::TTComXDlg(const LinkSetup& setup, LogPane* traceMemo, QObject* parent)
    : QObject(parent),
      transportKind_(setup.transportKind),
      settings_(setup.settings),
      memo_(traceMemo),
      line_(CreationLine(setup.transportKind, setup.line, setup.comPort, setup.speedCode, setup.parityCode)),
      receiver_(*this, *this) {
    // Built from the stored copies, so line_ already holds the port, speed and parity chosen by
    // CreationLine.
    transport_ = CreateLinkTransport({transportKind_, line_, settings_});
    // The None and unknown kinds get no transport: no signals are connected, and the link never
    // reports open.
    if (!transport_) return;
    Transport* t = transport_.get();
    connect(t, &Transport::bytesArrived, this, &TTComXDlg::takeArrived);
    connect(t, &Transport::bytesLeftBehind, this, &TTComXDlg::takeLeftBehind);
    connect(t, &Transport::streamRestarted, this, [this] {
        // Whole frames of the old connection still count (a board acknowledges
        // its restart and drops the connection at once); only a partial frame
        // is forgotten.
        receiver_.PollReceive();
        // Decoding before the reset keeps complete frames from the old connection; the reset then
        // drops only leftover partial bytes.
        resetReceive();
    });
    connect(t, &Transport::traced, this, [this](const QString& text) {
        qCDebug(lcLink).noquote() << text;
        TraceLine(text);
    });
    connect(t, &Transport::errorOccurred, this, [this](const QString& text) {
        qCDebug(lcLink).noquote() << "error:" << text;
        TraceLine(text);
    });
    connect(t, &Transport::openFailed, this, &TTComXDlg::showOpenFailure);
    connect(t, &Transport::stateChanged, this, &TTComXDlg::sendHeldFrame);
    // The callback reads line_.port when the signal fires, so it sees any rename made by
    // ReopenOnPort.
    if (setup.accessDenied)
        connect(t, &Transport::accessDenied, this,
                [this, denied = setup.accessDenied] { denied(line_.port); });
    // Creation does not wait for a socket's connection.
    t->open();
}

TTComXDlg::~TTComXDlg() {
    // Cuts the transport's signals to this object before the members are destroyed and transport_
    // is released.
    if (transport_) transport_->disconnect(this);
}

void TTComXDlg::OpenLink() {
    reopen(nullptr);
}

void TTComXDlg::ReopenOnPort(const QString& port) {
    reopen(&port);
}

// Each settling transport is waited on for both its close and its open. The receive state is reset
// even without a transport. The new port name is kept only when the transport accepts it.
void TTComXDlg::reopen(const QString* port) {
    if (transport_) {
        if (transport_->isOpen()) transport_->close();
        if (transport_->settlesLater()) WaitLinkState(false);
    }
    resetReceive();
    if (!transport_) return;
    if (port && transport_->setPortName(*port)) line_.port = *port;
    transport_->open();  // a connection still being set up is dropped too
    if (transport_->settlesLater()) WaitLinkState(true);
}

void TTComXDlg::showOpenFailure(const QString& message) {
    qCDebug(lcLink).noquote() << "open failed:" << line_.port;
    showMessage(message, std::nullopt, MsgIcon::Error, MsgButtons::Ok, MsgOwner::MainWindow);
}

void TTComXDlg::resetReceive() {
    receiver_.Reset();
}

bool TTComXDlg::IsLinkOpen() const {
    return linkOpen();
}

// The state is checked only after each 10 ms sleep, and events are processed around it, so an open
// that completes within 12000 ms is seen.
bool TTComXDlg::WaitLinkState(bool wanted) {
    ProcessPendingEvents();
    LinkTimeout.start();
    for (;;) {
        ProcessPendingEvents();
        SleepWithoutEvents(kLinkStateSleepMs);
        if (linkOpen() == wanted) return true;
        ProcessPendingEvents();
        if (LinkTimeout.expired(kLinkStateTimeoutMs)) return false;
    }
}

// ---- received bytes ----

// Takes only what the ring has room for; the transport keeps the rest for the next poll.
void TTComXDlg::readTransport() {
    char buffer[4096];
    // Reads at most min(ring space, 4096) bytes per pass and stops once a read returns nothing or
    // an error.
    for (;;) {
        const int room = receiver_.space();
        const int n = transport_->read(
            buffer, room < static_cast<int>(sizeof buffer) ? room : static_cast<int>(sizeof buffer));
        if (n <= 0) break;
        qCDebug(lcWire).noquote() << "RX" << HexForm(reinterpret_cast<const quint8*>(buffer), n).trimmed();
        receiver_.Deliver(reinterpret_cast<const quint8*>(buffer), n);
    }
}

void TTComXDlg::takeArrived() {
    readTransport();
    emit BytesArrived();
}

void TTComXDlg::takeLeftBehind(const QByteArray& bytes) {
    // These bytes go straight to the receiver without the space check used in readTransport.
    receiver_.Deliver(reinterpret_cast<const quint8*>(bytes.constData()), static_cast<int>(bytes.size()));
    emit BytesArrived();
}

void TTComXDlg::topUp() {
    if (transport_) readTransport();
}

// ---- frames and waits ----

void TTComXDlg::SendFrame(const QByteArray& frame) {
    // Resetting the reply markers makes the following wait see only replies that arrive after this
    // send. Clearing the held frame means at most one frame, the latest, is ever held.
    ReplyKind = Reply::None;
    ReplyCopied = false;
    heldFrame_.clear();
    if (!linkOpen()) {
        // Only transports that settle later hold the frame; for others a frame sent while closed
        // is dropped.
        if (transport_ && transport_->settlesLater()) {
            qCDebug(lcWire).noquote() << "held until connected:" << HexForm(frame).trimmed();
            heldFrame_ = frame;
            return;
        }
        qCDebug(lcWire).noquote() << "not sent (link closed):" << HexForm(frame).trimmed();
        return;
    }
    qCDebug(lcWire).noquote() << "TX" << HexForm(frame).trimmed();
    transport_->write(frame);
}
// Index 2 of the reply buffer is the command byte; for a NACK, index 4 is the reason tested for 0.
bool TTComXDlg::judgeReply(bool nackBox) {
    // A notice ended the wait and no answer came since the send: the buffer
    // still holds the answer to an earlier request.
    if (!ReplyCopied) return false;
    switch (ReplyBuffer[2]) {
        case frame::kCmdAck:
            return true;
        case frame::kCmdNack:
            TraceLine(QStringLiteral("NACK 受信"));
            if (nackBox && ReplyBuffer[4] == 0x00) {
                showMessage(QStringLiteral("NACK : 0x00"), std::nullopt, MsgIcon::None, MsgButtons::Ok,
                            MsgOwner::MainWindow);
            }
            return false;
        default:
            return false;
    }
}

void TTComXDlg::sendHeldFrame(bool open) {
    // Runs on each state change; it writes only on a change to open, and only while a held frame
    // exists.
    if (!open || heldFrame_.isEmpty()) return;
    // Outside a wait nobody would take the answer.
    if (!awaitingReply_) {
        heldFrame_.clear();
        return;
    }
    qCDebug(lcWire).noquote() << "TX (connected again)" << HexForm(heldFrame_).trimmed();
    transport_->write(heldFrame_);
    heldFrame_.clear();
}

bool TTComXDlg::WaitAck() {
    LinkTimeout.start();
    awaitingReply_ = true;
    // Any reply kind ends this wait, including a notice; judgeReply then decides from ReplyCopied
    // and the buffer.
    const bool answered = WaitUntil([this] { return ReplyKind != Reply::None; }, LinkTimeout, kAckTimeoutMs);
    awaitingReply_ = false;
    // A request not sent by now would come too late for anyone.
    heldFrame_.clear();
    if (!answered) {
        qCDebug(lcLink) << "no reply within" << kAckTimeoutMs << "ms";
        TraceLine(QStringLiteral("レスポンス待ち　タイムオーバー"));
        return false;
    }
    return judgeReply(true);
}

bool TTComXDlg::WaitReply(Reply kind, quint32 timeoutMs) {
    LinkTimeout.start();
    // The answer counts even when a notice right behind it has replaced ReplyKind.
    awaitingReply_ = true;
    const bool answered =
        WaitUntil([this, kind] { return ReplyKind == kind || AnswerKind() == kind; }, LinkTimeout, timeoutMs);
    awaitingReply_ = false;
    heldFrame_.clear();
    if (!answered) {
        qCDebug(lcLink) << "no reply of kind" << static_cast<int>(kind) << "within" << timeoutMs << "ms";
        TraceLine(QStringLiteral("レスポンス待ち　タイムオーバー"));
        return false;
    }
    return judgeReply(false);
}

void TTComXDlg::PollReceive() {
    // Transports that decode while closed are still polled, and so is a link with no transport.
    if (transport_ && !transport_->decodesWhileClosed() && !transport_->isOpen()) return;
    receiver_.PollReceive();
}

void TTComXDlg::sumError(const QString& message) {
    showMessage(message, std::nullopt, MsgIcon::Question, MsgButtons::Yes, MsgOwner::MainWindow);
}

void TTComXDlg::TraceLine(const QString& text, bool force) {
    if ((fTrace_ || force) && memo_) AppendLogLine(*memo_, text);
}

}  // namespace ifb
