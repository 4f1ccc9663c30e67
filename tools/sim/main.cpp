// ifb-sim: the interface board as the updater sees it, on a pty or TCP.
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>

#include "SimBoard.h"
#include "SimConfig.h"
#include "SimLog.h"
#include "SimTransport.h"

namespace {

// Self-pipe pair: the handler only writes one byte to the write end, and a QSocketNotifier on the
// read end turns that into a quit on the event loop, where Qt calls are allowed.
int g_signalPipe[2] = {-1, -1};
int g_swapPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(g_signalPipe[1], &byte, 1);
}

void onSwapSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(g_swapPipe[1], &byte, 1);
}

// SIGUSR1 puts the --swap-to board behind the port.
void swapOnSignal(ifb::sim::SimBoard& board) {
    // If the pipe cannot be made, no handler is installed and SIGUSR1 keeps its default action of
    // ending the process.
    if (::pipe(g_swapPipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_swapPipe[0], QSocketNotifier::Read, &board);
    QObject::connect(notifier, &QSocketNotifier::activated, &board, [&board] {
        char byte = 0;
        // Consume the byte so the read end no longer shows readable; each SIGUSR1 adds one byte
        // and leads to one swapBoard call.
        [[maybe_unused]] const ssize_t ignored = ::read(g_swapPipe[0], &byte, 1);
        board.swapBoard();
    });
    struct sigaction action {};
    action.sa_handler = onSwapSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, nullptr);
}

// SIGINT/SIGTERM/SIGHUP end the event loop, so the pty link is removed on the way out.
void quitOnSignals(QCoreApplication& app) {
    if (::pipe(g_signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    // With SIGPIPE ignored, a write to a closed TCP peer fails with EPIPE instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ifb-sim"));
    QString error;
    QString help;
    bool helpRequested = false;
    // Exit codes: 0 after printing help, 2 for bad arguments, 1 when the log or the transport
    // cannot be opened.
    const auto config =
        ifb::sim::ParseSimCommandLine(QCoreApplication::arguments(), &error, &help, &helpRequested);
    if (helpRequested) {
        std::fputs(qPrintable(help), stdout);
        return 0;
    }
    if (!config) {
        std::fprintf(stderr, "ifb-sim: %s\n%s", qPrintable(error), qPrintable(help));
        return 2;
    }
    quitOnSignals(app);

    ifb::sim::SimLog log;
    // Logging is optional: an empty logPath leaves the log unopened, and only a failed open stops
    // startup.
    if (!config->logPath.isEmpty() && !log.open(config->logPath, &error)) {
        std::fprintf(stderr, "ifb-sim: %s\n", qPrintable(error));
        return 1;
    }
    const auto transport = ifb::sim::MakeTransport(*config);
    QString where;
    if (!transport->open(&where, &error)) {
        std::fprintf(stderr, "ifb-sim: %s\n", qPrintable(error));
        return 1;
    }
    ifb::sim::SimBoard board(*config, *transport, log);
    swapOnSignal(board);
    // A hung-up board is gone: leave a moment for the log, then end.
    QObject::connect(&board, &ifb::sim::SimBoard::hungUp, &app,
                     [] { QTimer::singleShot(50, [] { QCoreApplication::quit(); }); });
    log.write(QStringLiteral("start"), {{QStringLiteral("where"), where},
                                        {QStringLiteral("mode"), config->mode},
                                        {QStringLiteral("rom"), QString::fromLatin1(config->rom)}});
    // The first stdout line is the text open() gave; the flush sends it out even when stdout is a
    // fully buffered pipe.
    std::fprintf(stdout, "%s\n", qPrintable(where));
    std::fflush(stdout);
    // With otaAtStart the board is in OTA mode before the event loop starts.
    if (config->otaAtStart) board.enterOtaMode(2, true);
    const int code = QCoreApplication::exec();
    // Hang up after the loop ends while board and transport still exist, so the PC's side sees the
    // port go away before the exit record is logged.
    transport->hangUp();
    log.write(QStringLiteral("exit"));
    return code;
}
