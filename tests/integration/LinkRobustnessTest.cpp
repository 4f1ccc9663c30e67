// Bad input from the board side: the link must not crash, must not report
// stale or invented data as a reply, and must keep working afterwards.

#include <gtest/gtest.h>

#include <random>

#include "BoardCommands.h"
#include "FakeTickClock.h"
#include "LinkSetups.h"
#include "LinkTestPeers.h"
#include "MemoryLogPane.h"
#include "QtPrinters.h"
#include "RecordingMessageBoxes.h"

using namespace ifb;
using namespace ifb::test;

namespace {

// Discards everything BoardCommands logs, so the memo pane holds only lines the link itself
// writes.
struct NullLog final : LogSink {
    void WriteLog(const QString&, bool) override {}
};

// Members are built in declaration order, which this order relies on: pty exists before the board
// and link that use it, and the link exists before poll and commands, which hold references to it.
// Destruction runs in reverse, so those two go before the link.
struct Fixture {
    RecordingMessageBoxes boxes;
    MemoryLogPane memo;
    std::unique_ptr<PtyPair> pty = std::make_unique<PtyPair>();
    std::unique_ptr<PtyBoard> board = std::make_unique<PtyBoard>(*pty);
    std::unique_ptr<TTComXDlg> link = std::make_unique<TTComXDlg>(SerialSetup(pty->path()), &memo);
    PollTimer poll{*link};
    NullLog log;
    BoardCommands commands{*link, log};
    // Each works() call takes the next value from 100 upward, so no check can pass on a mode some
    // earlier check returned.
    quint16 nextMode = 100;

    Fixture() {
        // Both traces are on so that decoded notices reach memo.lines, where the tests look for
        // them.
        link->setTrace(true);
        link->setRxTrace(true);
    }

    // Lets everything sent so far arrive and be decoded, then lets the idle
    // rule drop a partial frame that noise may have started.
    void settle() {
        // Waits up to 10000 ms for the pty to hand every written byte to the link; the extra 20 ms
        // lets the running poll timer decode them.
        spinUntil([this] { return pty->pendingForLink() == 0; }, 10000);
        spinFor(20);
        // With the timer stopped, the poll count is exact: the loop runs kIdlePolls + 1 polls in a
        // row with no new bytes, which is what the idle rule needs to drop a partial frame.
        poll.stop();
        for (int i = 0; i <= LinkReceiver::kIdlePolls; ++i) link->PollReceive();
        poll.start();
    }

    // A fresh mode value each time, so an old reply cannot pass for the answer.
    ::testing::AssertionResult works() {
        settle();
        const quint16 want = nextMode++;
        board->setScript([want](const QByteArray&) {
            // In an 11-byte reply, bytes 1 and 2 carry the mode low byte first; for want 101
            // (0x65), data[1] = 0x65 and data[2] = 0x00.
            QByteArray data = hex("00 00 00 01 00 00 00 00 00 00 00");
            data[1] = static_cast<char>(want & 0xFF);
            data[2] = static_cast<char>(want >> 8);
            return ackOf(data);
        });
        quint16 mode = 0;
        const bool ok = commands.GetIFBMode(2000, mode);
        // Clears the script so noise written later is not answered with this mode.
        board->setScript({});
        if (!ok) return ::testing::AssertionFailure() << "GetIFBMode failed";
        if (mode != want) return ::testing::AssertionFailure() << "mode " << mode << " instead of " << want;
        return ::testing::AssertionSuccess();
    }
};

}  // namespace

// The fixed seed makes the 12 rounds of 8000 noise bytes the same on every run.
TEST(LinkRobustness, RandomBytes) {
    Fixture f;
    std::mt19937 rng(7);
    for (int round = 0; round < 12; ++round) {
        QByteArray noise(8000, '\0');
        // One draw in five forces 0x02, the first byte of every frame the board sends, so the
        // noise opens many false frames; otherwise a second draw supplies a random byte.
        for (auto& c : noise) c = static_cast<char>(rng() % 5 == 0 ? 0x02 : rng() & 0xFF);
        f.pty->write(noise);
        ASSERT_TRUE(f.works()) << "round " << round;
        // Each round's lines are dropped so they do not pile up across rounds.
        f.memo.lines.clear();
    }
}

// Each of the 256 command bytes is sent with data lengths 0, 1, 2 and 9, plus one random length
// from 0 to 255.
TEST(LinkRobustness, EveryCommandByteAndShortFrames) {
    Fixture f;
    std::mt19937 rng(11);
    for (int cmd = 0; cmd < 256; ++cmd) {
        for (int len : {0, 1, 2, 9, static_cast<int>(rng() % 256)}) {
            QByteArray data(len, '\0');
            for (auto& c : data) c = static_cast<char>(rng() & 0xFF);
            if (len > 0 && rng() % 2) data[0] = static_cast<char>(rng() % 12);  // small sub-kinds ('b', 'l')
            f.pty->write(frameOf(static_cast<quint8>(cmd), data));
        }
        // Checks after command bytes 31, 63, …, 255, so each of the 8 checks covers the 32
        // commands just sent.
        if (cmd % 32 == 31) {
            ASSERT_TRUE(f.works()) << "after command byte " << cmd;
            f.memo.lines.clear();
        }
    }
}

TEST(LinkRobustness, TooShortNotices) {
    Fixture f;
    // Each of these notices is shorter than its kind needs, and several have no data at all.
    const QByteArray shorts[] = {frameOf('I', {}),           frameOf('I', hex("01 02")),
                                 frameOf('b', hex("03")),    frameOf('b', hex("03 59")),
                                 frameOf('b', {}),           frameOf('l', hex("08")),
                                 frameOf('l', hex("08 FF")), frameOf('l', hex("09")),
                                 frameOf('l', {}),           frameOf('E', hex("4D")),
                                 frameOf('E', {}),           frameOf('D', {}),
                                 frameOf('D', hex("4F")),    frameOf('1', {}),
                                 frameOf('G', {}),           frameOf('0', {})};
    for (const QByteArray& s : shorts) f.pty->write(s);
    f.settle();
    // 'I' with LEN 0: bytes 5 and 6 are SUM and CR, bytes 7..12 lie past the frame.
    const QString sum =
        QStringLiteral("%1").arg(static_cast<quint8>(shorts[0][5]), 2, 16, QLatin1Char('0')).toUpper();
    // The expected line ends in this frame's SUM byte as two zero-padded uppercase hex digits; for
    // example, 0x4e gives "4E".
    EXPECT_TRUE(f.memo.lines.contains(QStringLiteral("UID2: 0000000000000D") + sum))
        << f.memo.lines.join('\n').toStdString();
    EXPECT_TRUE(f.memo.lines.contains(QStringLiteral("UII  : ")));
    EXPECT_TRUE(f.memo.lines.contains(QStringLiteral("DEBG: ")));
    EXPECT_TRUE(f.memo.lines.contains(QString()));  // 'E' 'M' with LEN 1
    // No truncated notice may be taken as an OTA result.
    EXPECT_FALSE(f.link->otaResultReceived());
    EXPECT_TRUE(f.works());
}

// Odd reasons add a second byte of reason * 7, cut to 8 bits; for reason 37, 259 becomes 0x03.
TEST(LinkRobustness, NackWithEveryReason) {
    Fixture f;
    for (int reason = 0; reason < 256; ++reason) {
        QByteArray data(1, static_cast<char>(reason));
        if (reason % 2) data.append(static_cast<char>(reason * 7));
        f.board->setScript([data](const QByteArray&) { return nackOf(data); });
        f.link->SendFrame(frameOf(0x45, hex("90")));
        // Every NACK, whatever its reason, must end the wait with false.
        ASSERT_FALSE(f.link->WaitAck()) << reason;
    }
    // Over all 256 reasons, only one message box may appear.
    EXPECT_EQ(f.boxes.shown.size(), 1u) << "only reason 0 shows its box";
    EXPECT_EQ(f.memo.lines.count(QStringLiteral("NACK 受信")), 256);
    // Every ISO and EPC detail in one stream.
    for (int detail = 0; detail < 256; ++detail) {
        // Each detail value is sent once after kind byte 0x05 and once after kind byte 0x0A.
        QByteArray iso(1, '\x05'), epc(1, '\x0A');
        iso.append(static_cast<char>(detail));
        epc.append(static_cast<char>(detail));
        f.pty->write(nackOf(iso) + nackOf(epc));
    }
    // Lines from the reason loop are cleared first, so the counts below cover only this stream.
    f.memo.lines.clear();
    f.settle();
    EXPECT_EQ(f.memo.lines.filter(QStringLiteral("Custom command error codes")).size(), 256 - 10);
    EXPECT_EQ(f.memo.lines.filter(QStringLiteral("??? error")).size(), 256 - 5);
    EXPECT_TRUE(f.works());
}

// The poll is stopped so nothing drains the ring while the flood arrives. With the receive trace
// off, memo.lines holds only the decoded notes.
TEST(LinkRobustness, FloodFasterThanThePollLosesNothing) {
    Fixture f;
    f.poll.stop();
    f.link->setRxTrace(false);
    // Notes numbered in order, and an answer at the end: well over two rings' worth.
    QByteArray flood;
    int count = 0;
    while (flood.size() < 40000)
        flood += frameOf('E', "M" + QByteArray::number(count++).rightJustified(5, '0'));
    // An ACK after every note lets the test check that the reply state still follows the last
    // frame.
    const QByteArray last = ackOf(hex("90 31 2E 30"));
    flood += last;
    f.pty->write(flood);
    const RxRing& ring = LinkTestAccess::ring(*f.link);
    // The ring is full and the port holds the rest for later polls.
    ASSERT_TRUE(spinUntil([&] {
        // Every flood byte must be either in the ring or still waiting in the transport; if the
        // two add up to the flood's size, nothing was lost.
        return f.pty->pendingForLink() == 0 &&
               ring.unread() + LinkTestAccess::transport(*f.link).bytesAvailable() == flood.size();
    })) << ring.unread()
        << " in the ring, " << f.link->RxDroppedBytes() << " dropped";
    EXPECT_EQ(ring.unread(), RxRing::kSize - 1);
    EXPECT_EQ(f.link->RxDroppedBytes(), 0u);

    QStringList decoded;
    int polls = 0;
    // The cap of 10 polls keeps the loop from running forever if draining stalls.
    while (polls < 10 && (ring.unread() > 0 || LinkTestAccess::transport(*f.link).bytesAvailable() > 0)) {
        f.link->PollReceive();
        ++polls;
        decoded += f.memo.lines;
        f.memo.lines.clear();
    }
    EXPECT_LE(polls, 3) << "every poll takes up to a ring's worth";
    ASSERT_EQ(decoded.size(), count);
    for (int i = 0; i < count; ++i) ASSERT_EQ(decoded[i], QString::number(i).rightJustified(5, '0'));
    EXPECT_EQ(f.link->replyState().ReplyKind, Reply::Ack);
    // The reply buffer must start with the final ACK frame byte for byte.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(f.link->replyState().ReplyBuffer.data()), last.size()),
              last);
    EXPECT_EQ(f.link->RxDroppedBytes(), 0u);
    EXPECT_TRUE(f.boxes.shown.empty());
    f.poll.start();
    EXPECT_TRUE(f.works());
}

TEST(LinkRobustness, BoardVanishingMidFrame) {
    Fixture f;
    // Only the first 6 bytes of an ACK are sent, which leaves the link inside a frame when the
    // board goes away.
    f.pty->write(ackOf(hex("90 31 32 33 34")).left(6));
    spinFor(30);
    f.board->stop();
    f.pty->closeSlave();
    f.pty->closeMaster();
    ASSERT_TRUE(spinUntil([&] { return f.memo.lines.filter(QStringLiteral("device lost")).size() > 0; }));
    spinFor(50);
    // After 50 more ms, "device lost" must still appear only once.
    EXPECT_EQ(f.memo.lines.filter(QStringLiteral("device lost")).size(), 1);
    {
        FakeTickClock clock(0, 100);
        QString rom;
        EXPECT_FALSE(f.commands.GetRomVersion(rom));
    }
    // The board is back on another port: reopening starts from a clean receive state.
    f.board.reset();
    f.pty = std::make_unique<PtyPair>();
    f.board = std::make_unique<PtyBoard>(*f.pty);
    f.link->ReopenOnPort(f.pty->path());
    ASSERT_TRUE(f.link->IsLinkOpen());
    // The half frame from the old port must not carry over into the new one.
    EXPECT_FALSE(LinkTestAccess::inFrame(*f.link));
    EXPECT_TRUE(f.works());
    EXPECT_TRUE(f.boxes.shown.empty());
}
