/*
 * Runs one copy of the program per BatchRun and collects what it did. The constructor wires the
 * child's output and exit signals; start() installs the program in a temporary folder, brings up
 * the simulator, writes a settings file and launches the program with expanded arguments and
 * environment. Output accumulates as it arrives and is searched for the trigger, which fires the
 * setup's action; onFinished records the exit code and duration. RunAll starts runs up to a
 * parallel limit and polls until all end or time runs out, and CheckSettingsFile reads back the
 * file the program left.
 */
#include "BatchRun.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <csignal>

#include "EventWait.h"
#include "IniImage.h"
#include "TickClock.h"

namespace ifb::test {
namespace {

// The keys the program writes to section "Option".
const QStringList kOptionKeys{
    QStringLiteral("ComPort"),        QStringLiteral("ComSpeed"),     QStringLiteral("Parity"),
    QStringLiteral("UseUSB"),         QStringLiteral("TCPPort"),      QStringLiteral("fTCPServer"),
    QStringLiteral("TCPServPort"),    QStringLiteral("TCPServAddr"),  QStringLiteral("fNoVerCheck"),
    QStringLiteral("SPISpeed"),       QStringLiteral("SPIMode"),      QStringLiteral("ProgMode"),
    QStringLiteral("UploadSpeed"),    QStringLiteral("App_ESPOta"),   QStringLiteral("ProgAddr1"),
    QStringLiteral("ProgAddr2"),      QStringLiteral("SpiffSOffset"), QStringLiteral("CONECT_WAIT_TIME"),
    QStringLiteral("Prog_WAIT_TIME"), QStringLiteral("fBoot"),        QStringLiteral("CHK_IFB_TIME"),
    QStringLiteral("OldDousaMode"),   QStringLiteral("SelectModel"),  QStringLiteral("binPath_Mode"),
    QStringLiteral("USBWait_Mode"),   QStringLiteral("USBchange"),
};

// The copy goes beside the build's programs, so that a hard link works: the
// program finds its folder through the path it was started by, which a
// symbolic link would not give it.
QString RunFolderTemplate() {
    // QTemporaryDir replaces the trailing XXXXXX with random characters, so parallel runs each get
    // a distinct folder.
    return QStringLiteral(IFB_BIN_DIR "/../tests/batch-run-XXXXXX");
}

bool InstallProgram(const QString& target) {
    const QString source = BinPath(QStringLiteral("ifb-updater"));
    QDir().mkpath(QFileInfo(target).path());
    // A hard link fails, for example, across file systems or when the target already exists; the
    // copy is the fallback.
    if (::link(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0)
        return true;
    return QFile::copy(source, target);
}

}  // namespace

// The simulator is only constructed here; it is started later by startProgram.
BatchRun::BatchRun(BatchRunSetup setup) : setup_(std::move(setup)), dir_(RunFolderTemplate()) {
    if (!setup_.noBoard) sim_ = std::make_unique<SimProcess>(setup_.simArgs);
    // Using process_ as the context ends these connections when process_ is destroyed. Either
    // channel becoming readable drains both.
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, &process_, [this] { onOutput(); });
    QObject::connect(&process_, &QProcess::readyReadStandardError, &process_, [this] { onOutput(); });
    QObject::connect(&process_, &QProcess::finished, &process_,
                     [this](int code, QProcess::ExitStatus status) { onFinished(code, status); });
}

// A still-running program is killed and waited for up to 5 s, so it does not outlive the run
// folder.
BatchRun::~BatchRun() {
    kill();
}

QString BatchRun::dir(const QString& relative) const {
    return relative.isEmpty() ? dir_.path() : dir_.filePath(relative);
}

QString BatchRun::expand(QString text) const {
    // Without a simulator "{link}" is left in the text as it is.
    if (sim_) text.replace(QStringLiteral("{link}"), sim_->linkPath());
    return text.replace(QStringLiteral("{dir}"), dir_.path());
}

bool BatchRun::start() {
    // A run that did not start counts as ended.
    finished_ = !startProgram();
    return !finished_;
}

bool BatchRun::startProgram() {
    if (!dir_.isValid()) {
        error_ = QStringLiteral("no run folder: ") + dir_.errorString();
        return false;
    }
    if (!InstallProgram(exePath())) {
        error_ = QStringLiteral("could not install the program");
        return false;
    }
    // A free port is picked only when the program is the server; the simulator then connects to
    // it. With no tcpServerMode the board is on a pty; with false the simulator listens on port 0,
    // letting the system choose, and tcpPort() reports the result.
    const quint16 serverPort = setup_.tcpServerMode.value_or(false) ? FreeTcpPort() : 0;
    if (sim_) {
        bool started = false;
        if (!setup_.tcpServerMode)
            started = sim_->start();
        else if (*setup_.tcpServerMode)
            started = sim_->startTcp(
                {QStringLiteral("--tcp-connect"), QStringLiteral("127.0.0.1:%1").arg(serverPort)});
        else
            started = sim_->startTcp({QStringLiteral("--tcp-listen"), QStringLiteral("0")});
        if (!started) {
            error_ = sim_->error();
            return false;
        }
    }
    QMap<QString, QString> settings{
        {QStringLiteral("ComSpeed"), QStringLiteral("4")},
        {QStringLiteral("App_ESPOta"), EspotaPath()},
        {QStringLiteral("CHK_IFB_TIME"), QStringLiteral("1000")},
        {QStringLiteral("CONECT_WAIT_TIME"), QStringLiteral("2000")},
        {QStringLiteral("Prog_WAIT_TIME"), QStringLiteral("8000")},
        {QStringLiteral("USBWait_Mode"), QStringLiteral("0")},
    };
    if (sim_) settings[QStringLiteral("ComPort")] = sim_->linkPath();
    // In TCP mode ComPort names a path that is never created, so the program cannot open a serial
    // port.
    if (sim_ && setup_.tcpServerMode) {
        settings[QStringLiteral("ComPort")] = dir(QStringLiteral("no-serial-port"));
        settings[QStringLiteral("UseUSB")] = QStringLiteral("2");
        if (*setup_.tcpServerMode) {
            settings[QStringLiteral("fTCPServer")] = QStringLiteral("1");
            settings[QStringLiteral("TCPPort")] = QString::number(serverPort);
        } else {
            settings[QStringLiteral("fTCPServer")] = QStringLiteral("0");
            settings[QStringLiteral("TCPServAddr")] = QStringLiteral("127.0.0.1");
            settings[QStringLiteral("TCPServPort")] = QString::number(sim_->tcpPort());
        }
    }
    // The setup's settings are applied last, so they override the defaults above.
    for (auto it = setup_.settings.begin(); it != setup_.settings.end(); ++it)
        settings[it.key()] = it.value();
    QDir().mkpath(programFolder());
    QFile file(settingsPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error_ = QStringLiteral("could not write the settings file");
        return false;
    }
    QByteArray text = "[Option]\n";
    // Keys are written in QMap's sorted order; only values are expanded, keys never are.
    for (auto it = settings.begin(); it != settings.end(); ++it)
        text += (it.key() + QLatin1Char('=') + expand(it.value()) + QLatin1Char('\n')).toUtf8();
    file.write(text);
    file.close();

    QStringList args;
    for (const QString& a : setup_.args) args.append(expand(a));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : setup_.unsetEnv) env.remove(name);
    for (auto it = setup_.env.begin(); it != setup_.env.end(); ++it) env.insert(it.key(), expand(it.value()));
    // A sanitizer report must not pass for outcome 1.
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":exitcode=86"));
    process_.setProcessEnvironment(env);
    process_.setWorkingDirectory(dir_.path());
    // Both elapsedMs and triggerMs count from this point, just before launch.
    clock_.start();
    if (setup_.shellRedirect.isEmpty()) {
        process_.start(exePath(), args);
    } else {
        // sh receives the program as $0 and its arguments as $@; exec replaces the shell with the
        // program, so processId() is the program's own and signal() reaches it rather than the
        // shell.
        const QStringList shellArgs =
            QStringList{QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$@\" ") + setup_.shellRedirect,
                        exePath()} +
            args;
        process_.start(QStringLiteral("/bin/sh"), shellArgs);
    }
    if (!process_.waitForStarted(5000)) {
        error_ = process_.errorString();
        return false;
    }
    if (!setup_.input.isEmpty()) process_.write(setup_.input);
    // Closing the write channel gives the program end of input once the configured bytes are read.
    process_.closeWriteChannel();
    return true;
}

void BatchRun::onOutput() {
    out_ += QString::fromUtf8(process_.readAllStandardOutput());
    err_ += QString::fromUtf8(process_.readAllStandardError());
    if (setup_.trigger.isEmpty() || !setup_.action) return;
    // The whole accumulated text is searched, so a trigger split across two chunks is still found.
    // Counts only grow: with one occurrence seen is 1 against triggersSeen_ 0 and the action
    // fires; later output without a new occurrence leaves seen at 1 and returns.
    const qsizetype seen = out_.count(setup_.trigger) + err_.count(setup_.trigger);
    if (seen == triggersSeen_ || (triggered_ && !setup_.triggerRepeats)) return;
    triggersSeen_ = seen;
    triggered_ = true;
    triggerMs_ = clock_.elapsed();
    // This snapshot of the simulator log length lets eventsSinceTrigger slice off what came
    // before.
    eventsAtTrigger_ = sim_ ? static_cast<int>(sim_->events().size()) : 0;
    setup_.action(*this);
}

// Requires a simulator: sim_ is dereferenced directly. The old simulator is kept in before_ so its
// events stay readable.
bool BatchRun::swapBoard(const QStringList& simArgs) {
    const QString link = sim_->linkPath();
    sim_->stop();
    before_.push_back(std::move(sim_));
    sim_ = std::make_unique<SimProcess>(simArgs);
    sim_->useLink(link);
    if (sim_->start()) return true;
    error_ = sim_->error();
    return false;
}

void BatchRun::onFinished(int code, QProcess::ExitStatus status) {
    // Output still buffered is drained, possibly firing the trigger, before the run counts as
    // finished.
    onOutput();
    elapsedMs_ = clock_.elapsed();
    // A crash or kill reports -1 instead of QProcess's code.
    exitCode_ = status == QProcess::NormalExit ? code : -1;
    finished_ = true;
}

void BatchRun::kill() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(5000);
}

void BatchRun::signal(int signo) {
    ::kill(static_cast<pid_t>(process_.processId()), signo);
}

int BatchRun::finalMode() const {
    int mode = -1;
    if (!sim_) return mode;
    // Events are replayed in order and the last start or mode_change wins: start with mode 1 then
    // a change to 3 gives 3; none gives -1.
    for (const QJsonObject& e : sim_->events()) {
        const QString event = e.value(QStringLiteral("event")).toString();
        if (event == QLatin1String("start")) mode = e.value(QStringLiteral("mode")).toInt(-1);
        if (event == QLatin1String("mode_change")) mode = e.value(QStringLiteral("to")).toInt(-1);
    }
    return mode;
}

QList<QJsonObject> BatchRun::eventsSinceTrigger() const {
    // Empty when the trigger never fired, because eventsAtTrigger_ stays -1.
    if (!sim_ || eventsAtTrigger_ < 0) return {};
    return sim_->events().mid(eventsAtTrigger_);
}

bool BatchRun::firmwareFileLeft() const {
    return QFileInfo::exists(programFolder() + QStringLiteral("/UOf.bin"));
}

bool RunAll(const std::vector<BatchRun*>& runs, int parallel, quint32 limitMs) {
    size_t next = 0;
    bool allStarted = true;
    auto running = [&] {
        int n = 0;
        // Only runs already started (index below next) that have not finished count as running.
        for (size_t i = 0; i < next; ++i) n += runs[i]->finished() ? 0 : 1;
        return n;
    };
    auto startMore = [&] {
        // Called from the wait predicate too, so a run that ends frees a slot: with parallel 2 and
        // three runs, the third starts on the first poll after one of the first two ends.
        while (next < runs.size() && running() < parallel) {
            BatchRun* run = runs[next++];
            // A failed start is already finished, so it never holds a slot; kill does nothing when
            // the process is not running.
            if (!run->start()) {
                allStarted = false;
                run->kill();
            }
        }
    };
    TickTimeout timeout;
    timeout.start();
    startMore();
    WaitUntil(
        [&] {
            startMore();
            return next == runs.size() && running() == 0;
        },
        timeout, limitMs);
    // Any run still going after limitMs is killed here.
    for (BatchRun* run : runs) run->kill();
    ProcessPendingEvents();
    return allStarted;
}

SettingsCheck CheckSettingsFile(const QString& path) {
    IniImage ini;
    ini.load(path);
    SettingsCheck check;
    for (const QString& key : kOptionKeys) {
        // A key counts as missing when the file has no entry for it in section Option.
        if (!ini.value(QStringLiteral("Option"), key)) check.missingOptionKeys.append(key);
    }
    check.comPort = ini.readString(QStringLiteral("Option"), QStringLiteral("ComPort"));
    check.comSpeed = ini.readString(QStringLiteral("Option"), QStringLiteral("ComSpeed"));
    check.oldDousaMode = ini.readString(QStringLiteral("Option"), QStringLiteral("OldDousaMode"));
    check.comDebugPort = ini.readString(QStringLiteral("ComDebug"), QStringLiteral("Port"));
    // Both conditions are needed: the section must exist and its Port must be non-empty.
    check.linkSection = ini.hasSection(QStringLiteral("ComDebug")) && !check.comDebugPort.isEmpty();
    return check;
}

}  // namespace ifb::test
