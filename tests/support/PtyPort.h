#pragma once

#include <QByteArray>
#include <QString>
#include <deque>
#include <optional>

#include "FrameCutter.h"

namespace ifb::test {

// The PC's end of a pty the simulator serves on, raw; reads block in poll()
// until data or the deadline.
class PtyPort {
  public:
    PtyPort() = default;
    ~PtyPort();
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    bool open(const QString& path);
    void close();
    bool write(const QByteArray& bytes);
    // All bytes arriving within ms; *reads counts the read() calls that returned data.
    QByteArray readFor(int ms, int* reads = nullptr);
    // The next complete frame with a valid sum (notices included), or nullopt at the deadline.
    std::optional<QByteArray> nextFrame(int timeoutMs);
    // Sends an 'E' request and returns the next ACK/NACK frame, skipping notices.
    std::optional<QByteArray> request(const QByteArray& data, int timeoutMs = 1000);
    // true once the other side has gone (EIO/HUP).
    bool hungUp() const { return hungUp_; }
    int rejectedFrames() const { return cutter_.rejected(); }
    const QByteArray& rawBytes() const { return raw_; }

  private:
    bool readSome(int timeoutMs, QByteArray* out);
    void feed(const QByteArray& bytes);

    int fd_ = -1;
    bool hungUp_ = false;
    QByteArray raw_;
    FrameCutter cutter_;
    std::deque<QByteArray> frames_;
};

}  // namespace ifb::test
