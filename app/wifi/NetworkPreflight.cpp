/*
 * Decides whether the board's connection back can reach this PC. RunNetworkPreflight scans the
 * adapters' IPv4 addresses for one in the board's network and, only when it finds one, asks the
 * listen probe to bind a port on it. WaitForNetworkPreflight repeats that scan until the result no
 * longer blocks the upload, the wait runs out or stop() holds. PreflightLogLines turns a result
 * into log text.
 */
#include "NetworkPreflight.h"

#include <QHostAddress>
#include <QTcpServer>

#include "EventWait.h"
#include "TickClock.h"
#include "WriteMessages.h"

namespace ifb {

namespace {

bool SameNetwork(quint32 a, quint32 b, int prefixLength) {
    if (prefixLength <= 0) return prefixLength == 0;
    // A prefix of 32 or more is handled apart because shifting a 32-bit value by 32 is undefined
    // behaviour.
    const quint32 mask = prefixLength >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefixLength);
    return (a & mask) == (b & mask);
}

}  // namespace

bool ProbeListen(const QString& address, QString* error) {
    QTcpServer server;
    // Port 0 lets the system pick any free port. The server closes when it leaves scope.
    if (server.listen(QHostAddress(address), 0)) return true;
    if (error) *error = server.errorString();
    return false;
}

PreflightResult RunNetworkPreflight(quint32 boardAddress, const QList<NetworkAdapter>& adapters,
                                    const ListenProbe& probe) {
    PreflightResult result;
    for (const NetworkAdapter& adapter : adapters) {
        for (const AdapterAddress& address : adapter.addresses) {
            // Addresses without a known prefix cannot be compared, so they neither make the result
            // checked nor match.
            if (address.family != AddressFamily::IPv4 || address.prefixLength < 0) continue;
            bool parsed = false;
            const quint32 ip = QHostAddress(address.text).toIPv4Address(&parsed);
            if (!parsed) continue;
            // This is set before the network test, so one parsable address makes the result
            // checked even when no address lies in the board's network.
            result.checked = true;
            if (!SameNetwork(ip, boardAddress, address.prefixLength)) continue;
            if (!result.inNetwork) {
                result.inNetwork = true;
                result.pcAddress = address.text;
                result.prefixLength = address.prefixLength;
                result.adapterName = adapter.friendlyName;
            } else if (adapter.friendlyName != result.adapterName) {
                result.otherAdapters.append({adapter.friendlyName, address.text});
            }
            break;  // one address per adapter is enough
        }
    }
    // Only an address in the network is probed; otherwise canListen keeps its default of true.
    if (result.inNetwork) result.canListen = probe(result.pcAddress, &result.listenError);
    return result;
}

PreflightResult WaitForNetworkPreflight(quint32 boardAddress,
                                        const std::function<QList<NetworkAdapter>()>& adapters,
                                        quint32 waitMs, const std::function<bool()>& stop,
                                        const ListenProbe& probe) {
    TickTimeout waiting;
    waiting.start();
    for (;;) {
        PreflightResult result = RunNetworkPreflight(boardAddress, adapters(), probe);
        // This also returns at once when the first check does not block, including when no check
        // could be made.
        if (!result.blocksUpload() || waiting.expired(waitMs) || (stop && stop())) return result;
        // The pause never exceeds what remains of waitMs: with 100 ms left, it pauses 100 ms
        // instead of 250.
        PauseWithEvents(qMin(kPreflightRecheckMs, waitMs - waiting.elapsed()));
    }
}

QStringList PreflightLogLines(const PreflightResult& result, const QString& boardAddress) {
    namespace m = write_messages;
    if (!result.checked) return {m::PreflightNoAdapterList()};
    if (!result.inNetwork) return {m::PreflightNotInNetwork(boardAddress)};
    QStringList lines{m::PreflightPcAddress(result.pcAddress, result.prefixLength, result.adapterName)};
    for (const AdapterHit& other : result.otherAdapters)
        lines.append(m::PreflightSecondAdapter(other.adapter, other.address));
    if (!result.canListen) lines.append(m::PreflightCannotListen(result.pcAddress, result.listenError));
    return lines;
}

}  // namespace ifb
