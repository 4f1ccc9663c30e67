/*
 * Builds the link's transport from its kind and creation values. A process-wide factory can
 * replace the built-in choice; while it is empty, CreateLinkTransport falls back to
 * MakeLinkTransport. CreationLine works out the serial line the link stores and reports.
 */
#include "LinkTransport.h"

#include "SerialTransport.h"
#include "TcpTransports.h"

namespace ifb {
namespace {

// A function-local static, built on first use and empty until SetTransportFactory fills it.
TransportFactory& factorySlot() {
    static TransportFactory factory;
    return factory;
}

}  // namespace

SerialLine CreationLine(TransportKind kind, const SerialLine& read, const QString& port, int speedCode,
                        int parityCode) {
    // Any kind other than serial gets the default line, and the read line is ignored.
    if (kind != TransportKind::Serial) return SerialLine{};
    SerialLine line = read;
    line.port = port;
    line.baudRate = BaudRateFromSpeedCode(speedCode);
    line.parity = ParityFromCode(parityCode);
    return line;
}

std::unique_ptr<Transport> MakeLinkTransport(const TransportSetup& setup) {
    switch (setup.kind) {
        case TransportKind::Serial:
            return std::make_unique<SerialTransport>(setup.line);
        case TransportKind::Tcp:
            // A non-zero server mode makes a server on the listen port; otherwise a client on the
            // client address and port is made.
            if (setup.settings.tcpServerMode != 0)
                return std::make_unique<TcpServerTransport>(
                    static_cast<quint16>(setup.settings.tcpListenPort));
            return std::make_unique<TcpClientTransport>(setup.settings.tcpClientAddr,
                                                        static_cast<quint16>(setup.settings.tcpClientPort));
        default:
            // Kind 1 has no transport; any other value sends as serial over a
            // port that is never opened, which comes to the same.
            return nullptr;
    }
}

void SetTransportFactory(TransportFactory factory) {
    factorySlot() = std::move(factory);
}

std::unique_ptr<Transport> CreateLinkTransport(const TransportSetup& setup) {
    const TransportFactory& factory = factorySlot();
    return factory ? factory(setup) : MakeLinkTransport(setup);
}

}  // namespace ifb
