/*
 * Tests the settings layer: the code tables that map stored numbers to baud rates, parities and
 * dialog items, the strict integer parser, and how the `Option` section and the `ComDebug` section
 * are read, written and merged into an existing file. `SettingsFixture` gives each test a settings
 * path in a fresh temporary folder. It also gives a `RecordingMessageBoxes` whose `shown` list
 * collects every requested box. `writeAtExit` runs the two writers in exit order, `Option` first
 * and then `ComDebug`. The failure tests expect a single box for the whole sequence, even when
 * both writers fail. The `IniImage` case and the time-out case cover one-line values,
 * case-insensitive names and range limits.
 */
#include <gtest/gtest.h>
#include <signal.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "AppPaths.h"
#include "IniImage.h"
#include "QtPrinters.h"
#include "RecordingMessageBoxes.h"
#include "Settings.h"
#include "TestFiles.h"

using namespace ifb;
using namespace ifb::test;

namespace {

// Turns written file bytes into text so expected contents can use plain "\n" on every platform; on
// Windows the file is in the system code page with CRLF ends, elsewhere it is UTF-8.
QString text(const QByteArray& bytes) {
#ifdef _WIN32
    // A Windows settings file: the system's code page and "\r\n" line ends.
    return QString::fromLocal8Bit(bytes).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
#else
    return QString::fromUtf8(bytes);
#endif
}

// The one box the failure tests expect per exit sequence, with an error icon, an OK button and no
// owner window. Both writers failing must still yield only this single request.
const MessageBoxRequest kWriteFailedBox{
    QStringLiteral("iniファイルの生成・更新に失敗しました。\n\nアクセス権限を確認してください。"),
    QStringLiteral("例外エラー"), MsgIcon::Error, MsgButtons::Ok, MsgOwner::None};

// A settings file in a fresh program folder, and the exit sequence's two writers.
struct SettingsFixture : ::testing::Test {
    // Removed with its contents when the fixture is destroyed, so no settings file carries over
    // between tests.
    QTemporaryDir dir;
    QString path;
    // Tests inspect `boxes.shown`: it stays empty on success and on bad input, and holds exactly
    // one request after failed writes.
    test::RecordingMessageBoxes boxes;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The settings path comes from a program folder inside the temporary directory; that
        // folder is what the creation-failure test deletes.
        path = MakeSettingsPath(dir.filePath(QStringLiteral("ifb-updater")));
    }
    // The transport passed to the link writer follows `o.UseUSB`, so which `ComDebug` keys get
    // written depends on the `Option` values just saved.
    void writeAtExit(const Option& o, const ProgramSettings& p, quint16 mode, const SerialLine& line,
                     const LinkSettings& link) {
        WriteSettings(path, o, p, mode);
        WriteLinkSettings(path, TransportKindOf(o.UseUSB), line, link);
    }
};

}  // namespace

// ---------------------------------------------------------------- code tables

TEST(SettingsCodes, SpeedCodesRatesAndDialogItems) {
    // Each row is a code as stored in the file, the rate it means and the dialog item it selects.
    // Codes 0 and 1 are swapped relative to items (0 is 19200 and item 1). Out-of-range codes such
    // as 7 or -1 fall back to 19200 and item 1.
    struct Case {
        int code;
        BaudRate rate;
        int item;
    } cases[] = {{0, BaudRate::br19200, 1}, {1, BaudRate::br9600, 0},   {2, BaudRate::br38400, 2},
                 {3, BaudRate::br57600, 3}, {4, BaudRate::br115200, 4}, {7, BaudRate::br19200, 1},
                 {-1, BaudRate::br19200, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(BaudRateFromSpeedCode(c.code), c.rate);
        EXPECT_EQ(SpeedItemFromCode(c.code), c.item);
    }
    // Choosing "9600bps" stores 1, "19.2kbps" stores 0.
    EXPECT_EQ(SpeedCodeFromItem(0), 1);
    EXPECT_EQ(SpeedCodeFromItem(1), 0);
    // Items 2 to 4 store the same number as their code.
    for (int item = 2; item <= 4; ++item) EXPECT_EQ(SpeedCodeFromItem(item), item);
    // Codes 0 to 4 survive a trip through the rate and back, so writing a rate read from the file
    // keeps its code.
    for (int code = 0; code <= 4; ++code) EXPECT_EQ(SpeedCodeFromBaudRate(BaudRateFromSpeedCode(code)), code);

    EXPECT_EQ(ParityFromCode(0), Parity::prNone);
    EXPECT_EQ(ParityFromCode(1), Parity::prOdd);
    EXPECT_EQ(ParityFromCode(2), Parity::prEven);
    // An unknown parity code such as 9 reads as even and selects item 2, so anything past 1 counts
    // as even.
    EXPECT_EQ(ParityFromCode(9), Parity::prEven);
    EXPECT_EQ(ParityItemFromCode(9), 2);
    EXPECT_EQ(ParityCodeFromItem(1), 1);
}

TEST(SettingsCodes, PortNamesInTheFile) {
    // A bare number in the file becomes a COM name, with surrounding spaces trimmed. An empty
    // setting gives COM1, and any other text, such as a device path, is kept as it is.
    EXPECT_EQ(PortNameFromSetting(QStringLiteral("12")), QStringLiteral("COM12"));
    EXPECT_EQ(PortNameFromSetting(QStringLiteral(" 3 ")), QStringLiteral("COM3"));
    EXPECT_EQ(PortNameFromSetting(QString()), QStringLiteral("COM1"));
    EXPECT_EQ(PortNameFromSetting(QStringLiteral("/tmp/x/ttyIFB")), QStringLiteral("/tmp/x/ttyIFB"));
    EXPECT_EQ(PortNameFromSetting(QStringLiteral("ttyUSB0")), QStringLiteral("ttyUSB0"));

    // Only "COM" followed by digits is shortened back to its number. "COMX" and "COM" alone are
    // stored unchanged, and "COM7a" yields no number.
    EXPECT_EQ(PortSettingFromName(QStringLiteral("COM12")), QStringLiteral("12"));
    EXPECT_EQ(PortSettingFromName(QStringLiteral("ttyUSB0")), QStringLiteral("ttyUSB0"));
    EXPECT_EQ(PortSettingFromName(QStringLiteral("COMX")), QStringLiteral("COMX"));
    EXPECT_EQ(PortSettingFromName(QStringLiteral("COM")), QStringLiteral("COM"));
    EXPECT_EQ(ComPortNumber(QStringLiteral("COM7")), 7);
    EXPECT_EQ(ComPortNumber(QStringLiteral("COM7a")), std::nullopt);
}

TEST(IniInteger, OnlyWholeDecimalIntegersCount) {
    struct Case {
        const char* text;
        std::optional<int> value;
    } cases[] = {{"42", 42},
                 {" 42 ", 42},
                 {"+7", 7},
                 {"-3", -3},
                 {"2147483647", 2147483647},
                 {"-2147483648", std::numeric_limits<int>::min()},
                 {"2147483648", std::nullopt},
                 {"99999999999999999999", std::nullopt},
                 {"", std::nullopt},
                 {"-", std::nullopt},
                 {"abc", std::nullopt},
                 {"12abc", std::nullopt},
                 {"1 2", std::nullopt},
                 {"0x10", std::nullopt},
                 {"1e3", std::nullopt},
                 {"１２", std::nullopt}};  // full-width digits
    // Surrounding spaces and a leading sign are accepted, and the full int range parses. Overflow,
    // an empty or sign-only text, embedded spaces, hex, exponents and full-width digits all give
    // no value, so callers fall back to defaults.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseIniInteger(QString::fromUtf8(c.text)), c.value);
    }
}

// ---------------------------------------------------------------- round trips

TEST_F(SettingsFixture, FirstExitWritesOptionInOrderThenComDebug) {
    Option o;
    ProgramSettings p;
    // No file exists yet, so this loads the defaults that the expected text below shows, e.g.
    // ComSpeed=4 and TCPPort=3335.
    ReadSettings(path, o, p);
    o.ComPort = QStringLiteral("COM3");
    o.fNoVerCheck = 0;
    o.ProgMode = 1;
    o.App_ESPOta = QStringLiteral("/opt/esp/espota.py");
    // Set only to show this key is not part of the written layout: it is absent from the file, and
    // reading back gives an empty string.
    o.App_ESPTool = QStringLiteral("never written");
    SerialLine line;
    line.port = QStringLiteral("COM3");
    // Default ComSpeed 4 maps to 115200, which appears as BaudRate=115200 in the ComDebug section.
    line.baudRate = BaudRateFromSpeedCode(o.ComSpeed);
    LinkSettings link;
    writeAtExit(o, p, 0x0D, line, link);

    EXPECT_TRUE(boxes.shown.empty());
    // A first write lays out every Option key in fixed order, then a blank line, then ComDebug.
    // ComPort "COM3" is stored as 3 in both ComPort and Port.
    EXPECT_EQ(
        text(FileBytes(path)),
        QStringLiteral("[Option]\nComPort=3\nComSpeed=4\nParity=0\nUseUSB=0\nTCPPort=3335\nfTCPServer=1\n"
                       "TCPServPort=10777\nTCPServAddr=192.168.0.10\nfNoVerCheck=0\nSPISpeed=1\nSPIMode=1\n"
                       "ProgMode=1\nUploadSpeed=5\nApp_ESPOta=/opt/esp/espota.py\nProgAddr1=65536\n"
                       "ProgAddr2=32768\nSpiffSOffset=0\nCONECT_WAIT_TIME=15000\nProg_WAIT_TIME=60000\n"
                       "fBoot=0\nCHK_IFB_TIME=10000\nOldDousaMode=5\nSelectModel=1\nbinPath_Mode=1\n"
                       "USBWait_Mode=1\nUSBchange=1\n"
                       "\n[ComDebug]\nPort=3\nBaudRate=115200\nParityBits=0\nByteSize=8\nStopBits=0\n"
                       "FlowCont=0\nIDNo=0\nfDispCont1=1\nMAX_REC_NO=200\n"));

    Option back;
    ProgramSettings pBack;
    ReadSettings(path, back, pBack);
    EXPECT_EQ(back.ComPort, QStringLiteral("COM3"));
    EXPECT_EQ(back.fNoVerCheck, 0);
    EXPECT_EQ(back.ProgMode, 1);
    EXPECT_EQ(back.App_ESPOta, o.App_ESPOta);
    EXPECT_EQ(back.App_ESPTool, QString());
}

TEST_F(SettingsFixture, EveryValueRoundTrips) {
    Option o;
    o.ComPort = QStringLiteral("COM12");
    o.ComSpeed = 1;
    o.Parity = 2;
    o.UseUSB = 0;
    o.TCPPort = 4000;
    // Stored and read back as a plain signed int, so a negative value must survive the text form.
    o.fTCPServer = static_cast<int>(0xC0A8000Au);  // an address as one 32-bit number: negative
    o.TCPServPort = 1234;
    // A decimal address text is kept verbatim rather than reformatted as dotted notation.
    o.TCPServAddr = QStringLiteral("3232235530");
    o.fNoVerCheck = 0;
    o.SPISpeed = 0;
    o.SPIMode = 3;
    o.ProgMode = 1;
    o.UploadSpeed = 2;
    // Non-ASCII letters and a space in a path must be encoded and decoded without loss.
    o.App_ESPOta = QStringLiteral("/home/ユーザー/esp ota/espota.py");
    o.ProgAddr1 = 1;
    o.ProgAddr2 = 2;
    o.SpiffSOffset = -5;
    o.CONECT_WAIT_TIME = 100;
    o.Prog_WAIT_TIME = 200;
    o.fBoot = 1;
    o.SelectModel = 0;
    // In field order these are CHK_IFB_TIME 1500, binPath_Mode 0, USBWait_Mode 2 and USBchange 3,
    // as the checks below expect.
    ProgramSettings p{1500, 0, 2, 3};
    ASSERT_TRUE(WriteSettings(path, o, p, 0));

    Option back;
    ProgramSettings pBack;
    ASSERT_TRUE(ReadSettings(path, back, pBack));
    EXPECT_EQ(back.ComPort, o.ComPort);
    EXPECT_EQ(back.ComSpeed, o.ComSpeed);
    EXPECT_EQ(back.Parity, o.Parity);
    EXPECT_EQ(back.TCPPort, o.TCPPort);
    EXPECT_EQ(back.fTCPServer, o.fTCPServer);
    EXPECT_EQ(back.TCPServPort, o.TCPServPort);
    EXPECT_EQ(back.TCPServAddr, o.TCPServAddr);
    EXPECT_EQ(back.fNoVerCheck, o.fNoVerCheck);
    EXPECT_EQ(back.SPISpeed, o.SPISpeed);
    EXPECT_EQ(back.SPIMode, o.SPIMode);
    EXPECT_EQ(back.ProgMode, o.ProgMode);
    EXPECT_EQ(back.UploadSpeed, o.UploadSpeed);
    EXPECT_EQ(back.App_ESPOta, o.App_ESPOta);
    EXPECT_EQ(back.ProgAddr1, o.ProgAddr1);
    EXPECT_EQ(back.ProgAddr2, o.ProgAddr2);
    EXPECT_EQ(back.SpiffSOffset, o.SpiffSOffset);
    EXPECT_EQ(back.CONECT_WAIT_TIME, o.CONECT_WAIT_TIME);
    EXPECT_EQ(back.Prog_WAIT_TIME, o.Prog_WAIT_TIME);
    EXPECT_EQ(back.fBoot, o.fBoot);
    EXPECT_EQ(back.SelectModel, o.SelectModel);
    EXPECT_EQ(pBack.CHK_IFB_TIME, 1500);
    EXPECT_EQ(pBack.binPath_Mode, 0);
    EXPECT_EQ(pBack.USBWait_Mode, 2);
    EXPECT_EQ(pBack.USBchange, 3);
#ifdef _WIN32
    EXPECT_TRUE(FileBytes(path).contains(QStringLiteral("ユーザー").toLocal8Bit()));  // the code page on disk
#else
    EXPECT_TRUE(FileBytes(path).contains(QStringLiteral("ユーザー").toUtf8()));  // UTF-8 on disk
#endif
}

// A port that is not a COM name is written verbatim to ComPort and to Port, and both readers hand
// it back unchanged.
TEST_F(SettingsFixture, PortNameTextRoundTripsInBothSections) {
    Option o;
    o.ComPort = QStringLiteral("/tmp/x/ttyIFB");
    SerialLine line;
    line.port = o.ComPort;
    writeAtExit(o, ProgramSettings{}, 0, line, LinkSettings{});
    const QString written = text(FileBytes(path));
    EXPECT_TRUE(written.contains(QStringLiteral("ComPort=/tmp/x/ttyIFB\n")));
    EXPECT_TRUE(written.contains(QStringLiteral("Port=/tmp/x/ttyIFB\n")));

    Option back;
    ProgramSettings p;
    ReadSettings(path, back, p);
    EXPECT_EQ(back.ComPort, QStringLiteral("/tmp/x/ttyIFB"));
    SerialLine lineBack;
    LinkSettings link;
    // The serial transport is chosen so the reader takes the Port key into `lineBack`.
    ReadLinkSettings(path, TransportKind::Serial, lineBack, link);
    EXPECT_EQ(lineBack.port, QStringLiteral("/tmp/x/ttyIFB"));
}

// A hand-edited file with a comment line, foreign sections, a lower-case section name, a
// lower-case key and a key with spaces round its "=". All of these must come through repeated runs
// intact.
TEST_F(SettingsFixture, UntouchedKeysAndForeignSectionsSurviveRuns) {
    writeFile(path,
              "; written by hand\n"
              "[Other]\nkeep=me\n\n"
              "[option]\n"
              "App_ESPTool=C:\\tools\\esptool.exe\n"
              "comspeed=2\n"
              "Extra = spaced value \n"
              "fProgFile2=1\n"
              "\n"
              "[Tail]\nx=1\n");
    // Three read-and-write cycles check that appended keys are found again on the next run instead
    // of being added twice; only one ComPort line may exist.
    for (int run = 0; run < 3; ++run) {
        Option o;
        ProgramSettings p;
        ReadSettings(path, o, p);
        EXPECT_EQ(o.App_ESPTool, QStringLiteral("C:\\tools\\esptool.exe"));
        // The file spells this key "comspeed", so the reader matches key names without regard to
        // case.
        EXPECT_EQ(o.ComSpeed, 2);
        EXPECT_EQ(o.fProgFile2, 1);
        writeAtExit(o, p, 0, SerialLine{}, LinkSettings{});
    }
    const QString t = text(FileBytes(path));
    // Existing lines keep their place and spelling, new keys follow the last
    // key of the section, before its blank line; ComDebug comes last.
    EXPECT_TRUE(
        t.startsWith(QStringLiteral("; written by hand\n[Other]\nkeep=me\n\n[option]\n"
                                    "App_ESPTool=C:\\tools\\esptool.exe\ncomspeed=2\n"
                                    "Extra = spaced value \nfProgFile2=1\nComPort=1\nParity=0\n")))
        << t.toStdString();
    // The Option keys end before the section's blank line. ComDebug did not exist, so it is
    // appended after the last section, separated by a blank line.
    EXPECT_TRUE(t.contains(QStringLiteral("USBchange=1\n\n[Tail]\nx=1\n\n[ComDebug]\nPort=1\n")))
        << t.toStdString();
    EXPECT_EQ(t.count(QStringLiteral("ComPort=")), 1);
}

TEST_F(SettingsFixture, ComDebugValuesAndFallbacks) {
    struct Case {
        const char* body;
        const char* port;
        BaudRate rate;
        Parity parity;
        DataBits bits;
        StopBits stop;
        FlowControl flow;
    } cases[] = {
        {"", "COM1", BaudRate::br19200, Parity::prNone, DataBits::dbEight, StopBits::sbOneStopBit,
         FlowControl::fcNone},
        {"Port=300\nBaudRate=12345\nParityBits=2\nByteSize=7\nStopBits=2\nFlowCont=1\n", "COM44",
         BaudRate::br9600, Parity::prEven, DataBits::dbSeven, StopBits::sbTwoStopBits,
         FlowControl::fcHardware},
        {"Port=-1\nBaudRate=256000\nParityBits=5\nByteSize=9\nStopBits=3\nFlowCont=2\n", "COM255",
         BaudRate::br256000, Parity::prNone, DataBits::dbEight, StopBits::sbOneStopBit,
         FlowControl::fcSoftware},
        {"Port=ttyUSB0\nBaudRate=fast\nParityBits=-1\nByteSize=x\nStopBits=1\nFlowCont=3\n", "ttyUSB0",
         BaudRate::br19200, Parity::prNone, DataBits::dbEight, StopBits::sbOne5StopBits, FlowControl::fcNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Each body is followed by the same link keys. IDNo=257 is expected to read as 1, just as
        // Port=300 reads as COM44 and Port=-1 as COM255.
        writeFile(path, QByteArray("[ComDebug]\n") + c.body + "IDNo=257\nfDispCont1=0\nMAX_REC_NO=50\n");
        SerialLine line;
        // Preset to hardware so the empty-body case shows that the reader sets flow control to
        // none, rather than leaving what the caller had.
        line.flowControl = FlowControl::fcHardware;
        LinkSettings link;
        ReadLinkSettings(path, TransportKind::Serial, line, link);
        EXPECT_EQ(line.port, QString::fromUtf8(c.port));
        EXPECT_EQ(line.baudRate, c.rate);
        EXPECT_EQ(line.parity, c.parity);
        EXPECT_EQ(line.dataBits, c.bits);
        EXPECT_EQ(line.stopBits, c.stop);
        EXPECT_EQ(line.flowControl, c.flow);
        EXPECT_EQ(link.idNo, 1);
        EXPECT_EQ(link.fDispCont1, 0);
        EXPECT_EQ(link.maxRecNo, 50);
    }
}

// A BaudRate the code does not know, 12345, is read as 9600. The rate chosen in Option then
// replaces it before the exit write.
TEST_F(SettingsFixture, RateChosenInOptionReplacesABadBaudRate) {
    writeFile(path, "[ComDebug]\nPort=300\nBaudRate=12345\nIDNo=9\n");
    SerialLine line;
    LinkSettings link;
    ReadLinkSettings(path, TransportKind::Serial, line, link);
    ASSERT_EQ(line.baudRate, BaudRate::br9600);
    // The link then applies ComPort / ComSpeed / Parity, and writes them at exit.
    line.port = ComPortName(5);
    // Speed code 3 is 57600, so BaudRate is rewritten in place. The keys the file lacked follow
    // IDNo in the writer's order.
    line.baudRate = BaudRateFromSpeedCode(3);
    line.parity = ParityFromCode(1);
    ASSERT_TRUE(WriteLinkSettings(path, TransportKind::Serial, line, link));
    EXPECT_EQ(
        text(FileBytes(path)),
        QStringLiteral("[ComDebug]\nPort=5\nBaudRate=57600\nIDNo=9\nParityBits=1\nByteSize=8\nStopBits=0\n"
                       "FlowCont=0\nfDispCont1=1\nMAX_REC_NO=200\n"));
}

// With the TCP transport, Port and BaudRate are neither read into the line nor written. The port
// text is unchanged, the rate keeps its default, and the file keeps Port=7 and BaudRate=12345;
// only the link keys are read and updated.
TEST_F(SettingsFixture, SerialKeysOnlyForTheSerialTransport) {
    writeFile(path, "[ComDebug]\nPort=7\nBaudRate=12345\nIDNo=3\n");
    SerialLine line;
    line.port = QStringLiteral("untouched");
    LinkSettings link;
    ReadLinkSettings(path, TransportKind::Tcp, line, link);
    EXPECT_EQ(line.port, QStringLiteral("untouched"));
    EXPECT_EQ(line.baudRate, BaudRate::br19200);
    EXPECT_EQ(link.idNo, 3);

    link.idNo = 4;
    ASSERT_TRUE(WriteLinkSettings(path, TransportKind::Tcp, line, link));
    EXPECT_EQ(text(FileBytes(path)),
              QStringLiteral("[ComDebug]\nPort=7\nBaudRate=12345\nIDNo=4\nfDispCont1=1\nMAX_REC_NO=200\n"));
}

// ---------------------------------------------------------------- failures

TEST_F(SettingsFixture, ReadOnlyFileShowsOneBoxAndStaysAsItWas) {
    // Read-only permissions make both writers fail. Only one box may appear in total, and the
    // bytes on disk must not change.
    const QByteArray before = "[Option]\nComPort=4\nfNoVerCheck=1\n[ComDebug]\nIDNo=1\n";
    writeFile(path, before);
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    ASSERT_FALSE(SettingsFileWritable(path));

    Option o;
    o.fNoVerCheck = 0;
    LinkSettings link;
    link.idNo = 9;
    EXPECT_FALSE(WriteSettings(path, o, ProgramSettings{}, 0));
    EXPECT_FALSE(WriteLinkSettings(path, TransportKind::Serial, SerialLine{}, link));

    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0], kWriteFailedBox);
    EXPECT_EQ(FileBytes(path), before);
}

TEST_F(SettingsFixture, FileThatCannotBeCreatedShowsTheBox) {
    // With the program folder gone, the file cannot be created, and the two failing writers again
    // produce one box between them.
    ASSERT_TRUE(QDir(QFileInfo(path).path()).removeRecursively());
    EXPECT_FALSE(WriteSettings(path, Option{}, ProgramSettings{}, 0));
    EXPECT_FALSE(WriteLinkSettings(path, TransportKind::Serial, SerialLine{}, LinkSettings{}));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0], kWriteFailedBox);
}

#ifndef _WIN32
namespace {

// Lowers this process's file-size limit, so a write beyond it fails with
// EFBIG the way a full disk fails, and restores it afterwards.
struct FileSizeLimit {
    // The limits in force before lowering, restored by the destructor.
    rlimit old{};
    void (*oldHandler)(int) = nullptr;
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old);
        // SIGXFSZ would otherwise end the process when a write passes the limit. With it ignored,
        // the write just fails with EFBIG and the writer sees an error.
        oldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = old;
        lowered.rlim_cur = bytes;
        // Only the soft limit is lowered and the hard limit is kept, so the destructor may raise
        // it again without privileges.
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        // The limit is restored before the handler, so no write between the two steps can raise
        // SIGXFSZ with the default action back.
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldHandler);
    }
};

}  // namespace

#endif

// A writer that fails part way must leave the old file byte for byte, and must remove its
// temporary file from the folder.
TEST_F(SettingsFixture, WriteThatFailsBeforeTheRenameKeepsTheOldFile) {
#ifdef _WIN32
    GTEST_SKIP() << "a full disk is simulated with a POSIX file-size limit";
#else
    Option o;
    o.App_ESPOta = QStringLiteral("/opt/espota.py");
    ASSERT_TRUE(WriteSettings(path, o, ProgramSettings{}, 0));
    const QByteArray before = FileBytes(path);

    // Both writers make the file longer than it is now, so both hit the limit:
    // the first with a large write, the second with a small one that stays in
    // the write buffer until the end.
    o.App_ESPOta = QString(64 * 1024, QLatin1Char('a'));
    {
        // The limit equals the current file size, so any write that makes the file longer fails.
        FileSizeLimit limit(static_cast<rlim_t>(before.size()));
        EXPECT_FALSE(WriteSettings(path, o, ProgramSettings{}, 0));
        // This second failure, like the first, must not add another box: one is expected for both.
        EXPECT_FALSE(WriteLinkSettings(path, TransportKind::Serial, SerialLine{}, LinkSettings{}));
    }
    EXPECT_EQ(FileBytes(path), before);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0], kWriteFailedBox);
    // No temporary file left beside it.
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files), QStringList{QFileInfo(path).fileName()});
#endif
}

// A folder at the settings path exists but cannot be read as a file. The reader reports failure
// but still loads defaults (ComSpeed 4 over the preset 1), and the writer refuses to replace the
// folder.
TEST_F(SettingsFixture, UnreadableFileGivesDefaultsAndIsNotOverwritten) {
    // A folder where the file should be: it exists, but reading it fails.
    ASSERT_TRUE(QDir().mkpath(path));
    Option o;
    o.ComSpeed = 1;
    ProgramSettings p;
    EXPECT_FALSE(ReadSettings(path, o, p));
    EXPECT_EQ(o.ComSpeed, 4);
    EXPECT_FALSE(WriteSettings(path, o, p, 0));
    EXPECT_TRUE(QFileInfo(path).isDir());
}

// ---------------------------------------------------------------- bad input files

TEST_F(SettingsFixture, BadFilesLoadWithDefaults) {
    // 200 KiB of digits overflows int, so ComSpeed falls back to its default like any other
    // non-integer.
    const QByteArray longValue(200 * 1024, '7');
    struct Case {
        const char* name;
        // The cases cover junk lines, keys outside any section or in a foreign section,
        // non-integers, an oversized value, an empty file, and a file with embedded NUL bytes,
        // which keeps all 22 bytes of the literal.
        QByteArray bytes;
    } cases[] = {
        {"junk lines", "garbage\n=novalue\n[\n[]\n\x01\x02\xff\xfe\n[Option\nComSpeed\n"},
        {"keys before any section", "ComSpeed=2\nCHK_IFB_TIME=5\n[Other]\nComSpeed=3\n"},
        {"non-integers", "[Option]\nComSpeed=fast\nParity=1.5\nTCPPort=0x10\nCHK_IFB_TIME=\nfBoot=1e3\n"},
        {"very long values", "[Option]\nComSpeed=" + longValue + "\nTCPServAddr=192.168.0.10\n"},
        {"empty", ""},
        {"binary", QByteArray::fromRawData("\0\0\0[Option]\0ComSpeed=2", 22)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, c.bytes);
        Option o;
        // Preset to values other than the defaults, so each check proves the reader assigned the
        // default and did not just keep the caller's value.
        o.ComSpeed = 0;
        o.TCPPort = 0;
        ProgramSettings p;
        p.CHK_IFB_TIME = 0;
        ReadSettings(path, o, p);
        EXPECT_EQ(o.ComSpeed, 4);
        EXPECT_EQ(o.Parity, 0);
        EXPECT_EQ(o.TCPPort, 3335);
        EXPECT_EQ(o.fBoot, 0);
        EXPECT_EQ(p.CHK_IFB_TIME, 10000);
        EXPECT_EQ(o.TCPServAddr, QStringLiteral("192.168.0.10"));
        // and the writers still produce a readable file
        ASSERT_TRUE(WriteSettings(path, o, p, 0));
        Option back;
        ReadSettings(path, back, p);
        EXPECT_EQ(back.ComSpeed, 4);
    }
    // Bad input is not an error: no box for any case.
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(SettingsFixture, DuplicatesCrlfAndBomAreHandled) {
    // First section and first key win for reading and for writing.
    writeFile(path,
              "\xEF\xBB\xBF[Option]\r\nComSpeed=2\r\nComSpeed=3\r\n\r\n[OPTION]\r\nParity=1\r\n"
              "[ComDebug]\r\nIDNo=5\r\n");
    Option o;
    ProgramSettings p;
    // Only the first ComSpeed of the first [Option] counts. Parity=1 in the later [OPTION] section
    // is ignored, so Parity stays 0.
    ReadSettings(path, o, p);
    EXPECT_EQ(o.ComSpeed, 2);
    EXPECT_EQ(o.Parity, 0);
    SerialLine line;
    LinkSettings link;
    ReadLinkSettings(path, TransportKind::Tcp, line, link);
    EXPECT_EQ(link.idNo, 5);

    o.ComSpeed = 1;
    ASSERT_TRUE(WriteSettings(path, o, p, 0));
    const QByteArray after = FileBytes(path);
    // The writer replaces the first ComSpeed in place, keeps the duplicate and the BOM, and
    // appends new keys with the file's CRLF ends before its blank line.
    EXPECT_TRUE(after.startsWith("\xEF\xBB\xBF[Option]\r\nComSpeed=1\r\nComSpeed=3\r\nComPort=1\r\n"));
    EXPECT_TRUE(after.contains("USBchange=1\r\n\r\n[OPTION]\r\nParity=1\r\n[ComDebug]\r\nIDNo=5\r\n"));
    EXPECT_FALSE(after.contains("\n\n")) << "every line ends in CRLF";
    EXPECT_EQ(after.count("\xEF\xBB\xBF"), 1);
}

TEST(IniImage, ValuesAreOneLineAndNamesIgnoreCase) {
    IniImage ini;
    ini.parse("[Sec]\nKey = a=b \n");
    // Names match without case, the value is trimmed, and an "=" inside the value is kept.
    EXPECT_EQ(ini.readString(QStringLiteral("sec"), QStringLiteral("KEY")), QStringLiteral("a=b"));
    EXPECT_FALSE(ini.value(QStringLiteral("Sec"), QStringLiteral("Other")).has_value());
    EXPECT_TRUE(ini.hasSection(QStringLiteral("SEC")));

    // A line break in a value must not smuggle in keys of its own.
    ini.writeString(QStringLiteral("Sec"), QStringLiteral("Path"), QStringLiteral("/a\nUseUSB=2\r\nb"));
    // Each line-break character becomes a space, so "\n" gives one space and "\r\n" two, and the
    // value stays on a single line.
    EXPECT_EQ(text(ini.toBytes()), QStringLiteral("[Sec]\nKey = a=b \nPath=/a UseUSB=2  b\n"));

    // Writing the value a key already holds leaves its line as it was.
    ini.writeString(QStringLiteral("SEC"), QStringLiteral("key"), QStringLiteral("a=b"));
    EXPECT_TRUE(text(ini.toBytes()).startsWith(QStringLiteral("[Sec]\nKey = a=b \n")));
}

// ---------------------------------------------------------------- time-outs

TEST_F(SettingsFixture, TimeoutsAreUsedWithinTheirRangeAndTheFileKeepsWhatStillWorks) {
    struct Case {
        const char* written;  // CHK_IFB_TIME, CONECT_WAIT_TIME and Prog_WAIT_TIME all get it
        quint32 chkMs, connectMs, progMs;
        const char* writtenBack;  // the same for the three keys, except where noted
        bool notice;
    } cases[] = {
        {"-1", 100, 100, 100, "100", true},
        {"-2147483648", 100, 100, 100, "100", true},
        {"0", 100, 100, 100, "100", true},
        {"5", 100, 100, 100, "100", true},
        {"2000", 2000, 2000, 2000, "2000", false},
        {"2147483647", 120000, 600000, 3600000, "2147483647", true},
        {"99999999999", 10000, 15000, 60000, nullptr, false},  // no integer: the defaults
        {"", 10000, 15000, 60000, nullptr, false},
        {"soon", 10000, 15000, 60000, nullptr, false},
    };
    // Each case writes one value to all three time-out keys. Values below the range are used as
    // 100 ms and rewritten as 100. Values above it are capped at each key's maximum (120000,
    // 600000 and 3600000 ms) but kept in the file. Non-integers give the defaults 10000, 15000 and
    // 60000, with no notice.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        const QByteArray v(c.written);
        writeFile(path,
                  "[Option]\nCHK_IFB_TIME=" + v + "\nCONECT_WAIT_TIME=" + v + "\nProg_WAIT_TIME=" + v + "\n");
        Option o;
        ProgramSettings p;
        ReadSettings(path, o, p);
        EXPECT_EQ(p.checkBoardMs(), c.chkMs);
        EXPECT_EQ(o.connectWaitMs(), c.connectMs);
        EXPECT_EQ(o.progWaitMs(), c.progMs);

        // A value out of range gives one notice per key, three in all, with CHK_IFB_TIME first. A
        // notice names the written value and the time that will be used.
        const QStringList notices = TimeoutNotices(o, p);
        if (c.notice) {
            ASSERT_EQ(notices.size(), 3);
            EXPECT_EQ(notices[0], QStringLiteral("設定 CHK_IFB_TIME=%1 は範囲外です。%2ms で動作します。")
                                      .arg(QString::fromLatin1(c.written))
                                      .arg(c.chkMs));
        } else {
            EXPECT_TRUE(notices.isEmpty()) << notices.join('\n').toStdString();
        }

        ASSERT_TRUE(WriteSettings(path, o, p, 0));
        const QString after = text(FileBytes(path));
        if (c.writtenBack) {
            for (const char* key : {"CHK_IFB_TIME", "CONECT_WAIT_TIME", "Prog_WAIT_TIME"})
                EXPECT_TRUE(after.contains(
                    QStringLiteral("\n%1=%2\n").arg(QLatin1String(key), QLatin1String(c.writtenBack))))
                    << key << "\n"
                    << after.toStdString();
        } else {
            // With no integer in the file, the writer stores the default, e.g. CHK_IFB_TIME=10000.
            EXPECT_TRUE(after.contains(QStringLiteral("\nCHK_IFB_TIME=10000\n"))) << after.toStdString();
        }
    }
    // Range problems are reported through notices, never through a message box.
    EXPECT_TRUE(boxes.shown.empty());
}
