/*
 * Runs the build's programs for tests. SimProcess starts ifb-sim with a JSON-lines log in its own
 * temporary folder and waits until a readiness check passes. Later it answers questions by reading
 * that log again from the start, and it sends signals to freeze, resume or swap the simulated
 * board. The free functions find programs and ports, write shell-script upload tools, and run a
 * tool to its end.
 */
#include "SimProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTcpServer>
#include <QThread>
#include <QUdpSocket>
#include <csignal>

namespace ifb::test {

QString BinPath(const QString& program) {
    return QStringLiteral(IFB_BIN_DIR "/") + program;
}

QString EspotaPath() {
    const QString chosen = qEnvironmentVariable("IFB_TEST_ESPOTA");
    return chosen.isEmpty() ? BinPath(QStringLiteral("espota")) : QFileInfo(chosen).absoluteFilePath();
}

QString WriteEspotaScript(const QString& folder, const QString& body) {
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/espota");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // The script sets TOOL to the real upload tool before body runs, so body can call "$TOOL" with
    // arguments of its own.
    f.write(QStringLiteral("#!/bin/sh\nTOOL=\"%1\"\n%2\n").arg(EspotaPath(), body).toUtf8());
    f.close();
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    return path;
}

namespace {

// The updater always uploads to port 3232, so simulators running side by side
// (parallel tests) each get a loopback address of their own.
QString UniqueLoopbackAddress() {
    static int count = 0;
    const qint64 pid = QCoreApplication::applicationPid();
    ++count;
    return QStringLiteral("127.%1.%2.%3").arg((pid >> 8) % 250 + 1).arg(pid % 250 + 1).arg(count % 250 + 1);
}

}  // namespace

quint16 FreeTcpPort() {
    QTcpServer probe;
    // Port 0 lets the system pick a port; the probe closes on return, so the port is only known to
    // have been free.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

quint16 FreeUdpPort() {
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    return socket.localPort();
}

ToolRun RunTool(const QString& program, const QStringList& arguments, int timeoutMs) {
    QProcess process;
    process.start(BinPath(program), arguments);
    ToolRun run;
    // A program that did not start leaves the defaults: exitCode -1 and crashed false.
    if (!process.waitForStarted(5000)) return run;
    if (!process.waitForFinished(timeoutMs)) {
        // A killed process counts as crashed below.
        process.kill();
        process.waitForFinished(3000);
    }
    run.crashed = process.exitStatus() != QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

SimProcess::SimProcess(QStringList extraArgs) : args_(std::move(extraArgs)) {
    // A caller's own --ota-host wins; otherwise each simulator gets a distinct loopback address.
    if (!args_.contains(QStringLiteral("--ota-host")))
        args_ << QStringLiteral("--ota-host") << UniqueLoopbackAddress();
}

SimProcess::~SimProcess() {
    stop();
}

bool SimProcess::start() {
    // Ready once the symlink exists and the simulator has printed a line; that line is left
    // unread.
    return launch({QStringLiteral("--pty"), QStringLiteral("--link"), linkPath()},
                  [this] { return QFileInfo::exists(linkPath()) && process_.canReadLine(); });
}

bool SimProcess::startTcp(const QStringList& transportArgs) {
    return launch(transportArgs, [this] { return readWhere(); });
}

bool SimProcess::startAsGiven(const QStringList& arguments) {
    return launch(
        arguments, [this] { return readWhere(); }, true);
}

bool SimProcess::readWhere() {
    if (!process_.canReadLine()) return false;
    where_ = QString::fromLocal8Bit(process_.readLine()).trimmed();
    return true;
}

bool SimProcess::launch(QStringList args, const std::function<bool()>& up, bool asGiven) {
    args << QStringLiteral("--log") << dir_.filePath(QStringLiteral("sim.log"));
    if (!asGiven) args += args_;
    // Only stdout is read for readiness; stderr goes straight to the test's own stderr.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(BinPath(QStringLiteral("ifb-sim")), args);
    if (!process_.waitForStarted(5000)) {
        error_ = process_.errorString();
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 5000) {
        if (up()) return true;
        // A simulator that has exited fails at once instead of after the full 5 s.
        if (process_.state() != QProcess::Running) break;
        process_.waitForReadyRead(50);
    }
    // The error carries whatever stdout the simulator printed that has not yet been consumed.
    error_ = QStringLiteral("ifb-sim did not come up: ") + QString::fromLocal8Bit(process_.readAll());
    return false;
}

void SimProcess::stop() {
    if (process_.state() == QProcess::NotRunning) return;
    // A frozen process is resumed first, so it can act on SIGTERM and exit within the wait.
    thaw();
    process_.terminate();
    if (!process_.waitForFinished(3000)) {
        process_.kill();
        process_.waitForFinished(3000);
    }
}

void SimProcess::freeze() {
    ::kill(static_cast<pid_t>(process_.processId()), SIGSTOP);
}

void SimProcess::kill() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(3000);
}

void SimProcess::thaw() {
    ::kill(static_cast<pid_t>(process_.processId()), SIGCONT);
}

bool SimProcess::swapBoard() {
    ::kill(static_cast<pid_t>(process_.processId()), SIGUSR1);
    QElapsedTimer waited;
    waited.start();
    while (!logged(QStringLiteral("swap")) && waited.elapsed() < 3000) QThread::msleep(10);
    return logged(QStringLiteral("swap"));
}

QList<QJsonObject> SimProcess::events() const {
    QList<QJsonObject> out;
    QFile file(dir_.filePath(QStringLiteral("sim.log")));
    if (!file.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // Each call rereads the whole file. A line that is not a JSON object, such as one still
        // being written, becomes an empty object.
        if (!line.trimmed().isEmpty()) out.append(QJsonDocument::fromJson(line).object());
    }
    return out;
}

QList<QJsonObject> SimProcess::events(const QString& name) const {
    QList<QJsonObject> out;
    for (const QJsonObject& e : events()) {
        if (e.value(QStringLiteral("event")).toString() == name) out.append(e);
    }
    return out;
}

std::optional<QJsonObject> SimProcess::waitForEvent(
    const QString& name, int timeoutMs, const std::function<bool(const QJsonObject&)>& match) const {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        for (const QJsonObject& event : events(name))
            if (!match || match(event)) return event;
        if (clock.elapsed() >= timeoutMs) return std::nullopt;
        QThread::msleep(20);  // the log is another process's file: look again shortly
    }
}

QStringList SimProcess::requests() const {
    QStringList out;
    for (const QJsonObject& e : events()) {
        if (e.value(QStringLiteral("event")).toString() == QLatin1String("rx"))
            out.append(e.value(QStringLiteral("cmd")).toString());
    }
    return out;
}

QStringList SimProcess::requestFrames() const {
    QStringList out;
    for (const QJsonObject& e : events()) {
        if (e.value(QStringLiteral("event")).toString() == QLatin1String("rx"))
            out.append(e.value(QStringLiteral("hex")).toString());
    }
    return out;
}

int SimProcess::lastMode() const {
    int mode = -1;
    for (const QJsonObject& e : events()) {
        if (e.value(QStringLiteral("event")).toString() == QLatin1String("mode_change"))
            mode = e.value(QStringLiteral("to")).toInt(-1);
    }
    return mode;
}

bool SimProcess::logged(const QString& event) const {
    for (const QJsonObject& e : events()) {
        if (e.value(QStringLiteral("event")).toString() == event) return true;
    }
    return false;
}

}  // namespace ifb::test
