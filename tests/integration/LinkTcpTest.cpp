/*
 * These tests check the link over loopback TCP in both roles: as a client of a listening TcpBoard,
 * and as a server that TcpBoard peers connect to. Each test spins the Qt event loop until the
 * connection state changes, drives requests with SendFrame and then WaitAck or WaitReply while a
 * PollTimer calls PollReceive, and then checks the requests the board recorded, the memo lines and
 * the absence of message boxes. They cover late and repeated connects, peers leaving mid-frame,
 * floods larger than the receive ring, drop counts and requests that wait across a board restart.
 */
#include <gtest/gtest.h>

#include <QTcpServer>

#include "FakeTickClock.h"
#include "LinkSetups.h"
#include "LinkTestPeers.h"
#include "MemoryLogPane.h"
#include "QtPrinters.h"
#include "RecordingMessageBoxes.h"
#include "TTComXDlg.h"

using namespace ifb;
using namespace ifb::test;

namespace {

std::unique_ptr<TTComXDlg> tcpClient(quint16 port, LogPane* memo) {
    auto link = std::make_unique<TTComXDlg>(TcpClientSetup(port), memo);
    link->setTrace(true);
    return link;
}

std::unique_ptr<TTComXDlg> tcpServer(quint16 port, LogPane* memo) {
    auto link = std::make_unique<TTComXDlg>(TcpServerSetup(port), memo);
    link->setTrace(true);
    return link;
}

// Listening on port 0 gets a port from the system; the probe closes when it goes out of scope, so
// the returned port is left unbound for the link or a test server.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Every request gets the same 11-byte ACK, so a test can tell a reply arrived without caring what
// the request was.
QByteArray answerMode(const QByteArray&) {
    return ackOf(hex("00 05 00 01 00 00 00 C0 A8 04 01"));
}

}  // namespace

TEST(LinkTcp, ClientConnectsLaterAndCarriesFrames) {
    RecordingMessageBoxes boxes;
    MemoryLogPane memo;
    TcpBoard board(answerMode);
    const quint16 port = board.listen();
    auto link = tcpClient(port, &memo);
    // Construction returns before the socket connects.
    EXPECT_FALSE(link->IsLinkOpen()) << "creation does not wait for the connection";
    // This frame is lost; the board later records exactly one request, the one sent after
    // connecting.
    link->SendFrame(frameOf(0x45, hex("00")));  // not connected yet: nothing is sent
    ASSERT_TRUE(spinUntil([&] { return link->IsLinkOpen(); }));
    // The connect line must be the only line logged.
    EXPECT_EQ(memo.lines, QStringList{QStringLiteral("ClientSocket1Connect00")});

    PollTimer poll(*link);
    link->SendFrame(frameOf(0x45, hex("00")));
    EXPECT_TRUE(link->WaitAck());
    ASSERT_EQ(board.requests.size(), 1u);
    // The single request on the wire is the 8-byte frame for command 0x45 with the one data byte
    // 00.
    EXPECT_EQ(board.requests[0], hex("02 00 45 01 00 03 4B 0D"));
    EXPECT_TRUE(boxes.shown.empty());
}

TEST(LinkTcp, PeerLeavingMidFrameIsForgottenAndTheClientReconnects) {
    RecordingMessageBoxes boxes;
    MemoryLogPane memo;
    TcpBoard board;
    const quint16 port = board.listen();
    auto link = tcpClient(port, &memo);
    // Waits until both the link and the board see the connection, so board.last() is the link's
    // socket.
    ASSERT_TRUE(spinUntil([&] { return link->IsLinkOpen() && board.last(); }));
    PollTimer poll(*link);

    // Six bytes of an ACK arrive and then the peer disconnects, leaving the link inside a frame.
    board.last()->write(ackOf(hex("90 31 32 33")).left(6));  // half a reply, then the peer goes
    board.last()->flush();
    spinFor(30);
    board.last()->disconnectFromHost();
    ASSERT_TRUE(spinUntil([&] { return !link->IsLinkOpen(); }));
    EXPECT_TRUE(memo.lines.contains(QStringLiteral("ClientSocket1Disconnect00")));
    EXPECT_TRUE(memo.lines.contains(QStringLiteral("ClientSocket1Error")));

    // The client comes back by itself; the half frame does not prefix the next reply.
    board.setScript([](const QByteArray&) { return ackOf(hex("90 39")); });
    ASSERT_TRUE(spinUntil([&] { return link->IsLinkOpen(); }));
    // A second accepted connection shows the client reconnected by itself.
    EXPECT_EQ(board.accepted(), 2);
    link->SendFrame(frameOf(0x45, hex("90")));
    EXPECT_TRUE(link->WaitAck());
    // Index 4 holds 0x90 and index 5 holds 0x39 ('9'); any leftover half frame at the front would
    // shift these bytes.
    EXPECT_EQ(link->replyState().ReplyBuffer[5], '9');
    EXPECT_TRUE(boxes.shown.empty());
}

TEST(LinkTcp, RefusedConnectionRetriesWithoutSpinning) {
    MemoryLogPane memo;
    const quint16 port = freePort();  // nobody listens there
    auto link = tcpClient(port, &memo);
    // Over 600 ms against a closed port, one to four errors show the retries keep going but are
    // paced.
    spinFor(600);
    const int errors = static_cast<int>(memo.lines.count(QStringLiteral("ClientSocket1Error")));
    EXPECT_GE(errors, 1);
    EXPECT_LE(errors, 4) << "retries are paced";
    // The board appears on that port: the link connects.
    QTcpServer late;
    ASSERT_TRUE(late.listen(QHostAddress::LocalHost, port));
    ASSERT_TRUE(spinUntil([&] { return link->IsLinkOpen(); }));
}

TEST(LinkTcp, OpenLinkReconnectsAndWaitsForTheConnection) {
    MemoryLogPane memo;
    TcpBoard board(answerMode);
    const quint16 port = board.listen();
    auto link = tcpClient(port, &memo);
    ASSERT_TRUE(spinUntil([&] { return link->IsLinkOpen(); }));
    // OpenLink on a connected client drops the connection and returns only once it is connected
    // again, as shown by the board's second accepted socket.
    link->OpenLink();
    EXPECT_TRUE(link->IsLinkOpen()) << "OpenLink waits until the socket is connected again";
    EXPECT_EQ(board.accepted(), 2);
    PollTimer poll(*link);
    link->SendFrame(frameOf(0x45, hex("00")));
    EXPECT_TRUE(link->WaitAck());
}

TEST(LinkTcp, ServerModeServesTheLatestPeerAndSurvivesTheFirstLeaving) {
    RecordingMessageBoxes boxes;
    MemoryLogPane memo;
    const quint16 port = freePort();
    auto link = tcpServer(port, &memo);
    EXPECT_FALSE(link->IsLinkOpen());
    {
        FakeTickClock clock(0, 1000);
        link->OpenLink();  // listens again; nobody connects within the 12 s of the wait
    }
    // The failed wait logs only the listen line.
    EXPECT_EQ(memo.lines, QStringList{QStringLiteral("ServerSocket1Listen")});
    EXPECT_FALSE(link->IsLinkOpen());
    PollTimer poll(*link);

    TcpBoard first(answerMode);
    first.connectTo(port);
    ASSERT_TRUE(spinUntil([&] { return link->IsLinkOpen(); }));
    EXPECT_TRUE(memo.lines.contains(QStringLiteral("ServerSocket1ClientConnect")));
    EXPECT_TRUE(memo.lines.contains(QStringLiteral("ActiveConnections: 1")));
    link->SendFrame(frameOf(0x45, hex("00")));
    EXPECT_TRUE(link->WaitAck());
    EXPECT_EQ(first.requests.size(), 1u);
    EXPECT_TRUE(memo.lines.contains(QStringLiteral("ServerSocket1ClientRead")));

    // The same board connects a second time; requests go to the newest connection.
    TcpBoard second(answerMode);
    second.connectTo(port);
    ASSERT_TRUE(spinUntil([&] { return memo.lines.contains(QStringLiteral("ActiveConnections: 2")); }));
    link->SendFrame(frameOf(0x45, hex("00")));
    EXPECT_TRUE(link->WaitAck());
    EXPECT_EQ(first.requests.size(), 1u);
    EXPECT_EQ(second.requests.size(), 1u);

    // The old connection goes away: the newer one keeps the link open.
    first.last()->disconnectFromHost();
    ASSERT_TRUE(
        spinUntil([&] { return memo.lines.contains(QStringLiteral("ServerSocket1ClientDisconnect")); }));
    EXPECT_TRUE(link->IsLinkOpen());
    link->SendFrame(frameOf(0x45, hex("00")));
    EXPECT_TRUE(link->WaitAck());
    EXPECT_EQ(second.requests.size(), 2u);

    second.last()->disconnectFromHost();
    // Once the last peer leaves, the link reports closed.
    ASSERT_TRUE(spinUntil([&] { return !link->IsLinkOpen(); }));
    EXPECT_TRUE(boxes.shown.empty());
}

TEST(LinkTcp, ServerReadsEverythingAPeerSends) {
    MemoryLogPane memo;
    const quint16 port = freePort();
    auto link = tcpServer(port, &memo);
    // Trace is off while connecting and on again before the notes, so a decoded line is logged for
    // each note.
    link->setTrace(false);
    TcpBoard peer;
    QTcpSocket* s = peer.connectTo(port);
    ASSERT_TRUE(spinUntil([&] { return link->IsLinkOpen(); }));
    // 3000 bytes in one go: more than one 256-byte read, all of it must land.
    QByteArray notes;
    int count = 0;
    while (notes.size() < 3000) notes += frameOf('E', "M" + QByteArray::number(count++));
    link->setTrace(true);
    s->write(notes);
    s->flush();
    // Without a PollTimer, nothing drains the ring, so all bytes must arrive by socket reads
    // alone.
    ASSERT_TRUE(spinUntil([&] { return LinkTestAccess::ring(*link).unread() == notes.size(); }));
    memo.lines.clear();
    link->PollReceive();
    EXPECT_EQ(memo.lines.size(), count);
    // Each note decodes to its index, so the last line is count - 1.
    EXPECT_EQ(memo.lines.last(), QString::number(count - 1));
}

TEST(LinkTcp, FloodFasterThanThePollLosesNothing) {
    QByteArray flood;
    int count = 0;
    while (flood.size() < 40000)
        flood += frameOf('E', "M" + QByteArray::number(count++).rightJustified(5, '0'));
    // The same flood runs once with the link as client and once as server, each with fresh
    // objects.
    for (const bool serverMode : {false, true}) {
        SCOPED_TRACE(serverMode ? "server" : "client");
        MemoryLogPane memo;
        TcpBoard board;
        std::unique_ptr<TTComXDlg> link;
        QTcpSocket* peer = nullptr;
        if (serverMode) {
            const quint16 port = freePort();
            link = tcpServer(port, &memo);
            peer = board.connectTo(port);
            ASSERT_TRUE(spinUntil([&] { return link->IsLinkOpen(); }));
        } else {
            link = tcpClient(board.listen(), &memo);
            ASSERT_TRUE(spinUntil([&] { return link->IsLinkOpen() && board.last(); }));
            peer = board.last();
        }
        link->setTrace(false);
        peer->write(flood);
        peer->flush();
        const RxRing& ring = LinkTestAccess::ring(*link);
        // Waits until the peer has sent everything and the ring has no space left, so the rest
        // stays in the link's socket.
        ASSERT_TRUE(spinUntil([&] { return peer->bytesToWrite() == 0 && ring.space() == 0; }));
        spinFor(50);  // the rest reaches the link's socket, no poll yet
        link->setTrace(true);
        memo.lines.clear();
        QStringList decoded;
        // Each spin polls once and collects the decoded lines until every note is seen or the wait
        // ends.
        ASSERT_TRUE(spinUntil([&] {
            link->PollReceive();
            decoded += memo.lines;
            memo.lines.clear();
            return decoded.size() >= count;
        })) << decoded.size()
            << " of " << count << ", " << link->RxDroppedBytes() << " bytes dropped";
        // In server mode, reads are also traced as "ServerSocket1ClientRead"; these lines are not
        // notes.
        decoded.removeAll(QStringLiteral("ServerSocket1ClientRead"));
        ASSERT_EQ(decoded.size(), count);
        for (int i = 0; i < count; ++i) ASSERT_EQ(decoded[i], QString::number(i).rightJustified(5, '0'));
        EXPECT_EQ(link->RxDroppedBytes(), 0u);
    }
}

TEST(LinkTcp, ServerPeerLeavingWithBytesHeldKeepsWhatFitsAndCountsTheRest) {
    QByteArray flood;
    int count = 0;
    while (flood.size() < 40000)
        flood += frameOf('E', "M" + QByteArray::number(count++).rightJustified(5, '0'));
    // All notes are the same size, since "M" plus five digits is always 6 data bytes, so one note
    // frame is the unit for counting.
    const int noteSize = static_cast<int>(frameOf('E', "M00000").size());
    MemoryLogPane memo;
    const quint16 port = freePort();
    auto link = tcpServer(port, &memo);
    TcpBoard board;
    QTcpSocket* peer = board.connectTo(port);
    ASSERT_TRUE(spinUntil([&] { return link->IsLinkOpen(); }));
    link->setTrace(false);
    peer->write(flood);
    peer->flush();
    const RxRing& ring = LinkTestAccess::ring(*link);
    ASSERT_TRUE(spinUntil([&] { return peer->bytesToWrite() == 0 && ring.space() == 0; }));
    spinFor(50);
    link->setTrace(true);
    memo.lines.clear();
    // One poll decodes the full ring; after it, the ring has room for one more ring's worth.
    link->PollReceive();  // the first ring's worth; the connection still holds the rest
    QStringList notes = memo.lines;
    memo.lines.clear();
    // The peer leaves: another ring's worth goes in, the rest is lost and counted.
    peer->disconnectFromHost();
    ASSERT_TRUE(spinUntil([&] { return !link->IsLinkOpen(); }));
    // Two full rings survive: the one drained by the poll and the one filled when the peer leaves.
    // Everything past that is counted as dropped and reported in a single overrun line.
    const int kept = 2 * (RxRing::kSize - 1);
    EXPECT_EQ(link->RxDroppedBytes(), static_cast<quint64>(flood.size() - kept));
    EXPECT_EQ(memo.lines.filter(QStringLiteral("RX overrun: ")).size(), 1);
    memo.lines.clear();
    link->PollReceive();
    notes += memo.lines;
    // Integer division leaves out any note only partly kept at the end of the second ring.
    ASSERT_EQ(notes.size(), kept / noteSize);
    for (int i = 0; i < notes.size(); ++i) ASSERT_EQ(notes[i], QString::number(i).rightJustified(5, '0'));
}

TEST(LinkTcp, RequestSentWhileABoardRestartsGoesOutWhenItIsBackWithinTheWait) {
    // A board drops its connection when it restarts and is back a moment
    // later: as a server the PC reaches again, or as a client that reconnects.
    for (const bool serverMode : {false, true}) {
        SCOPED_TRACE(serverMode ? "link as server" : "link as client");
        RecordingMessageBoxes boxes;
        MemoryLogPane memo;
        TcpBoard board(answerMode);
        const quint16 port = serverMode ? freePort() : board.listen();
        auto link = serverMode ? tcpServer(port, &memo) : tcpClient(port, &memo);
        if (serverMode) board.connectTo(port);
        ASSERT_TRUE(spinUntil([&] { return link->IsLinkOpen() && board.last(); }));
        PollTimer poll(*link);

        // In client mode, listening stops so the link cannot reconnect until the board listens
        // again 400 ms later.
        if (!serverMode) board.stopListening();
        board.last()->abort();
        ASSERT_TRUE(spinUntil([&] { return !link->IsLinkOpen(); }));
        // The board comes back after 400 ms, within the 3000 of WaitReply, while the request sent
        // below is still waiting.
        QTimer::singleShot(400, &board, [&] {
            if (serverMode)
                board.connectTo(port);
            else
                board.listen(port);
        });
        link->SendFrame(frameOf(0x45, hex("00")));
        EXPECT_TRUE(link->WaitReply(Reply::Ack, 3000));
        ASSERT_EQ(board.requests.size(), 1u);
        EXPECT_EQ(board.requests[0], hex("02 00 45 01 00 03 4B 0D"));
        // The request went out on the connection made after the restart, not on the aborted one.
        EXPECT_EQ(board.requestSockets[0], board.last()) << "on the new connection";

        // A request whose wait has ended is not sent when the board comes back later.
        board.last()->abort();
        ASSERT_TRUE(spinUntil([&] { return !link->IsLinkOpen(); }));
        link->SendFrame(frameOf(0x45, hex("00")));
        {
            // The wait ends with no connection, so the request sent above must be discarded, not
            // kept for later.
            FakeTickClock clock(0, 1000);
            EXPECT_FALSE(link->WaitAck());
        }
        // In client mode the board is already listening again, so only server mode needs an
        // explicit reconnect.
        if (serverMode) board.connectTo(port);
        ASSERT_TRUE(spinUntil([&] { return link->IsLinkOpen(); }));
        spinFor(100);
        // After the reconnect and 100 more ms, the board still has only the first request.
        EXPECT_EQ(board.requests.size(), 1u);
        EXPECT_TRUE(boxes.shown.empty());
    }
}

TEST(LinkTcp, AnswerRightBeforeTheBoardDropsTheConnectionStillCounts) {
    // A board acknowledges its restart and drops the connection at once; no
    // poll runs in between, so only the end of the stream decodes the answer.
    MemoryLogPane memo;
    TcpBoard board;
    const quint16 port = board.listen();
    auto link = tcpClient(port, &memo);
    ASSERT_TRUE(spinUntil([&] { return link->IsLinkOpen() && board.last(); }));
    board.setScript([&board](const QByteArray&) {
        // A zero-delay timer runs the disconnect after the ACK has been written, so the answer and
        // the close arrive back to back.
        QTimer::singleShot(0, &board, [&board] { board.last()->disconnectFromHost(); });
        return ackOf(QByteArray());
    });
    // With listening stopped, the client cannot reconnect, so the ACK can only come from the
    // dropped connection's last bytes.
    board.stopListening();
    link->SendFrame(frameOf(0x45, hex("0A")));
    EXPECT_TRUE(link->WaitReply(Reply::Ack, 2000));
    EXPECT_TRUE(memo.lines.contains(QStringLiteral("ClientSocket1Disconnect00")));
}
