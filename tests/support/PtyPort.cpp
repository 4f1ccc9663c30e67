/*
 * Drives the test's end of a pty in raw, non-blocking mode. readSome waits in poll() and marks the
 * port hung up on end of file or a hard error, which stops every later read. nextFrame runs the
 * bytes it reads through cutter_ and queues the frames that come back. request writes an 'E' frame
 * and takes queued frames until an ACK or NACK arrives. Bytes gathered by readFor go only to raw_,
 * never through the cutter.
 */
#include "PtyPort.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <cerrno>

#include "TestFrames.h"

namespace ifb::test {

PtyPort::~PtyPort() {
    close();
}

bool PtyPort::open(const QString& path) {
    // O_NONBLOCK keeps read() from waiting once poll() has reported data; cfmakeraw below stops
    // the line discipline from echoing or translating bytes such as CR.
    fd_ = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) return false;
    termios tio{};
    tcgetattr(fd_, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd_, TCSANOW, &tio);
    return true;
}

void PtyPort::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool PtyPort::write(const QByteArray& bytes) {
    return fd_ >= 0 && ::write(fd_, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
}

bool PtyPort::readSome(int timeoutMs, QByteArray* out) {
    if (fd_ < 0 || hungUp_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[1024];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) {
        out->append(buffer, static_cast<qsizetype>(n));
        return true;
    }
    // n < 0 with EAGAIN or EINTR is only a missed read that may be retried; any other error, or 0
    // (end of file), means the other side is gone.
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) hungUp_ = true;
    return false;
}

QByteArray PtyPort::readFor(int ms, int* reads) {
    QByteArray all;
    QElapsedTimer clock;
    clock.start();
    int count = 0;
    while (clock.elapsed() < ms && !hungUp_) {
        QByteArray chunk;
        if (readSome(static_cast<int>(ms - clock.elapsed()), &chunk)) {
            ++count;
            all += chunk;
        } else if (hungUp_) {
            break;
        }
    }
    raw_ += all;
    if (reads) *reads = count;
    return all;
}

void PtyPort::feed(const QByteArray& bytes) {
    for (QByteArray& frame : cutter_.add(bytes)) frames_.push_back(std::move(frame));
}

std::optional<QByteArray> PtyPort::nextFrame(int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (frames_.empty()) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0 || hungUp_) return std::nullopt;
        QByteArray chunk;
        if (readSome(static_cast<int>(left), &chunk)) {
            raw_ += chunk;
            feed(chunk);
        }
    }
    QByteArray frame = frames_.front();
    frames_.pop_front();
    return frame;
}

std::optional<QByteArray> PtyPort::request(const QByteArray& data, int timeoutMs) {
    if (!write(frameOf(0x45, data))) return std::nullopt;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0) return std::nullopt;
        auto frame = nextFrame(static_cast<int>(left));
        if (!frame) return std::nullopt;
        // Byte 2 is CMD: a frame with '0' (ACK) or '1' (NACK) answers the request, and any other
        // frame is a notice and is dropped.
        if ((*frame)[2] == '0' || (*frame)[2] == '1') return frame;
    }
}

}  // namespace ifb::test
