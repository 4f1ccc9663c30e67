/*
 * Converts between the settings file's text and the program's option, program and link structures
 * for sections "Option" and "ComDebug". Reads fill every field, falling back to a default when a
 * key is missing. Writes go through an IniImage loaded from the same file. Small pure helpers
 * translate port names, dialog items and time-outs on both paths. Each writer first calls
 * SettingsFileWritable, then loads the file, stops when an existing file cannot be read, sets its
 * keys and saves.
 */
#include "Settings.h"

#include <QFile>
#include <QFileInfo>

#include "GuardMessages.h"
#include "IniImage.h"
#include "MessageBox.h"

namespace ifb {
namespace {

const QString kOption = QStringLiteral("Option");
const QString kComDebug = QStringLiteral("ComDebug");

}  // namespace

// --- Port names -------------------------------------------------------------

QString ComPortName(int number) {
    return QStringLiteral("COM") + QString::number(number);
}

std::optional<int> ComPortNumber(const QString& name) {
    // At least one character must follow "COM": "COM" alone, "COM1a" and "LPT1" give nothing,
    // while "com12" gives 12.
    if (name.size() < 4 || !name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive)) return std::nullopt;
    const QString digits = name.mid(3);
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    }
    // Only digits reach the parser, so signs and spaces never pass.
    return ParseIniInteger(digits);
}

QString PortNameFromSetting(const QString& text) {
    QString t = text.trimmed();
    if (t.isEmpty()) return ComPortName(1);
    // A number becomes a COM name, so "3" gives "COM3". Other text such as "ttyUSB0" is kept as
    // the port's own name.
    if (const std::optional<int> n = ParseIniInteger(t)) return ComPortName(*n);
    return t;
}

QString PortSettingFromName(const QString& name) {
    // Inverse of PortNameFromSetting: "COM3" is stored as "3", so a name written here reads back
    // unchanged.
    if (const std::optional<int> n = ComPortNumber(name)) return QString::number(*n);
    return name;
}

// --- Code tables ------------------------------------------------------------

int SpeedItemFromCode(int code) {
    // Codes 0 and 1 swap places in the item list: code 1 is item 0 and code 0 is item 1, while
    // codes 2..4 keep their number. For example, code 7 shows as item 1.
    if (code == 1) return 0;
    if (code >= 2 && code <= 4) return code;
    return 1;
}

int SpeedCodeFromItem(int item) {
    // Inverse of SpeedItemFromCode: item 0 gives code 1, and item 1 or any unknown item gives code
    // 0.
    if (item == 0) return 1;
    if (item >= 2 && item <= 4) return item;
    return 0;
}

int ParityItemFromCode(int code) {
    // Goes through the Parity value, so an unknown code shows as whichever item ParityFromCode's
    // fallback maps to.
    return ParityCodeFromParity(ParityFromCode(code));
}

int ParityCodeFromItem(int item) {
    // Items 0 and 1 are their own code; 2 and any other item give 2.
    return item == 0 || item == 1 ? item : 2;
}

// --- The settings file --------------------------------------------------------

bool SettingsFileWritable(const QString& path) {
    QFile file(path);
    if (file.exists()) {
        // The permission bit, not isWritable(): an administrator may write
        // anything, yet a file marked read-only must stay as it is.
        return file.permissions().testFlag(QFileDevice::WriteOwner);
    }
    // A missing file is created empty here as a side effect of the test.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
    file.close();
    return true;
}

quint32 TimeoutMs(int value, const TimeoutKey& key) {
    // CHK_IFB_TIME 50 gives 100 and 200000 gives 120000. The cast cannot wrap, because both bounds
    // are positive.
    return static_cast<quint32>(qBound(key.minMs, value, key.maxMs));
}

int WrittenTimeout(int value, const TimeoutKey& key) {
    // Only the lower bound is applied: 50 is written as 100, but 200000 is written as is.
    // TimeoutMs still clamps that value in use.
    return value < key.minMs ? key.minMs : value;
}

QStringList TimeoutNotices(const Option& option, const ProgramSettings& program) {
    QStringList notices;
    const std::pair<int, const TimeoutKey*> timeouts[] = {{program.CHK_IFB_TIME, &kChkIfbTimeKey},
                                                          {option.CONECT_WAIT_TIME, &kConectWaitTimeKey},
                                                          {option.Prog_WAIT_TIME, &kProgWaitTimeKey}};
    for (const auto& [value, key] : timeouts) {
        const quint32 used = TimeoutMs(value, *key);
        // A notice is added only when clamping changed the value; for example, CONECT_WAIT_TIME -1
        // reports 100 in use. The qint64 comparison avoids comparing signed with unsigned.
        if (static_cast<qint64>(used) != value)
            notices.append(guard_messages::TimeoutOutOfRange(QLatin1String(key->name), value, used));
    }
    return notices;
}

bool ReadSettings(const QString& path, Option& o, ProgramSettings& p) {
    IniImage ini;
    // A missing file counts as readable, and every field then takes its default.
    const bool readable = ini.load(path) != IniImage::LoadStatus::Unreadable;
    // Default-constructed structs supply the fallbacks, so each key defaults to the value in its
    // struct declaration.
    const Option d;
    const ProgramSettings dp;
    auto integer = [&](const char* key, int def) {
        return ini.readInteger(kOption, QLatin1String(key), def);
    };
    auto text = [&](const char* key, const QString& def) {
        return ini.readString(kOption, QLatin1String(key), def);
    };

    // Empty text is the fallback instead of d.ComPort because the file stores a number;
    // PortNameFromSetting turns empty text into COM1.
    o.ComPort = PortNameFromSetting(text("ComPort", QString()));
    o.ComSpeed = integer("ComSpeed", d.ComSpeed);
    o.Parity = integer("Parity", d.Parity);
    o.UseUSB = integer("UseUSB", d.UseUSB);
    o.TCPPort = integer("TCPPort", d.TCPPort);
    o.fTCPServer = integer("fTCPServer", d.fTCPServer);
    o.TCPServPort = integer("TCPServPort", d.TCPServPort);
    o.TCPServAddr = text("TCPServAddr", d.TCPServAddr);
    o.fNoVerCheck = integer("fNoVerCheck", d.fNoVerCheck);
    o.SPISpeed = integer("SPISpeed", d.SPISpeed);
    o.SPIMode = integer("SPIMode", d.SPIMode);
    o.ProgMode = integer("ProgMode", d.ProgMode);
    o.UploadSpeed = integer("UploadSpeed", d.UploadSpeed);
    o.fProgFile2 = integer("fProgFile2", d.fProgFile2);
    o.fWrSpiffs = integer("fWrSpiffs", d.fWrSpiffs);
    o.App_ESPTool = text("App_ESPTool", d.App_ESPTool);
    o.App_ESPOta = text("App_ESPOta", d.App_ESPOta);
    o.PartitionTables = text("PartitionTables", d.PartitionTables);
    o.ProgFile1 = text("ProgFile1", d.ProgFile1);
    o.ProgFile2 = text("ProgFile2", d.ProgFile2);
    o.SpiffsFile = text("SpiffsFile", d.SpiffsFile);
    o.ProgAddr1 = integer("ProgAddr1", d.ProgAddr1);
    o.ProgAddr2 = integer("ProgAddr2", d.ProgAddr2);
    o.SpiffSOffset = integer("SpiffSOffset", d.SpiffSOffset);
    o.CONECT_WAIT_TIME = integer("CONECT_WAIT_TIME", d.CONECT_WAIT_TIME);
    o.Prog_WAIT_TIME = integer("Prog_WAIT_TIME", d.Prog_WAIT_TIME);
    o.fBoot = integer("fBoot", d.fBoot);
    p.CHK_IFB_TIME = integer("CHK_IFB_TIME", dp.CHK_IFB_TIME);
    o.SelectModel = integer("SelectModel", d.SelectModel);
    p.binPath_Mode = integer("binPath_Mode", dp.binPath_Mode);
    p.USBWait_Mode = integer("USBWait_Mode", dp.USBWait_Mode);
    p.USBchange = integer("USBchange", dp.USBchange);
    return readable;
}

bool WriteSettings(const QString& path, const Option& o, const ProgramSettings& p, quint16 savedBoardMode) {
    // Shows the error box and returns false; both the writability test and the save use it.
    auto fail = [] {
        showMessage(
            QStringLiteral("iniファイルの生成・更新に失敗しました。\n\nアクセス権限を確認してください。"),
            QStringLiteral("例外エラー"), MsgIcon::Error, MsgButtons::Ok, MsgOwner::None);
        return false;
    };
    if (!SettingsFileWritable(path)) return fail();
    IniImage ini;
    // An existing file that could not be loaded is not replaced by a save of the empty image, and
    // no message is shown.
    if (ini.load(path) == IniImage::LoadStatus::Unreadable) return false;

    auto integer = [&](const char* key, int value) { ini.writeInteger(kOption, QLatin1String(key), value); };
    auto text = [&](const char* key, const QString& value) {
        ini.writeString(kOption, QLatin1String(key), value);
    };
    // The port is stored as its number when it is a COM name.
    text("ComPort", PortSettingFromName(o.ComPort));
    integer("ComSpeed", o.ComSpeed);
    integer("Parity", o.Parity);
    integer("UseUSB", o.UseUSB);
    integer("TCPPort", o.TCPPort);
    integer("fTCPServer", o.fTCPServer);
    integer("TCPServPort", o.TCPServPort);
    text("TCPServAddr", o.TCPServAddr);
    integer("fNoVerCheck", o.fNoVerCheck);
    integer("SPISpeed", o.SPISpeed);
    integer("SPIMode", o.SPIMode);
    integer("ProgMode", o.ProgMode);
    integer("UploadSpeed", o.UploadSpeed);
    text("App_ESPOta", o.App_ESPOta);
    integer("ProgAddr1", o.ProgAddr1);
    integer("ProgAddr2", o.ProgAddr2);
    integer("SpiffSOffset", o.SpiffSOffset);
    // Time-outs below the minimum are raised before writing, while those above the maximum are
    // written unchanged.
    integer("CONECT_WAIT_TIME", WrittenTimeout(o.CONECT_WAIT_TIME, kConectWaitTimeKey));
    integer("Prog_WAIT_TIME", WrittenTimeout(o.Prog_WAIT_TIME, kProgWaitTimeKey));
    integer("fBoot", o.fBoot);
    integer("CHK_IFB_TIME", WrittenTimeout(p.CHK_IFB_TIME, kChkIfbTimeKey));
    // Only the low three bits are kept, so 0x000D is written as 5.
    integer("OldDousaMode", savedBoardMode & 7);
    integer("SelectModel", o.SelectModel);
    integer("binPath_Mode", p.binPath_Mode);
    integer("USBWait_Mode", p.USBWait_Mode);
    integer("USBchange", p.USBchange);

    // A failed write (full disk, say) is reported like a read-only file: the
    // operator's settings were not saved.
    if (!ini.save(path)) return fail();
    return true;
}

bool ReadLinkSettings(const QString& path, TransportKind transportKind, SerialLine& line,
                      LinkSettings& link) {
    IniImage ini;
    const bool readable = ini.load(path) != IniImage::LoadStatus::Unreadable;
    auto integer = [&](const char* key, int def) {
        return ini.readInteger(kComDebug, QLatin1String(key), def);
    };

    if (transportKind == TransportKind::Serial) {
        const QString port = ini.readString(kComDebug, QStringLiteral("Port")).trimmed();
        if (const std::optional<int> n = ParseIniInteger(port)) {
            // Only the low 8 bits of the number are kept, so Port=257 gives COM1.
            line.port = ComPortName(*n & 255);
        } else {
            // Non-numeric text is the port's own name, and empty text gives COM1.
            line.port = port.isEmpty() ? ComPortName(1) : port;
        }

        // The preset means a value that StrToBaudRate rejects leaves 9600, while a missing key
        // tries 19200.
        line.baudRate = BaudRate::br9600;
        StrToBaudRate(QString::number(integer("BaudRate", 19200)), line.baudRate);

        const int parity = integer("ParityBits", 0);
        // Values 0..4 are cast straight to Parity; anything else means no parity.
        line.parity = parity >= 0 && parity <= 4 ? static_cast<Parity>(parity) : Parity::prNone;

        line.dataBits = DataBits::dbEight;
        StrToDataBits(QString::number(integer("ByteSize", 8)), line.dataBits);

        const int stop = integer("StopBits", 0);
        // Values 0..2 map directly, so StopBits=5 gives one stop bit.
        line.stopBits = stop >= 0 && stop <= 2 ? static_cast<StopBits>(stop) : StopBits::sbOneStopBit;

        const int flow = integer("FlowCont", 0);
        // Any value other than 1 or 2 means no flow control.
        line.flowControl = FlowControl::fcNone;
        if (flow == 1) line.flowControl = FlowControl::fcHardware;
        if (flow == 2) line.flowControl = FlowControl::fcSoftware;
    }

    // Only the low 8 bits are kept, so IDNo=300 gives 44.
    link.idNo = static_cast<quint8>(integer("IDNo", 0) & 0xFF);
    link.fDispCont1 = integer("fDispCont1", 1);
    link.maxRecNo = integer("MAX_REC_NO", 200);
    return readable;
}

bool WriteLinkSettings(const QString& path, TransportKind transportKind, const SerialLine& line,
                       const LinkSettings& link) {
    // Unlike WriteSettings, failures here show no message and only return false.
    if (!SettingsFileWritable(path)) return false;
    IniImage ini;
    if (ini.load(path) == IniImage::LoadStatus::Unreadable) return false;
    auto integer = [&](const char* key, int value) {
        ini.writeInteger(kComDebug, QLatin1String(key), value);
    };

    // For other transports the serial keys are not touched.
    if (transportKind == TransportKind::Serial) {
        ini.writeString(kComDebug, QStringLiteral("Port"), PortSettingFromName(line.port));
        integer("BaudRate", BaudRateValue(line.baudRate));
        integer("ParityBits", static_cast<int>(line.parity));
        integer("ByteSize", static_cast<int>(line.dataBits));
        integer("StopBits", static_cast<int>(line.stopBits));
        // Inverse of the read mapping: none is 0, hardware is 1 and software is 2.
        int flow = 0;
        if (line.flowControl == FlowControl::fcHardware) flow = 1;
        if (line.flowControl == FlowControl::fcSoftware) flow = 2;
        integer("FlowCont", flow);
    }
    integer("IDNo", link.idNo);
    integer("fDispCont1", link.fDispCont1);
    integer("MAX_REC_NO", link.maxRecNo);
    // True only when the save succeeded.
    return ini.save(path);
}

}  // namespace ifb
