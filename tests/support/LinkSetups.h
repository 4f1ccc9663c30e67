/*
 * Three inline builders each fill a default-constructed LinkSetup for one transport: serial with a
 * port and speed and parity codes, TCP as a client of an address and port, or TCP as a server on a
 * listening port.
 */
#pragma once

#include "TTComXDlg.h"

namespace ifb::test {

// Link setups as the main window makes them, for each transport.
inline LinkSetup SerialSetup(const QString& port, int speedCode = 4, int parityCode = 0) {
    LinkSetup setup;
    setup.transportKind = TransportKind::Serial;
    setup.comPort = port;
    setup.speedCode = speedCode;
    setup.parityCode = parityCode;
    return setup;
}

inline LinkSetup TcpClientSetup(quint16 port, const QString& address = QStringLiteral("127.0.0.1")) {
    LinkSetup setup;
    setup.transportKind = TransportKind::Tcp;
    setup.settings.tcpClientPort = port;
    setup.settings.tcpClientAddr = address;
    return setup;
}

inline LinkSetup TcpServerSetup(quint16 port) {
    LinkSetup setup;
    setup.transportKind = TransportKind::Tcp;
    setup.settings.tcpListenPort = port;
    // Setting tcpServerMode to 1 selects listening; the client builder leaves it untouched.
    setup.settings.tcpServerMode = 1;
    return setup;
}

}  // namespace ifb::test
