/*
 * Tests the serial port list: TEnumCom takes a SystemPortList whose present callback gives the
 * ports with their descriptions and whose resolve callback maps a name to a device path. Enumerate
 * sorts the ports with PortNameLess, builds items as name(description), and may add a configured
 * port that the system list lacks, if it resolves to a device not already listed. PortNameOfItem
 * takes the port name back out of an item. The Windows cases run only under wine and read the real
 * system list, or open ports through SerialTransport and check the openFailed text it emits.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <algorithm>
#include <string>

#include "QtPrinters.h"
#include "SerialPortList.h"
#include "SerialTransport.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace ifb;

namespace {

// The lambdas hold copies of both lists; resolve yields an empty string for any name not in the
// map, and the tests treat that as no device.
SystemPortList listOf(const QList<COMPPORT_NMAE>& ports, QMap<QString, QString> devices = {}) {
    SystemPortList system;
    system.present = [ports] { return ports; };
    system.resolve = [devices](const QString& name) { return devices.value(name); };
    return system;
}

// Runs a full Enumerate on bare names and returns them in the list's order.
QStringList namesAfterEnumerate(const QStringList& names) {
    QList<COMPPORT_NMAE> ports;
    for (const QString& n : names) ports.append({n, QString()});
    TEnumCom e(listOf(ports));
    e.Enumerate();
    QStringList out;
    for (const COMPPORT_NMAE& p : e.ports()) out.append(p.name);
    return out;
}

}  // namespace

// COM names are compared without regard to letter case; among three-digit numbers the expected
// order is COM9, COM100, COM11, COM20, as '0' comes before '1' in the character after "COM1".
// Other names sort by their trailing number's value, and ttyS009 and ttyS9, equal by value, still
// come in a fixed order.
TEST(PortListOrder, SortsComNamesAndTrailingNumbers) {
    const struct {
        QStringList in, expected;
    } cases[] = {
        {{"COM10", "COM2", "COM1"}, {"COM1", "COM2", "COM10"}},
        // Letter case does not count.
        {{"com3", "COM10", "Com2"}, {"Com2", "com3", "COM10"}},
        {{"COM5", "COM3"}, {"COM3", "COM5"}},
        // Three-digit COM numbers keep the character order of the padded names.
        {{"COM100", "COM20", "COM11", "COM9"}, {"COM9", "COM100", "COM11", "COM20"}},
        // Other names: the trailing number by value.
        {{"ttyUSB10", "ttyS1", "ttyUSB2", "ttyUSB0", "ttyACM0"},
         {"ttyACM0", "ttyS1", "ttyUSB0", "ttyUSB2", "ttyUSB10"}},
        {{"ttyS10", "ttyS9", "ttyS009"}, {"ttyS009", "ttyS9", "ttyS10"}},
        {{}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(namesAfterEnumerate(c.in), c.expected) << c.in.join(' ').toStdString();
}

// std::sort needs a strict weak order; mixing the two rules must not break it.
TEST(PortListOrder, ComparisonIsAStrictOrderOverMixedNames) {
    // Names mix both rules with forms that fit neither: a bare COM, non-digit endings, paths and a
    // blank inside.
    const QStringList names{"COM1", "com2",      "COM10",      "COM100", "COM20", "COM",
                            "COMX", "COM3A",     "ttyUSB0",    "ttyS1",  "tty1",  "ttyS10",
                            "ABCD", "/tmp/sim0", "/tmp/sim10", "COM 5"};
    // Checks on every pair and triple (16 names give 4096 triples) that no name is less than
    // itself, that of two different names exactly one is less, and that the order is transitive;
    // std::sort may misbehave if any of these fails.
    auto less = &TEnumCom::PortNameLess;
    for (const QString& a : names) {
        EXPECT_FALSE(less(a, a)) << a.toStdString();
        for (const QString& b : names) {
            if (a != b) {
                EXPECT_NE(less(a, b), less(b, a)) << a.toStdString() << " / " << b.toStdString();
            }
            for (const QString& c : names) {
                if (less(a, b) && less(b, c)) {
                    EXPECT_TRUE(less(a, c))
                        << a.toStdString() << " < " << b.toStdString() << " < " << c.toStdString();
                }
            }
        }
    }
}

TEST(PortListItems, NameWithDescriptionInBrackets) {
    // Items come out in port order; an empty description still gives "()", and a description with
    // its own brackets is kept whole.
    TEnumCom e(listOf({{"COM4", ""}, {"COM3", "USB Serial Device"}, {"ttyUSB0", "CP2102 (Silicon Labs)"}}));
    EXPECT_EQ(e.Enumerate(), 3);
    EXPECT_EQ(e.items(),
              (QStringList{"COM3(USB Serial Device)", "COM4()", "ttyUSB0(CP2102 (Silicon Labs))"}));
    // The port name is what stands before the first bracket.
    EXPECT_EQ(TEnumCom::PortNameOfItem(e.items().at(2)), QStringLiteral("ttyUSB0"));
    // An item without a bracket is all port name.
    EXPECT_EQ(TEnumCom::PortNameOfItem(QStringLiteral("COM7")), QStringLiteral("COM7"));
}

// present is captured by reference, so the second Enumerate sees the emptied list and its count
// and items must drop to nothing.
TEST(PortListItems, EnumerateReplacesThePreviousList) {
    QList<COMPPORT_NMAE> present{{"COM1", "a"}, {"COM2", "b"}};
    SystemPortList system;
    system.present = [&present] { return present; };
    TEnumCom e(system);
    EXPECT_EQ(e.Enumerate(), 2);
    present = {};
    EXPECT_EQ(e.Enumerate(), 0);
    EXPECT_TRUE(e.items().isEmpty());
}

// A configured name is added only when resolve gives a device that no listed port also resolves
// to, and its item shows that device in brackets; a by-id name for /dev/ttyUSB0 is thus not added
// twice. Names that resolve to nothing, the empty one included, add nothing.
TEST(PortListConfiguredPort, ListedWhenItExistsButTheSystemDoesNotShowIt) {
    const QList<COMPPORT_NMAE> present{{"ttyUSB0", "FT232R USB UART"}, {"ttyS0", ""}};
    const QMap<QString, QString> devices{{"ttyUSB0", "/dev/ttyUSB0"},
                                         {"ttyS0", "/dev/ttyS0"},
                                         {"/tmp/ifb-sim", "/dev/pts/7"},
                                         {"/dev/serial/by-id/usb-FTDI", "/dev/ttyUSB0"}};
    const struct {
        const char* configured;
        QStringList expected;
    } cases[] = {
        {"/tmp/ifb-sim", {"/tmp/ifb-sim(/dev/pts/7)", "ttyS0()", "ttyUSB0(FT232R USB UART)"}},
        // Already listed under its own name or through another name for the same device.
        {"ttyUSB0", {"ttyS0()", "ttyUSB0(FT232R USB UART)"}},
        {"/dev/serial/by-id/usb-FTDI", {"ttyS0()", "ttyUSB0(FT232R USB UART)"}},
        // Not present on the system.
        {"/tmp/gone", {"ttyS0()", "ttyUSB0(FT232R USB UART)"}},
        {"COM5", {"ttyS0()", "ttyUSB0(FT232R USB UART)"}},
        {"", {"ttyS0()", "ttyUSB0(FT232R USB UART)"}},
    };
    for (const auto& c : cases) {
        TEnumCom e(listOf(present, devices));
        e.Enumerate(QString::fromUtf8(c.configured));
        EXPECT_EQ(e.items(), c.expected) << c.configured;
    }
}

#ifndef Q_OS_WIN
// The system resolver follows links to the canonical path, gives nothing for a missing file or a
// COM name, and finds a bare name such as null under /dev.
TEST(PortListConfiguredPort, SystemResolverFollowsSymlinks) {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("pty"));
    QFile(target).open(QIODevice::WriteOnly);
    const QString link = dir.filePath(QStringLiteral("board"));
    ASSERT_TRUE(QFile::link(target, link));
    const SystemPortList system = SystemPorts();
    EXPECT_EQ(system.resolve(link), QFileInfo(target).canonicalFilePath());
    EXPECT_TRUE(system.resolve(dir.filePath(QStringLiteral("missing"))).isEmpty());
    EXPECT_TRUE(system.resolve(QStringLiteral("COM1")).isEmpty());
    EXPECT_EQ(system.resolve(QStringLiteral("null")), QStringLiteral("/dev/null"));

    // With no system ports, the configured link is the only item and shows its resolved target.
    TEnumCom e(SystemPortList{[] { return QList<COMPPORT_NMAE>{}; }, system.resolve});
    e.Enumerate(link);
    EXPECT_EQ(e.items(), QStringList{link + "(" + QFileInfo(target).canonicalFilePath() + ")"});
}
#endif

#ifdef Q_OS_WIN
namespace {
// Wine's ntdll exports wine_get_version, and a Windows ntdll is not expected to.
bool underWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}
}  // namespace

// scripts/test-windows maps COM3 and COM12 in the wine prefix (its Ports key),
// so the system's list holds a two-digit port beside one-digit ones.
TEST(PortListUnderWine, SystemListsComPortsAboveNineInNumberOrder) {
    if (!underWine()) GTEST_SKIP() << "the ports are those the wine prefix maps";
    const QList<COMPPORT_NMAE> present = SystemPorts().present();
    QStringList names;
    for (const COMPPORT_NMAE& p : present) names.append(p.name);
    for (const char* name : {"COM3", "COM12"})
        ASSERT_TRUE(names.contains(QLatin1String(name)))
            << name << " not in " << names.join(',').toStdString();

    TEnumCom e(SystemPorts());
    e.Enumerate(QStringLiteral("COM12"));
    QStringList ordered;
    for (const COMPPORT_NMAE& p : e.ports()) ordered.append(p.name);
    // COM12 is both present and configured, so it must still appear only once.
    EXPECT_EQ(ordered.count(QStringLiteral("COM12")), 1) << ordered.join(',').toStdString();
    EXPECT_LT(ordered.indexOf(QStringLiteral("COM3")), ordered.indexOf(QStringLiteral("COM12")))
        << ordered.join(',').toStdString();
    if (ordered.contains(QStringLiteral("COM1"))) {
        EXPECT_LT(ordered.indexOf(QStringLiteral("COM1")), ordered.indexOf(QStringLiteral("COM3")));
    }
    // Each neighbour pair must keep PortNameLess's order, so the whole list is sorted as the
    // comparison wants.
    for (int i = 1; i < ordered.size(); ++i)
        EXPECT_FALSE(TEnumCom::PortNameLess(ordered[i], ordered[i - 1])) << ordered.join(',').toStdString();
}

// A COM port the system does not have, one and two digits.
TEST(PortListUnderWine, MissingComPortGivesTheOpenFailureText) {
    // Each absent port must fail to open and emit openFailed once, with the message that names the
    // port.
    for (const char* name : {"COM7", "COM47"}) {
        SerialLine line;
        line.port = QString::fromLatin1(name);
        SerialTransport t(line);
        QStringList failures;
        QObject::connect(&t, &Transport::openFailed, [&](const QString& text) { failures.append(text); });
        t.open();
        EXPECT_FALSE(t.isOpen()) << name;
        EXPECT_EQ(
            failures,
            QStringList{
                QString::fromLatin1(name) +
                QStringLiteral("がオープン出来ません!!\n\n  ポート及びパラメータ設定を再確認してください。")})
            << name;
    }
}

// A COM port another program holds (a terminal, say): the open fails with the
// same text. scripts/test-windows maps a serial device (a pty of this machine)
// for it and names the port in IFB_WINE_SERIAL_PORT.
TEST(PortListUnderWine, HeldComPortGivesTheOpenFailureText) {
    const QString port = qEnvironmentVariable("IFB_WINE_SERIAL_PORT");
    if (!underWine() || port.isEmpty())
        GTEST_SKIP() << "no serial device mapped (scripts/test-windows maps one)";
    const std::wstring device = L"\\\\.\\" + port.toStdWString();
    // A share mode of 0 asks for exclusive access, so a second open of the same device must fail
    // while this handle is held.
    const auto openExclusive = [&device] {
        return CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    };
    const auto transportOpens = [&port] {
        SerialLine line;
        line.port = port;
        SerialTransport t(line);
        QStringList failures;
        QObject::connect(&t, &Transport::openFailed, [&](const QString& text) { failures.append(text); });
        t.open();
        const bool opened = t.isOpen();
        t.close();
        return std::make_pair(opened, failures);
    };
    // Free, the port opens: a failure below comes from the holder.
    ASSERT_TRUE(transportOpens().first) << port.toStdString() << " does not open even when free";

    const HANDLE held = openExclusive();
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << "CreateFileW: " << GetLastError();
    const HANDLE second = openExclusive();
    // GetLastError is read at once, before CloseHandle or another call can change it.
    const DWORD secondError = GetLastError();
    if (second != INVALID_HANDLE_VALUE) {
        CloseHandle(second);
        CloseHandle(held);
        GTEST_SKIP() << "not checked: wine lets a second program open a held COM port";
    }
    EXPECT_EQ(secondError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    const auto [opened, failures] = transportOpens();
    // The held handle is closed as soon as the transport has tried, before the checks run.
    CloseHandle(held);
    EXPECT_FALSE(opened);
    EXPECT_EQ(failures,
              QStringList{port +
                          QStringLiteral(
                              "がオープン出来ません!!\n\n  ポート及びパラメータ設定を再確認してください。")});
}
#endif
