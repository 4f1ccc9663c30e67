/*
 * Checks how the program derives its places from the executable's path. These are a Vardelintool
 * folder beside the executable, a settings file named after it with .ini, and a firmware folder
 * chosen by binPath mode. It then checks how ResolvePlaces picks between that portable layout and
 * the user's XDG folders. UserFolders points the XDG variables at a temporary home for one test,
 * InstallLayout builds a fake installed tree, and the read-only case reruns the test binary inside
 * a user and mount namespace. Tests of the installed layout are skipped on Windows.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "AppPaths.h"
#include "QtPrinters.h"
#include "Settings.h"
#include "TestFiles.h"

using namespace ifb;
using namespace ifb::test;

// ---------------------------------------------------------------- paths

TEST(AppPaths, SettingsFileAndProgramFolderBesideTheExecutable) {
    struct Case {
        const char* exe;
        const char* folder;
        const char* settings;
        const char* base;
    } cases[] = {
        {"/opt/ifb/ifb-updater", "/opt/ifb/Vardelintool", "/opt/ifb/Vardelintool/ifb-updater.ini",
         "ifb-updater"},
        {"/opt/ifb/tool.exe", "/opt/ifb/Vardelintool", "/opt/ifb/Vardelintool/tool.ini", "tool"},
        {"/a.b/my.tool.exe", "/a.b/Vardelintool", "/a.b/Vardelintool/my.tool.ini", "my.tool"},
        {"/a.b/updater", "/a.b/Vardelintool", "/a.b/Vardelintool/updater.ini", "updater"},
        {"/x/.hidden", "/x/Vardelintool", "/x/Vardelintool/.hidden.ini", ".hidden"},
    };
    // SCOPED_TRACE tags each failure with the case's executable. The cases show that only the last
    // suffix is dropped ("my.tool.exe" gives "my.tool") and that a leading dot is kept
    // (".hidden").
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exe);
        EXPECT_EQ(ProgramFolder(QString::fromUtf8(c.exe)), QString::fromUtf8(c.folder));
        EXPECT_EQ(SettingsPathFor(QString::fromUtf8(c.exe)), QString::fromUtf8(c.settings));
        EXPECT_EQ(ExeBaseName(QString::fromUtf8(c.exe)), QString::fromUtf8(c.base));
    }
}

TEST(AppPaths, FirmwareFileByBinPathMode) {
    const QString exe = QStringLiteral("/opt/ifb/tool.exe");
    const QString data = QStringLiteral("/home/op/.local/share");
    // Mode 1 puts UOf.bin in the program folder. Mode 0, and here also 7, put it under the data
    // folder's korima/<base name>, and a trailing slash on the data folder does not double the
    // separator.
    EXPECT_EQ(FirmwareFileIn(FirmwareFolderFor(exe, 1, data)),
              QStringLiteral("/opt/ifb/Vardelintool/UOf.bin"));
    EXPECT_EQ(FirmwareFileIn(FirmwareFolderFor(exe, 0, data)),
              QStringLiteral("/home/op/.local/share/korima/tool/UOf.bin"));
    EXPECT_EQ(FirmwareFileIn(FirmwareFolderFor(exe, 7, data + QLatin1Char('/'))),
              QStringLiteral("/home/op/.local/share/korima/tool/UOf.bin"));
    // Without a per-user folder there is no place for the file, rather than "/korima/...".
    EXPECT_EQ(FirmwareFileIn(FirmwareFolderFor(exe, 0, QString())), QString());
    // The process's own executable: the folder sits beside it.
    EXPECT_EQ(FirmwareFolder(1), ProgramFolder());
}

#ifdef Q_OS_WIN
// Paths as Windows gives them: drive letters, backslashes, shares, and the
// roaming AppData folder for the firmware file of binPath_Mode 0.
TEST(AppPaths, WindowsPathsAndTheRoamingAppDataFolder) {
    const struct {
        const char* exe;
        const char* settings;
        const char* firmware0;  // under %APPDATA%
    } cases[] = {
        {"C:\\Program Files\\IFB\\ifb-updater.exe", "C:/Program Files/IFB/Vardelintool/ifb-updater.ini",
         "/korima/ifb-updater"},
        {"D:\\Tools\\IFB Updater.EXE", "D:/Tools/Vardelintool/IFB Updater.ini", "/korima/IFB Updater"},
        {"\\\\server\\share\\ifb.exe", "//server/share/Vardelintool/ifb.ini", "/korima/ifb"},
        {"C:/mixed\\sep/tool.exe", "C:/mixed/sep/Vardelintool/tool.ini", "/korima/tool"},
    };
    // UserDataFolder has to be %APPDATA% with forward slashes, absolute and ending in
    // AppData/Roaming.
    const QString appData = UserDataFolder();
    ASSERT_FALSE(appData.isEmpty());
    EXPECT_EQ(appData, QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA")));
    EXPECT_FALSE(appData.contains(QLatin1Char('\\'))) << appData.toStdString();
    EXPECT_TRUE(QDir::isAbsolutePath(appData)) << appData.toStdString();
    EXPECT_TRUE(appData.endsWith(QStringLiteral("/AppData/Roaming"), Qt::CaseInsensitive))
        << appData.toStdString();
    // The cases cover backslashes, an upper-case .EXE, a UNC share and mixed separators; the mode
    // 1 firmware file sits in the settings file's folder.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exe);
        const QString exe = QString::fromUtf8(c.exe);
        EXPECT_EQ(SettingsPathFor(exe), QString::fromUtf8(c.settings));
        EXPECT_EQ(FirmwareFolderFor(exe, 0, appData), appData + QString::fromUtf8(c.firmware0));
        EXPECT_EQ(
            FirmwareFileIn(FirmwareFolderFor(exe, 1, appData)),
            QString::fromUtf8(c.settings).section(QLatin1Char('/'), 0, -2) + QStringLiteral("/UOf.bin"));
    }
    // This program as Windows starts it.
    const QString self = QCoreApplication::applicationFilePath();
    EXPECT_TRUE(self.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive)) << self.toStdString();
    EXPECT_EQ(FirmwareFolder(0), appData + QStringLiteral("/korima/") + QFileInfo(self).completeBaseName());
    EXPECT_EQ(SettingsPathFor(self), QFileInfo(self).absolutePath() + QStringLiteral("/Vardelintool/") +
                                         QFileInfo(self).completeBaseName() + QStringLiteral(".ini"));
}
#endif

TEST(AppPaths, FirstStartCreatesTheProgramFolderWithParents) {
    QTemporaryDir dir;
    const QString exe = dir.filePath(QStringLiteral("deep/er/ifb-updater"));
    bool ok = false;
    // MakeSettingsPath creates deep/er/Vardelintool, parents included, and reports success through
    // ok.
    const QString path = MakeSettingsPath(exe, &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("deep/er/Vardelintool"))).isDir());
    EXPECT_FALSE(QFile::exists(path));  // only the folder; the file comes at exit

    // The preset values 99 and 0 get overwritten, which shows that ReadSettings filled in defaults
    // for a missing file and still returned true.
    Option o;
    o.ComSpeed = 99;
    ProgramSettings p;
    p.USBchange = 0;
    EXPECT_TRUE(ReadSettings(path, o, p));
    EXPECT_EQ(o.ComSpeed, 4);
    EXPECT_EQ(p.USBchange, 1);
    EXPECT_EQ(o.ComPort, QStringLiteral("COM1"));
    EXPECT_EQ(o.TCPServAddr, QStringLiteral("192.168.0.10"));
}

// The user's folders for one test: XDG_CONFIG_HOME and XDG_DATA_HOME point
// into a fresh folder (the config one not created yet), and are put back after.
struct UserFolders {
    // home must stay the first member: config and data are built from it in declaration order, and
    // the old values are read before the constructor body changes them.
    QTemporaryDir home;
    QString config = home.filePath(QStringLiteral("missing/config"));
    QString data = home.filePath(QStringLiteral("data"));
    QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    QByteArray oldData = qgetenv("XDG_DATA_HOME");
    UserFolders() {
        qputenv("XDG_CONFIG_HOME", config.toUtf8());
        qputenv("XDG_DATA_HOME", data.toUtf8());
    }
    ~UserFolders() {
        restore("XDG_CONFIG_HOME", oldConfig);
        restore("XDG_DATA_HOME", oldData);
    }
    UserFolders(const UserFolders&) = delete;
    UserFolders& operator=(const UserFolders&) = delete;
    // A variable that was empty before is unset rather than set to empty.
    static void restore(const char* name, const QByteArray& value) {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
};

// An installed layout: <root>/usr/bin/ifb-updater with its uploader in
// <root>/usr/libexec/ifb-updater. Returns the executable's path.
QString InstallLayout(const QTemporaryDir& root) {
    // The tests rely on this tree, with espota in libexec, to make BundledToolFor find the tool
    // and ResolvePlaces use the user's folders.
    const QString tool = root.filePath(QStringLiteral("usr/libexec/ifb-updater/espota"));
    QDir().mkpath(QFileInfo(tool).path());
    QDir().mkpath(root.filePath(QStringLiteral("usr/bin")));
    writeFile(tool, "#!/bin/sh\n");
    return root.filePath(QStringLiteral("usr/bin/ifb-updater"));
}

TEST(AppPlaces, PortableCopyKeepsEverythingInItsProgramFolder) {
    UserFolders user;
    QTemporaryDir dir;
    const QString exe = dir.filePath(QStringLiteral("ifb-updater"));
    const ProgramPlaces places = ResolvePlaces(exe);
    EXPECT_FALSE(places.userFolders);
    EXPECT_EQ(places.settingsPath(), SettingsPathFor(exe));
    // A portable copy still puts mode 0 firmware in the user's data folder; only mode 1 stays
    // beside the executable.
    EXPECT_EQ(FirmwareFolderFor(places, exe, 1, user.data), ProgramFolder(exe));
    EXPECT_EQ(FirmwareFolderFor(places, exe, 0, user.data),
              user.data + QStringLiteral("/korima/ifb-updater"));
    EXPECT_TRUE(places.programFolderError.isEmpty());
    EXPECT_TRUE(BundledToolFor(exe).isEmpty());
    // Resolving a portable copy does not create the user's config folder.
    EXPECT_FALSE(QFileInfo::exists(user.config));
}

TEST(AppPlaces, InstalledProgramUsesTheUsersFoldersAndCreatesAMissingConfigFolder) {
#ifdef _WIN32
    GTEST_SKIP() << "the installed layout (bin/ beside libexec/) and the XDG folders are the Linux package's";
#else
    UserFolders user;
    QTemporaryDir root;
    const QString exe = InstallLayout(root);
    EXPECT_EQ(BundledToolFor(exe), root.filePath(QStringLiteral("usr/libexec/ifb-updater/espota")));
    const ProgramPlaces places = ResolvePlaces(exe);
    EXPECT_TRUE(places.userFolders);
    EXPECT_EQ(places.settingsPath(), user.config + QStringLiteral("/Vardelintool/ifb-updater.ini"));
    // MakeSettingsPath agrees with ResolvePlaces, and the missing config folder has been created,
    // parents included.
    EXPECT_EQ(MakeSettingsPath(exe), places.settingsPath());
    EXPECT_TRUE(QFileInfo(user.config + QStringLiteral("/Vardelintool")).isDir());
    EXPECT_TRUE(places.settingsFolderError.isEmpty()) << places.settingsFolderError.toStdString();
    EXPECT_EQ(FirmwareFolderFor(places, exe, 1, user.data), user.data + QStringLiteral("/Vardelintool"));
    EXPECT_EQ(FirmwareFolderFor(places, exe, 0, user.data),
              user.data + QStringLiteral("/korima/ifb-updater"));
    // Nothing beside the executable, not even the program folder.
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("usr/bin/Vardelintool"))));
#endif
}

TEST(AppPlaces, SettingsLeftInTheProgramFolderAreAdoptedOnceAndNeverOverwritten) {
#ifdef _WIN32
    GTEST_SKIP() << "the installed layout (bin/ beside libexec/) and the XDG folders are the Linux package's";
#else
    UserFolders user;
    QTemporaryDir root;
    const QString exe = InstallLayout(root);
    const QString left = SettingsPathFor(exe);
    QDir().mkpath(QFileInfo(left).path());
    writeFile(left, "[Option]\nComSpeed=1\n");
    // The leftover file is read-only, yet the adopted copy has to be writable.
    QFile::setPermissions(left, QFileDevice::ReadOwner | QFileDevice::ReadGroup);

    const ProgramPlaces first = ResolvePlaces(exe);
    // The first resolve copies the leftover file into the user's config folder and reports where
    // it came from.
    EXPECT_EQ(first.adoptedFrom, left);
    EXPECT_EQ(FileBytes(first.settingsPath()), QByteArray("[Option]\nComSpeed=1\n"));
    EXPECT_TRUE(QFileInfo(first.settingsPath()).isWritable());
    EXPECT_TRUE(SettingsFileWritable(first.settingsPath()));

    writeFile(first.settingsPath(), "[Option]\nComSpeed=3\n");
    // A second resolve finds the user's file and adopts nothing, keeping the edit made to it and
    // leaving the leftover unchanged.
    const ProgramPlaces second = ResolvePlaces(exe);
    EXPECT_TRUE(second.adoptedFrom.isEmpty());
    EXPECT_EQ(FileBytes(second.settingsPath()), QByteArray("[Option]\nComSpeed=3\n"));
    EXPECT_EQ(FileBytes(left), QByteArray("[Option]\nComSpeed=1\n"));
#endif
}

TEST(AppPlaces, ConfigFolderThatCannotBeMadeIsReportedWithTheFolderThatRefused) {
#ifdef _WIN32
    GTEST_SKIP() << "the installed layout (bin/ beside libexec/) and the XDG folders are the Linux package's";
#else
    UserFolders user;
    QTemporaryDir root;
    const QString exe = InstallLayout(root);
    // A file where the config folder should be: no one, root included, can make folders in it.
    const QString blocker = user.home.filePath(QStringLiteral("missing"));
    writeFile(blocker, "not a folder");
    const ProgramPlaces places = ResolvePlaces(exe);
    EXPECT_TRUE(places.userFolders);
    // The error names the blocking file, not the config folder below it, and the file is left as
    // it was.
    EXPECT_EQ(places.settingsFolderError, blocker + QStringLiteral(": not a folder"));
    EXPECT_EQ(FileBytes(blocker), QByteArray("not a folder"));
#endif
}

// A portable copy on a read-only file system whose folders still show every
// write bit: only a real write finds out. The test runs itself again in a user
// and mount namespace where the program's folder is mounted read-only.
TEST(AppPlaces, ProgramFolderOnAReadOnlyFileSystemGivesWayToTheUsersFolders) {
    const QString inner = qEnvironmentVariable("IFB_TEST_RO_PROGRAM_DIR");
    // The outer run sets up the folder, reruns just this test inside the namespace, and judges the
    // result by its output.
    if (inner.isEmpty()) {
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty()) GTEST_SKIP() << "no unshare";
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("stick"));
        // A settings file already sits in the copy's folder, so the test can check that it is
        // adopted after the fallback.
        QDir().mkpath(program + QStringLiteral("/Vardelintool"));
        writeFile(program + QStringLiteral("/Vardelintool/ifb-updater.ini"), "[Option]\nComSpeed=2\n");
        // 0x7777 sets every read, write and execute flag, so the folder looks writable to
        // everyone.
        QFile::setPermissions(program, QFile::Permissions(0x7777));
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("IFB_TEST_RO_PROGRAM_DIR"), program);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        run.setProcessEnvironment(env);
        // unshare -r maps the user to root and -m gives a private mount table. In the sh script,
        // $0 is the program folder, $1 this test binary and $2 the filter. The folder is bound
        // onto itself and remounted read-only, then exec runs only this test with
        // IFB_TEST_RO_PROGRAM_DIR set, which takes the inner branch.
        run.setProcessChannelMode(QProcess::MergedChannels);
        // 77: the namespace or the read-only mount is not available here.
        run.start(unshare,
                  {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
                   QStringLiteral("mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" \"$0\" "
                                  "|| exit 77; exec \"$1\" --gtest_filter=\"$2\""),
                   program, QCoreApplication::applicationFilePath(),
                   QStringLiteral("AppPlaces.ProgramFolderOnAReadOnlyFileSystemGivesWayToTheUsersFolders")});
        ASSERT_TRUE(run.waitForFinished(30000));
        const QString output = QString::fromLocal8Bit(run.readAll());
        // Skip when the mount failed (77) or unshare itself refused, since its messages begin with
        // "unshare:".
        if (run.exitCode() == 77 || (run.exitCode() != 0 && output.startsWith(QStringLiteral("unshare:"))))
            GTEST_SKIP() << "no read-only mount: " << output.toStdString();
        EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
        // An exit code of 0 alone would also come from a filter that matches no test, so the inner
        // run has to report one passed test.
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
        return;
    }
    const QString exe = inner + QStringLiteral("/ifb-updater");
    // The inner run: inside the namespace the folder still shows write permission, so only an
    // attempted write can reveal the read-only mount.
    ASSERT_TRUE(QFileInfo(inner).isWritable() || QFileInfo(inner).permissions() & QFileDevice::WriteOther);
    const ProgramPlaces places = ResolvePlaces(exe);
    EXPECT_TRUE(places.userFolders);
    EXPECT_TRUE(places.programFolderError.startsWith(inner + QStringLiteral("/Vardelintool: ")))
        << places.programFolderError.toStdString();
    // "ead-only" matches the message whether it says Read-only or read-only.
    EXPECT_TRUE(places.programFolderError.contains(QStringLiteral("ead-only")))
        << places.programFolderError.toStdString();
    EXPECT_EQ(places.settingsPath(),
              qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Vardelintool/ifb-updater.ini"));
    // The settings of the copy are not lost: they are the start of the user's file.
    EXPECT_EQ(places.adoptedFrom, SettingsPathFor(exe));
    EXPECT_EQ(FileBytes(places.settingsPath()), QByteArray("[Option]\nComSpeed=2\n"));
    // With the user's folders chosen, mode 1 firmware goes to XDG_DATA_HOME/Vardelintool, even
    // though the data argument here is empty.
    EXPECT_EQ(FirmwareFolderFor(places, exe, 1, QString()),
              qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Vardelintool"));
}
