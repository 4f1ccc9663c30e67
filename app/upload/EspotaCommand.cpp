/*
 * Builds the upload tool's command in the two forms the runner takes: an argument list for POSIX
 * and one quoted string for cmd.exe. Both forms make the tool path absolute first, so a bare name
 * is never searched for on PATH or in the current folder, and the Windows form also turns slashes
 * into backslashes. cmdExpandingPath and runsAsWindowsProgram inspect that same Windows form
 * before it runs.
 */
#include "EspotaCommand.h"

#include <QFileInfo>

#include "ChildProcess.h"

namespace ifb {

namespace {

// "C:\x", "C:/x", "\\server\share" and "//server/share" name a file without
// the current folder.
bool IsWindowsAbsolute(const QString& path) {
    const auto slash = [](QChar c) { return c == QLatin1Char('\\') || c == QLatin1Char('/'); };
    // A drive letter, a colon and a separator, as in "C:/x", make a path absolute; "C:x" has no
    // separator after the colon and falls through to the next test.
    if (path.size() >= 3 && path[0].isLetter() && path[1] == QLatin1Char(':') && slash(path[2])) return true;
    // Two leading separators mark a share path; a single leading separator does not count as
    // absolute here.
    return path.size() >= 2 && slash(path[0]) && slash(path[1]);
}

}  // namespace

QString DottedIpv4(quint32 address) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg((address >> 24) & 0xFFu)
        .arg((address >> 16) & 0xFFu)
        .arg((address >> 8) & 0xFFu)
        .arg(address & 0xFFu);
}

QString PosixToolPath(const QString& path) {
    if (path.isEmpty() || path.startsWith(QLatin1Char('/'))) return path;
    return QFileInfo(path).absoluteFilePath();
}

QString WindowsSeparators(const QString& path) {
    QString native = path;
    return native.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

QString WindowsToolPath(const QString& path) {
    if (path.isEmpty() || IsWindowsAbsolute(path)) return WindowsSeparators(path);
    return WindowsSeparators(QFileInfo(path).absoluteFilePath());
}

bool EspotaCommand::runsUnderPython() const {
#ifdef Q_OS_WIN
    return false;
#else
    return espotaPath.endsWith(QStringLiteral(".py"), Qt::CaseInsensitive);
#endif
}

QStringList EspotaCommand::words() const {
    QStringList w;
    if (runsUnderPython()) w << QStringLiteral("python3");
    w << PosixToolPath(espotaPath) << QStringLiteral("-i") << address << QStringLiteral("-p")
      << QString::number(port) << QStringLiteral("--auth=") + password << QStringLiteral("-f")
      << firmwarePath;
    return w;
}

QString EspotaCommand::windowsCommand() const {
    const QChar q = QLatin1Char('"');
    return q + WindowsToolPath(espotaPath) + q + QStringLiteral(" -i ") + address + QStringLiteral(" -p ") +
           QString::number(port) + QStringLiteral(" --auth=") + password + QStringLiteral(" -f ") + q +
           WindowsSeparators(firmwarePath) + q;
}

QString EspotaCommand::windowsCommandLine() const {
    return QLatin1Char('"') + windowsCommand() + QLatin1Char('"');
}

ToolCommand EspotaCommand::toolCommand() const {
    // A script run under python3 leaves executable empty, since the script itself need not have
    // execute permission.
    return ToolCommand{words(), windowsCommandLine(),
                       runsUnderPython() ? QString() : PosixToolPath(espotaPath)};
}

QString EspotaCommand::cmdExpandingPath() const {
    for (const QString& path : {WindowsToolPath(espotaPath), WindowsSeparators(firmwarePath)}) {
        if (path.contains(QLatin1Char('%'))) return path;
    }
    return QString();
}

bool EspotaCommand::runsAsWindowsProgram() const {
    // A bare "espota" becomes an absolute path that still lacks ".exe", so it is not counted as a
    // program of its own.
    return WindowsToolPath(espotaPath).endsWith(QLatin1String(".exe"), Qt::CaseInsensitive);
}

QString EspotaCommand::displayLine() const {
#ifdef Q_OS_WIN
    return windowsCommand();
#else
    return PosixShellLine(words());
#endif
}

}  // namespace ifb
