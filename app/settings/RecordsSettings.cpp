/*
 * Reads section "Records" of the settings file into a RecordsSettings, with defaults where values
 * are missing or unusable, and reads the central database's password from its own file.
 * ReadPasswordFile refuses that file unless only its owner can reach it. It checks the POSIX
 * permission bits, or on Windows the access list, where the system and the administrators are also
 * allowed. Only after that check passes does it open the file and take the first line.
 */
#include "RecordsSettings.h"

#include <QFile>
#include <QFileInfo>

#include "IniImage.h"

#ifdef Q_OS_WIN
#include <aclapi.h>
#include <windows.h>

#include <QDir>
#endif

namespace ifb {
namespace {
const QString kRecords = QStringLiteral("Records");

#ifdef Q_OS_WIN
// Whether the file's access list lets anyone but its owner, the system and
// the administrators read it; a list that cannot be read counts as open.
bool OthersMayRead(const QString& path) {
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(native.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                              nullptr, &sd) != ERROR_SUCCESS)
        return true;
    // No list at all grants everyone everything.
    bool open = dacl == nullptr;
    // The loop stops at the first entry that opens the file. Testing open first also keeps a null
    // list from being dereferenced.
    for (DWORD i = 0; !open && i < dacl->AceCount; ++i) {
        void* raw = nullptr;
        if (!GetAce(dacl, i, &raw)) {
            open = true;
            break;
        }
        const auto* header = static_cast<const ACE_HEADER*>(raw);
        // Only allow entries that apply to the file itself are checked; deny entries and
        // inherit-only entries are skipped.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) continue;
        const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
        if (!(ace->Mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL))) continue;
        // The entry's SID begins at SidStart inside the entry itself.
        const PSID sid = const_cast<DWORD*>(&ace->SidStart);
        if ((owner && EqualSid(sid, owner)) || IsWellKnownSid(sid, WinLocalSystemSid) ||
            IsWellKnownSid(sid, WinBuiltinAdministratorsSid))
            continue;
        open = true;
    }
    // Frees the descriptor that owner and dacl point into, so neither may be used after this line.
    LocalFree(sd);
    return open;
}
#endif

// The password file's first line is the password; no longer line is read.
constexpr qint64 kPasswordLineMaxBytes = 4096;

}  // namespace

RecordsSettings ReadRecordsSettings(const QString& settingsPath) {
    IniImage ini;
    ini.load(settingsPath);
    RecordsSettings s;
    // Zero or negative values become 1; for example, LogKeepDays=0 keeps logs for one day.
    s.LogKeepDays = qMax(1, ini.readInteger(kRecords, QStringLiteral("LogKeepDays"), s.LogKeepDays));
    s.CentralHost = ini.readString(kRecords, QStringLiteral("CentralHost"));
    const int port = ini.readInteger(kRecords, QStringLiteral("CentralPort"), s.CentralPort);
    // A port outside 1..65535, such as 0 or 70000, keeps the default 5432.
    if (port > 0 && port < 65536) s.CentralPort = port;
    s.CentralDatabase = ini.readString(kRecords, QStringLiteral("CentralDatabase"));
    s.CentralUser = ini.readString(kRecords, QStringLiteral("CentralUser"));
    s.CentralPasswordFile = ini.readString(kRecords, QStringLiteral("CentralPasswordFile"));
    return s;
}

std::optional<QString> ReadPasswordFile(const QString& path, QString& why) {
    // An empty path means no password file is configured, which gives an empty password rather
    // than a failure.
    if (path.isEmpty()) return QString();
    const QFileInfo info(path);
    if (!info.isFile()) {
        why = QStringLiteral("no file");
        return std::nullopt;
    }
#ifndef Q_OS_WIN
    // Any group or other bit, execute included, refuses the file: mode 0640 fails and 0600 passes.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther |
                                      QFile::WriteOther | QFile::ExeGroup | QFile::ExeOther;
    if (info.permissions() & others) {
        why = QStringLiteral("readable by others");
        return std::nullopt;
    }
#else
    if (OthersMayRead(path)) {
        why = QStringLiteral("readable by others");
        return std::nullopt;
    }
#endif
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        why = file.errorString();
        return std::nullopt;
    }
    // A first line longer than the limit is cut rather than read whole.
    const QByteArray first = file.readLine(kPasswordLineMaxBytes);
    // Both line-end characters are removed, so a file holding "pw" with a Windows line ending
    // gives "pw".
    return QString::fromUtf8(first).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
}

}  // namespace ifb
