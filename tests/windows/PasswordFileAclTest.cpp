/*
 * Checks on Windows that ReadPasswordFile accepts a password file only when its access list grants
 * no one beyond the owner, the local system and the administrators. Each case writes a two-line
 * file in a temporary directory and replaces its access list through SetAcl with exactly the
 * listed grants. AclNames then confirms that the file system kept the last grant, and only then is
 * the file read. SidOf turns each grant's well-known type, or this process's user, into the SID
 * bytes both helpers need.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

#include "QtPrinters.h"
#include "RecordsSettings.h"

// windows.h first: aclapi.h needs its types.
#include <aclapi.h>
#include <windows.h>

namespace ifb {
namespace {

// The null SID stands for the user running the test.
constexpr WELL_KNOWN_SID_TYPE kThisUser = WinNullSid;

struct Grant {
    WELL_KNOWN_SID_TYPE who;  // kThisUser: this process's user
    DWORD rights;
};

std::vector<BYTE> SidOf(WELL_KNOWN_SID_TYPE type) {
    std::vector<BYTE> sid;
    if (type == kThisUser) {
        HANDLE token = nullptr;
        EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
        DWORD size = 0;
        // The first call only reports the buffer size that TOKEN_USER needs; the second call fills
        // the buffer.
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<BYTE> buffer(size);
        EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), size, &size));
        CloseHandle(token);
        const PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        // The SID is copied out because it lives inside the token buffer, which goes away on
        // return.
        sid.assign(static_cast<BYTE*>(user), static_cast<BYTE*>(user) + GetLengthSid(user));
        return sid;
    }
    // Starts at the largest possible SID size and shrinks to what CreateWellKnownSid wrote.
    DWORD size = SECURITY_MAX_SID_SIZE;
    sid.resize(size);
    EXPECT_TRUE(CreateWellKnownSid(type, nullptr, sid.data(), &size));
    sid.resize(size);
    return sid;
}

// Replaces the file's access list by exactly these grants (nothing inherited).
void SetAcl(const QString& path, const std::vector<Grant>& grants) {
    std::vector<std::vector<BYTE>> sids;
    std::vector<EXPLICIT_ACCESSW> entries;
    // The SID bytes stay in sids until SetEntriesInAclW has read them, since each trustee holds
    // only a pointer to them.
    for (const Grant& g : grants) sids.push_back(SidOf(g.who));
    for (size_t i = 0; i < grants.size(); ++i) {
        EXPLICIT_ACCESSW e{};
        e.grfAccessPermissions = grants[i].rights;
        e.grfAccessMode = SET_ACCESS;
        e.grfInheritance = NO_INHERITANCE;
        e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        e.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
        e.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sids[i].data());
        entries.push_back(e);
    }
    PACL acl = nullptr;
    ASSERT_EQ(SetEntriesInAclW(static_cast<ULONG>(entries.size()), entries.data(), nullptr, &acl),
              static_cast<DWORD>(ERROR_SUCCESS));
    std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    // PROTECTED_DACL stops the parent folder's entries from being inherited, so the list holds
    // exactly these grants.
    const DWORD rc = SetNamedSecurityInfoW(native.data(), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                           nullptr, nullptr, acl, nullptr);
    // SetEntriesInAclW allocates the list with LocalAlloc, so it is released with LocalFree once
    // it has been applied.
    LocalFree(acl);
    ASSERT_EQ(rc, static_cast<DWORD>(ERROR_SUCCESS));
}

// Whether the file's access list still names this grantee.
bool AclNames(const QString& path, WELL_KNOWN_SID_TYPE who) {
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    std::vector<BYTE> sid = SidOf(who);
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(native.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &acl, nullptr, &sd) != ERROR_SUCCESS)
        return false;
    bool named = false;
    // Only access-allowed entries are compared. The loop stops at the first match, and an absent
    // list names no one.
    for (DWORD i = 0; acl && i < acl->AceCount && !named; ++i) {
        void* ace = nullptr;
        if (GetAce(acl, i, &ace) && static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE)
            named = EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, sid.data()) != FALSE;
    }
    // The list points into the descriptor, so freeing the descriptor releases both.
    LocalFree(sd);
    return named;
}

// Windows keeps no permission bits: the file's access list decides.
TEST(CentralPasswordFileAcl, OnlyAFileItsOwnerAloneMayReadIsUsed) {
    QTemporaryDir dir;
    const struct {
        const char* name;
        std::vector<Grant> grants;
        bool used;
    } cases[] = {
        {"owner only", {{kThisUser, GENERIC_ALL}}, true},
        {"owner, system and administrators",
         {{kThisUser, GENERIC_ALL},
          {WinLocalSystemSid, GENERIC_ALL},
          {WinBuiltinAdministratorsSid, GENERIC_ALL}},
         true},
        {"everyone may read", {{kThisUser, GENERIC_ALL}, {WinWorldSid, GENERIC_READ}}, false},
        {"users may read data", {{kThisUser, GENERIC_ALL}, {WinBuiltinUsersSid, FILE_READ_DATA}}, false},
        {"authenticated users have all",
         {{kThisUser, GENERIC_ALL}, {WinAuthenticatedUserSid, GENERIC_ALL}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QLatin1String(c.name));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("s3cret\r\nsecond line\n");
        f.close();
        SetAcl(path, c.grants);
        // Wine keeps only what Unix permission bits can say (the owner and
        // everyone) where the file system has no room for its access lists.
        if (!AclNames(path, c.grants.back().who)) {
            std::printf("%s: the file system did not keep the last entry; not checked\n", c.name);
            continue;
        }
        QString why;
        const std::optional<QString> password = ReadPasswordFile(path, why);
        EXPECT_EQ(password.has_value(), c.used) << why.toStdString();
        // Only the first line is taken as the password, without its CR LF, and a refused file
        // yields no value.
        EXPECT_EQ(password.value_or(QString()), c.used ? QStringLiteral("s3cret") : QString());
        if (!c.used) {
            EXPECT_EQ(why, QStringLiteral("readable by others"));
        }
    }
}

}  // namespace
}  // namespace ifb
