/*
 * Tests the serial port dialog through WidgetOperator::runPortDialog, with a FakeSystem whose port
 * list each test edits between enumerations. Each test hands WhenModal a callback that acts on the
 * shown dialog, then runs the dialog and checks the returned PortDialogResult. setupFor builds the
 * dialog's starting items and selection from an enumeration of the fake ports. The DeviceWatcher
 * tests check that a burst of device changes settles into one notice, watching folders on Linux
 * and WM_DEVICECHANGE on Windows.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#ifdef _WIN32
#include <windows.h>
#endif

#include "DeviceWatcher.h"
#include "DialogTestSupport.h"
#include "MainForm.h"
#include "OpenCom1Dlg.h"
#include "QtPrinters.h"
#include "WidgetOperator.h"

using namespace ifb;
using namespace ifb::test;

namespace {

// Returns the text of the checked radio button in the named group box, or an empty string when
// none is checked.
QString checkedText(QWidget* dialog, const char* group) {
    for (QRadioButton* r : child<QGroupBox>(dialog, group)->findChildren<QRadioButton*>())
        if (r->isChecked()) return r->text();
    return QString();
}

// A system whose port list the test changes between enumerations.
struct FakeSystem {
    // present is what each enumeration returns. devices maps a port name to its device path; a
    // name that is absent gives an empty string.
    QList<COMPPORT_NMAE> present;
    QMap<QString, QString> devices;
    SystemPortList list() {
        // Both functions read the FakeSystem through this at call time, so later edits show on the
        // next enumeration. The FakeSystem must outlive every list made from it.
        return {[this] { return present; }, [this](const QString& n) { return devices.value(n); }};
    }
};

class PortDialogTest : public ::testing::Test {
  protected:
    RecordingShell shell;
    FakeSystem system;
    TVX7IFBProgAppForm window{QStringLiteral("1022IFB00")};
    // Declared after window and system, so both exist when the operator is built from them.
    WidgetOperator op{window, system.list()};

    // selectedIndex is the configured port's position in the enumerated items, or 0 when it is not
    // listed. The items come out sorted, so COM5 and COM3 enumerate as COM3, COM5.
    PortDialogSetup setupFor(const QString& configured) {
        TEnumCom ports(system.list());
        ports.Enumerate(configured);
        PortDialogSetup s;
        s.caption = QStringLiteral("シリアルポートのオープン");
        s.items = ports.items();
        s.selectedIndex = 0;
        for (int i = 0; i < ports.count(); ++i)
            if (ports.at(i).name == configured) s.selectedIndex = i;
        return s;
    }
};

}  // namespace

TEST_F(PortDialogTest, ShowsTheSetupAndItsControls) {
    system.present = {{"COM5", "USB Serial Device"}, {"COM3", "通信ポート"}};
    PortDialogSetup setup = setupFor(QStringLiteral("COM5"));
    // Speed item 4 is 115.2kbps and parity item 2 is even parity, as the item-text test lists
    // them.
    setup.speedItem = 4;
    setup.parityItem = 2;

    WhenModal<TOpenCom1Dlg>([](TOpenCom1Dlg* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("シリアルポートのオープン"));
        EXPECT_EQ(d->parentWidget()->objectName(), QStringLiteral("VX7IFBProgAppForm"));
        EXPECT_EQ(child<QLabel>(d, "Label1")->text(), QStringLiteral("COM Port"));
        auto* list = child<QListWidget>(d, "LBComPort");
        ASSERT_EQ(list->count(), 2);
        EXPECT_EQ(list->item(0)->text(), QStringLiteral("COM3(通信ポート)"));
        EXPECT_EQ(list->item(1)->text(), QStringLiteral("COM5(USB Serial Device)"));
        // COM5 is index 1 after sorting.
        EXPECT_EQ(d->selectedIndex(), 1);
        EXPECT_EQ(child<QLabel>(d, "STComPort")->text(), QStringLiteral("COM5(USB Serial Device)"));

        EXPECT_EQ(child<QGroupBox>(d, "RGComSpeed")->title(), QStringLiteral("Speed"));
        EXPECT_EQ(checkedText(d, "RGComSpeed"), QStringLiteral("115.2kbps"));
        EXPECT_EQ(child<QGroupBox>(d, "RGParity")->title(), QStringLiteral("Parity"));
        EXPECT_EQ(checkedText(d, "RGParity"), QStringLiteral("偶数"));
        // Parity is shown but fixed, while speed can be chosen.
        EXPECT_FALSE(child<QGroupBox>(d, "RGParity")->isEnabled());
        EXPECT_TRUE(child<QGroupBox>(d, "RGComSpeed")->isEnabled());

        EXPECT_EQ(child<QPushButton>(d, "Button1")->text(), QStringLiteral("ポートの確認..."));
        auto* open = child<QPushButton>(d, "OKBtn");
        EXPECT_EQ(open->text(), QStringLiteral("Open"));
        EXPECT_TRUE(open->isDefault());
        EXPECT_TRUE(open->isEnabled());
        EXPECT_EQ(child<QPushButton>(d, "CancelBtn")->text(), QStringLiteral("キャンセル"));
        // Both check boxes exist but stay hidden and unchecked.
        for (const char* name : {"CBNoVerCheck", "USE_USBOTA"}) {
            auto* box = child<QCheckBox>(d, name);
            EXPECT_TRUE(box->isHidden()) << name;
            EXPECT_FALSE(box->isChecked()) << name;
        }
        EXPECT_EQ(child<QCheckBox>(d, "CBNoVerCheck")->text(), QStringLiteral("No Version Check"));
        EXPECT_EQ(child<QCheckBox>(d, "USE_USBOTA")->text(), QStringLiteral("USBモードで実行"));
        EXPECT_FALSE(child<QCheckBox>(d, "CBNoVerCheck")->isEnabled());

        // The operator picks COM3 and 9600 bit/s.
        QListWidgetItem* com3 = d->findChild<QListWidget*>("LBComPort")->item(0);
        // Clicking the first item selects COM3 and updates the label at once.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(com3).center());
        EXPECT_EQ(child<QLabel>(d, "STComPort")->text(), QStringLiteral("COM3(通信ポート)"));
        // RGComSpeed_0 is 9600bps, so the result's speed item becomes 0 while parity keeps its
        // setup value of 2.
        child<QRadioButton>(d, "RGComSpeed_0")->click();
        open->click();
    });
    const PortDialogResult r = op.runPortDialog(setup);
    EXPECT_TRUE(r.opened);
    EXPECT_EQ(r.items, setup.items);
    EXPECT_EQ(r.selectedIndex, 0);
    EXPECT_EQ(r.speedItem, 0);
    EXPECT_EQ(r.parityItem, 2);
}

TEST_F(PortDialogTest, SpeedAndParityItemsShowTheirTexts) {
    const QStringList speeds{"9600bps", "19.2kbps", "38.4kbps", "57.6kbps", "115.2kbps"};
    const QStringList parities{"なし", "奇数", "偶数"};
    TOpenCom1Dlg d;
    for (int i = 0; i < speeds.size(); ++i) {
        d.setSpeedItem(i);
        EXPECT_EQ(checkedText(&d, "RGComSpeed"), speeds.at(i));
        EXPECT_EQ(d.speedItem(), i);
    }
    for (int i = 0; i < parities.size(); ++i) {
        d.setParityItem(i);
        EXPECT_EQ(checkedText(&d, "RGParity"), parities.at(i));
        EXPECT_EQ(d.parityItem(), i);
    }
    // Item 7 is beyond the five speeds, so no button is checked and speedItem reads -1.
    d.setSpeedItem(7);
    EXPECT_EQ(d.speedItem(), -1);
    EXPECT_EQ(checkedText(&d, "RGComSpeed"), QString());
}

TEST_F(PortDialogTest, DeviceChangeRefillsWithoutSelection) {
    // ttyS1 has an empty description, which shows as "ttyS1()". "/tmp/sim" has a device path but
    // is not among the present ports.
    system.present = {{"ttyUSB10", "CP2102"}, {"ttyS1", ""}};
    system.devices = {{"ttyUSB10", "/dev/ttyUSB10"}, {"ttyS1", "/dev/ttyS1"}, {"/tmp/sim", "/dev/pts/3"}};
    const PortDialogSetup setup = setupFor(QStringLiteral("ttyUSB10"));
    ASSERT_EQ(setup.items, (QStringList{"ttyS1()", "ttyUSB10(CP2102)"}));
    ASSERT_EQ(setup.selectedIndex, 1);

    WhenModal<TOpenCom1Dlg>([this](TOpenCom1Dlg* d) {
        // An adapter is plugged in.
        system.present.append(COMPPORT_NMAE{"ttyUSB0", "FT232R"});
        // A change notice refills the list from the fake system; the selection is cleared to -1
        // but the label keeps the previously chosen port.
        d->deviceWatcher().notifyChanged();
        EXPECT_EQ(d->items(), (QStringList{"ttyS1()", "ttyUSB0(FT232R)", "ttyUSB10(CP2102)"}));
        EXPECT_EQ(d->selectedIndex(), -1);
        EXPECT_EQ(child<QLabel>(d, "STComPort")->text(), QStringLiteral("ttyUSB10(CP2102)"));
        // Return accepts with no selection, and the result carries the refilled items.
        QTest::keyClick(KeyTarget(d), Qt::Key_Return);
    });
    const PortDialogResult r = op.runPortDialog(setup);
    EXPECT_TRUE(r.opened);
    EXPECT_EQ(r.items, (QStringList{"ttyS1()", "ttyUSB0(FT232R)", "ttyUSB10(CP2102)"}));
    EXPECT_EQ(r.selectedIndex, -1);
}

TEST_F(PortDialogTest, ConfiguredDevicePathStaysListedAcrossRefills) {
    system.present = {{"ttyS0", ""}};
    system.devices = {{"ttyS0", "/dev/ttyS0"}, {"/tmp/sim", "/dev/pts/3"}};
    // The configured "/tmp/sim" is not among the present ports, but it has a device path, so it is
    // listed with that path ahead of ttyS0.
    const PortDialogSetup setup = setupFor(QStringLiteral("/tmp/sim"));
    ASSERT_EQ(setup.items, (QStringList{"/tmp/sim(/dev/pts/3)", "ttyS0()"}));

    WhenModal<TOpenCom1Dlg>([this](TOpenCom1Dlg* d) {
        d->deviceWatcher().notifyChanged();
        EXPECT_EQ(d->items(), (QStringList{"/tmp/sim(/dev/pts/3)", "ttyS0()"}));
        // Once the name has no device path, the next refill drops it.
        system.devices.remove("/tmp/sim");  // the simulator went away
        d->deviceWatcher().notifyChanged();
        EXPECT_EQ(d->items(), QStringList{"ttyS0()"});
        d->reject();
    });
    EXPECT_FALSE(op.runPortDialog(setup).opened);
}

TEST_F(PortDialogTest, WithoutPortsOpenWaitsForOne) {
    PortDialogSetup setup = setupFor(QString());
    ASSERT_TRUE(setup.items.isEmpty());
    setup.selectedIndex = -1;

    WhenModal<TOpenCom1Dlg>([this](TOpenCom1Dlg* d) {
        auto* open = child<QPushButton>(d, "OKBtn");
        // With no ports, Open starts disabled.
        EXPECT_FALSE(open->isEnabled());
        QTest::keyClick(KeyTarget(d), Qt::Key_Return);
        // The dialog must stay open after Return with no ports.
        EXPECT_TRUE(d->isVisible()) << "Enter must not open a port that is not there";
        system.present = {{"COM4", ""}};
        // A port appearing enables Open, while the selection stays at -1.
        d->deviceWatcher().notifyChanged();
        EXPECT_TRUE(open->isEnabled());
        open->click();
    });
    const PortDialogResult r = op.runPortDialog(setup);
    EXPECT_TRUE(r.opened);
    EXPECT_EQ(r.items, QStringList{"COM4()"});
    EXPECT_EQ(r.selectedIndex, -1);
}

TEST_F(PortDialogTest, TcpLinkOpensWithoutAnyPort) {
    PortDialogSetup setup = setupFor(QString());
    ASSERT_TRUE(setup.items.isEmpty());
    setup.selectedIndex = -1;
    // With a TCP link set, the label shows the link and Open works with no serial port.
    setup.tcpLink = QStringLiteral("TCP client, 127.0.0.1:5000");

    WhenModal<TOpenCom1Dlg>([](TOpenCom1Dlg* d) {
        EXPECT_EQ(child<QLabel>(d, "STComPort")->text(), QStringLiteral("TCP client, 127.0.0.1:5000"));
        auto* open = child<QPushButton>(d, "OKBtn");
        EXPECT_TRUE(open->isEnabled());
        open->click();
    });
    const PortDialogResult r = op.runPortDialog(setup);
    EXPECT_TRUE(r.opened);
    EXPECT_EQ(r.selectedIndex, -1);
}

TEST_F(PortDialogTest, CancelEscapeAndCloseBoxCancel) {
    system.present = {{"COM1", ""}};
    // Three ways to leave the dialog; each must give a result that is not opened.
    const std::function<void(TOpenCom1Dlg*)> ways[] = {
        [](TOpenCom1Dlg* d) { child<QPushButton>(d, "CancelBtn")->click(); },
        [](TOpenCom1Dlg* d) { QTest::keyClick(KeyTarget(d), Qt::Key_Escape); },
        [](TOpenCom1Dlg* d) { d->close(); },
    };
    // Each way runs its own dialog with a fresh setup.
    for (const auto& way : ways) {
        WhenModal<TOpenCom1Dlg>(way);
        EXPECT_FALSE(op.runPortDialog(setupFor(QStringLiteral("COM1"))).opened);
    }
}

TEST_F(PortDialogTest, PortCheckButtonOpensDeviceViewAndStaysOpen) {
    system.present = {{"COM1", ""}};
    WhenModal<TOpenCom1Dlg>([this](TOpenCom1Dlg* d) {
        child<QPushButton>(d, "Button1")->click();
        // Button1 asks the shell to open the device manager once and leaves the dialog up.
        EXPECT_EQ(shell.deviceManagerOpens, 1);
        EXPECT_TRUE(d->isVisible());
        d->accept();
    });
    EXPECT_TRUE(op.runPortDialog(setupFor(QStringLiteral("COM1"))).opened);
}

TEST(DeviceWatcherTest, BurstOfChangesGivesOneNoticeAndLateFoldersAreWatched) {
#ifdef _WIN32
    GTEST_SKIP() << "Linux watches the /dev folders; Windows tells of devices with WM_DEVICECHANGE";
#else
    QTemporaryDir dev;
    const QString byId = dev.filePath(QStringLiteral("by-id"));
    // The by-id folder does not exist yet, so the watcher must start watching it once it appears.
    DeviceWatcher watcher({dev.path(), byId}, nullptr);
    // With a 50 ms settle time, changes that arrive close together give a single notice.
    watcher.setSettleMs(50);
    QSignalSpy notices(&watcher, &DeviceWatcher::devicesChanged);

    // A new adapter: its node and the by-id folder appear together.
    for (const char* name : {"ttyUSB0", "ttyUSB1"})
        QFile(dev.filePath(QLatin1String(name))).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QDir().mkdir(byId));
    ASSERT_TRUE(notices.wait(2000));
    // The extra 150 ms confirms that no second notice follows the first.
    QTest::qWait(150);
    EXPECT_EQ(notices.count(), 1);

    // Changes inside the folder that appeared later are seen too.
    QFile(byId + QStringLiteral("/usb-FTDI")).open(QIODevice::WriteOnly);
    EXPECT_TRUE(notices.wait(2000));
    EXPECT_EQ(notices.count(), 2);

    // notifyChanged emits at once, so the count is checked without waiting.
    watcher.notifyChanged();
    EXPECT_EQ(notices.count(), 3);
#endif
}

#ifdef _WIN32
// Windows tells every top-level window of a changed device list with
// WM_DEVICECHANGE, wParam DBT_DEVNODES_CHANGED (7), often several in a row.
// A burst gives one notice once it settles; other device events none; and
// the port dialog fills its list anew on the notice.
TEST(DeviceWatcherTest, WindowsDeviceChangeBurstGivesOneNoticeAndRefillsTheDialog) {
    // The messages reach the application through its message queue, as the
    // system's broadcast does; the tests' platform (offscreen) has no top-level
    // windows of its own, so a message-only window stands in for one.
    HWND window = CreateWindowExW(0, L"STATIC", L"device change", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    // The window's creation error is put in the failure message.
    ASSERT_NE(window, nullptr) << "CreateWindowExW: " << GetLastError();
    // Posts WM_DEVICECHANGE with the given wParam and no lParam; a failed post fails the test.
    const auto post = [window](WPARAM what) { ASSERT_TRUE(PostMessageW(window, WM_DEVICECHANGE, what, 0)); };

    FakeSystem system;
    system.present = {{"COM3", "通信ポート"}};
    TOpenCom1Dlg dialog;
    dialog.setPortSource(system.list(), QStringLiteral("COM3"));
    // Fills the dialog's list once before the watch begins.
    dialog.deviceWatcher().notifyChanged();
    ASSERT_EQ(dialog.items(), QStringList{"COM3(通信ポート)"});

    // This watcher has no folders; it listens for WM_DEVICECHANGE, which the dialog's own watcher
    // does too.
    DeviceWatcher watcher(nullptr);
    watcher.setSettleMs(100);
    QSignalSpy notices(&watcher, &DeviceWatcher::devicesChanged);
    QSignalSpy dialogNotices(&dialog.deviceWatcher(), &DeviceWatcher::devicesChanged);

    // Configuration queries and changes, not the device list. (Arrival and
    // removal, 0x8000 and up, carry a pointer and cannot be posted.)
    for (WPARAM other : {WPARAM{0x0017}, WPARAM{0x0018}, WPARAM{0x0019}}) post(other);
    // 500 ms is well past the 100 ms settle time, so any notice would have come by now.
    QTest::qWait(500);
    EXPECT_EQ(notices.count(), 0);
    EXPECT_EQ(dialogNotices.count(), 0);

    system.present.append(COMPPORT_NMAE{"COM12", "USB Serial Device"});
    // Five device-list messages 20 ms apart, each within the settle time of the last, so they form
    // one burst.
    for (int i = 0; i < 5; ++i) {
        post(7);
        QTest::qWait(20);
    }
    ASSERT_TRUE(notices.wait(2000));
    // The dialog's watcher may have emitted already; the count check keeps the test from waiting
    // for a signal it has already seen.
    ASSERT_TRUE(dialogNotices.count() == 1 || dialogNotices.wait(2000));
    // A 400 ms pause confirms that the burst gave no second notice.
    QTest::qWait(400);
    EXPECT_EQ(notices.count(), 1);
    EXPECT_EQ(dialogNotices.count(), 1);
    // The refill picks up COM12, which was added to the fake ports before the burst.
    EXPECT_EQ(dialog.items(), (QStringList{"COM3(通信ポート)", "COM12(USB Serial Device)"}));
    DestroyWindow(window);
}
#endif
