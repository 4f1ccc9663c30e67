#include "BoardConnection.h"

#include "DiagnosticMode.h"
#include "InstallMessages.h"
#include "TTComXDlg.h"
#include "WorkflowTimings.h"

namespace ifb {

BoardConnection::BoardConnection(const RunConfig& config, LogSink& log) : config_(config), log_(log) {
    timer1_.setInterval(kLinkPollIntervalMs);
    timer1_.setTimerType(Qt::PreciseTimer);
    connect(&timer1_, &QTimer::timeout, this, &BoardConnection::pollLink);
    rxPoll_.setSingleShot(true);
    rxPoll_.setInterval(0);
    connect(&rxPoll_, &QTimer::timeout, this, &BoardConnection::pollLink);
}

BoardConnection::~BoardConnection() = default;

void BoardConnection::open(LogPane& traceMemo) {
    // A link left open would still hold the port the new one is to open.
    close();
    const Option& option = config_.option();
    LinkSetup setup;
    setup.transportKind = TransportKindOf(option.UseUSB);
    setup.comPort = option.ComPort;
    setup.speedCode = option.ComSpeed;
    setup.parityCode = option.Parity;
    ReadLinkSettings(config_.settingsPath(), setup.transportKind, setup.line, setup.settings);
    setup.settings.tcpListenPort = option.TCPPort;
    setup.settings.tcpServerMode = option.fTCPServer;
    setup.settings.tcpClientPort = option.TCPServPort;
    setup.settings.tcpClientAddr = option.TCPServAddr;
    setup.accessDenied = [this](const QString& port) {
        log_.WriteLog(install_messages::PortPermissionDenied(port), true);
    };
    link_ = std::make_unique<TTComXDlg>(setup, &traceMemo);
    ApplyDiagnosticMode(config_, *link_);
    // Received bytes are decoded at once (from the event loop, like a tick),
    // not only at the next tick: each command would otherwise wait most of a
    // tick for its reply.
    connect(link_.get(), &TTComXDlg::BytesArrived, this, [this] {
        if (timer1_.isActive() && !rxPoll_.isActive()) rxPoll_.start();
    });
    commands_ = std::make_unique<BoardCommands>(*link_, log_, [this] {
        link_->ReopenOnPort(config_.option().ComPort);
        timer1_.start();
    });
}

void BoardConnection::startPolling() {
    timer1_.start();
}

void BoardConnection::close() {
    timer1_.stop();
    rxPoll_.stop();
    commands_.reset();
    link_.reset();
}

void BoardConnection::pollLink() {
    if (!link_) return;
    // A serial link is polled only while its port is open; the others always.
    if (link_->transportKind() == TransportKind::Serial && !link_->IsLinkOpen()) return;
    link_->PollReceive();
}

}  // namespace ifb
