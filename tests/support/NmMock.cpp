/*
 * Runs a fake NetworkManager for tests on a private D-Bus daemon. busAddress starts that daemon
 * once per test process and points the system-bus address at it. start then launches
 * python-dbusmock with its networkmanager template, waits until the service name is registered,
 * and replaces the add-and-activate and deactivate methods with scripts that end the way the test
 * chose. The add helpers, property queries and call-log readers all go through Call and mockCall,
 * so they work only after start has succeeded.
 */
#include "NmMock.h"

#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <csignal>

namespace ifb::test {
namespace {

// Object paths of the mocked NetworkManager API; kMockIface is dbusmock's control interface, which
// adds methods, devices and connections to the mock.
const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kManager = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kSettings = QStringLiteral("/org/freedesktop/NetworkManager/Settings");
const QString kMockIface = QStringLiteral("org.freedesktop.DBus.Mock");

// Children die with the test process, also when it crashes.
void DieWithParent() {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// Without /usr/bin/python3 the name is looked up on PATH, whose interpreter may lack the dbusmock
// module.
QString Python() {
    // dbusmock is a Debian package: the system's interpreter has it.
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                 : QStringLiteral("python3");
}

// NetworkManager's AddAndActivateConnection (and AddAndActivateConnection2,
// whose options come fourth) as the tests need it: the saved connection keeps
// exactly the settings it was given, and the activation ends as the test
// chose ({STATE} and the refusal timer).
const char kAddAndActivate[] = R"(
import dbus, dbusmock
from gi.repository import GLib
s = dbusmock.get_object('/org/freedesktop/NetworkManager/Settings')
conn = s.SettingsAddConnection(args[0])
if len(args) > 3 and str(args[3].get('persist', 'disk')) == 'volatile':
    dbusmock.get_object(conn).volatile = True
n = len(self.Get('org.freedesktop.NetworkManager', 'ActiveConnections'))
ac = self.AddActiveConnection([args[1]], conn, args[2], 'Temp%d' % n, dbus.UInt32({STATE}))
if {REFUSE}:
    env = {'dbus': dbus, 'dbusmock': dbusmock, 'args': [ac, args[1]]}
    GLib.timeout_add(300, lambda code=REFUSE, env=env: exec(code, env))
ret = (dbus.ObjectPath(conn), dbus.ObjectPath(ac))
if len(args) > 3:
    ret = ret + (dbus.Dictionary({}, signature='sv'),)
)";

// The active connection goes down as NetworkManager reports a refused key.
const char kRefuse[] = R"(
o = dbusmock.get_object(args[0])
o.Set('org.freedesktop.NetworkManager.Connection.Active', 'State', dbus.UInt32(4))
o.EmitSignal('org.freedesktop.NetworkManager.Connection.Active', 'StateChanged', 'uu', [dbus.UInt32(4), dbus.UInt32(9)])
d = dbusmock.get_object(args[1])
d.Set('org.freedesktop.NetworkManager.Device', 'StateReason', dbus.Struct((dbus.UInt32(120), dbus.UInt32(7)), signature='uu'))
)";

// Takes down only the connection's own devices (the template's version
// disconnects every device); a volatile profile goes with it.
const char kDeactivate[] = R"(
import dbusmock
o = dbusmock.get_object(args[0])
conn = o.Get('org.freedesktop.NetworkManager.Connection.Active', 'Connection')
for d in o.Get('org.freedesktop.NetworkManager.Connection.Active', 'Devices'):
    self.RemoveActiveConnection(d, args[0])
try:
    c = dbusmock.get_object(conn)
except KeyError:
    c = None
if c is not None and getattr(c, 'volatile', False):
    c.ConnectionDelete(c)
)";

// Every D-Bus call to the mocked service blocks for up to 10 seconds and returns the reply or
// error message unchecked; callers test its type or arguments.
QDBusMessage Call(const QString& path, const QString& iface, const QString& method,
                  const QVariantList& args) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, path, iface, method);
    message.setArguments(args);
    return NmMock::bus().call(message, QDBus::Block, 10000);
}

// Reads one property through Properties.Get and unwraps the QDBusVariant; an error reply or empty
// reply gives an invalid QVariant, which callers turn into an empty path, list or string.
QVariant Property(const QString& path, const QString& iface, const QString& name) {
    const QDBusMessage reply =
        Call(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), {iface, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

}  // namespace

// Builds the "user:name" entry for a connection's permissions from the effective user; if getpwuid
// finds no entry, the USER environment variable supplies the name.
QString CurrentUserPermission() {
    const passwd* entry = getpwuid(geteuid());
    return QStringLiteral("user:") +
           (entry ? QString::fromLocal8Bit(entry->pw_name) : qEnvironmentVariable("USER"));
}

QString NmMock::busAddress() {
    // The folder is static so the socket outlives this call; the lambda runs once, so an empty
    // address after a failed start is cached and never retried.
    static QTemporaryDir folder;
    static const QString address = [] {
        // Lives as long as the test process (and dies with it).
        static QProcess* daemon = new QProcess;
        daemon->setChildProcessModifier(DieWithParent);
        daemon->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString socket =
            QStringLiteral("unix:path=") + folder.filePath(QStringLiteral("system_bus_socket"));
        // The session configuration runs on a socket of our own, and --print-address=1 writes the
        // bus address to standard output, where it is read below.
        daemon->start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                       QStringLiteral("--print-address=1"), QStringLiteral("--address=") + socket});
        if (!daemon->waitForStarted(5000)) return QString();
        QByteArray line;
        QElapsedTimer clock;
        clock.start();
        // Collects output in 100 ms waits until a full line arrives, giving up after 5 seconds or
        // when no more data comes.
        while (!line.contains('\n') && clock.elapsed() < 5000 && daemon->waitForReadyRead(100))
            line += daemon->readAllStandardOutput();
        const QString printed = QString::fromUtf8(line).trimmed();
        if (printed.isEmpty()) return QString();
        // The system-bus address is set before any system-bus connection is opened and before
        // dbusmock is launched, so the child, started with --system, inherits it.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", printed.toUtf8());
        return printed;
    }();
    return address;
}

NmMock::NmMock() {
    // Registers the a{sa{sv}} map type so addSavedConnection can send connection settings and
    // connectionIds can cast the replies.
    qDBusRegisterMetaType<QMap<QString, QVariantMap>>();
    // The bus is started here, so the environment variable is already set when a test builds the
    // code under test.
    busAddress();
}

NmMock::~NmMock() {
    kill();
}

// Returns false with error_ naming the missing package when the daemon, the interpreter or the
// template fails; the method scripts are installed only after the service name appears.
bool NmMock::start(Activation activation, AddApi api) {
    if (busAddress().isEmpty()) {
        error_ = QStringLiteral("dbus-daemon did not start (package dbus-daemon)");
        return false;
    }
    process_.setChildProcessModifier(DieWithParent);
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    // The -l option logs every call to calls.log in the private folder; calls() reads it back.
    process_.start(Python(), {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                              QStringLiteral("--template"), QStringLiteral("networkmanager"),
                              QStringLiteral("-l"), dir_.filePath(QStringLiteral("calls.log"))});
    if (!process_.waitForStarted(5000)) {
        error_ = QStringLiteral("python3 -m dbusmock did not start (package python3-dbusmock)");
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    // Polls every 50 ms; it fails if dbusmock exits or 15 seconds pass without the name
    // registering.
    while (!bus().interface()->isServiceRegistered(kService).value()) {
        if (process_.state() != QProcess::Running || clock.elapsed() > 15000) {
            error_ = QStringLiteral(
                "dbusmock's networkmanager template did not come up (package python3-dbusmock)");
            return false;
        }
        QThread::msleep(50);
    }
    // {STATE} becomes 2 for Succeeds and 1 for any other activation.
    QString code = QString::fromLatin1(kAddAndActivate);
    code.replace(QStringLiteral("{STATE}"),
                 activation == Activation::Succeeds ? QStringLiteral("2") : QStringLiteral("1"));
    // The refusal script is prepended as the triple-quoted string REFUSE, and {REFUSE} becomes
    // True only for AuthRefused; the method then execs REFUSE 300 ms later with the new active
    // connection and the device.
    code.prepend(
        QStringLiteral("REFUSE = %1%2%1\n").arg(QStringLiteral("'''"), QString::fromLatin1(kRefuse)));
    code.replace(QStringLiteral("{REFUSE}"),
                 activation == Activation::AuthRefused ? QStringLiteral("True") : QStringLiteral("False"));
    // One script serves both add methods: with four arguments, the len(args) > 3 branches read the
    // persist option and append an empty a{sv} to the reply.
    mockCall(kManager, QStringLiteral("AddMethod"),
             {kService, QStringLiteral("AddAndActivateConnection"), QStringLiteral("a{sa{sv}}oo"),
              QStringLiteral("oo"), code});
    // Only WithVolatile installs AddAndActivateConnection2 with this script.
    if (api == AddApi::WithVolatile)
        mockCall(kManager, QStringLiteral("AddMethod"),
                 {kService, QStringLiteral("AddAndActivateConnection2"), QStringLiteral("a{sa{sv}}ooa{sv}"),
                  QStringLiteral("ooa{sv}"), code});
    mockCall(kManager, QStringLiteral("AddMethod"),
             {kService, QStringLiteral("DeactivateConnection"), QStringLiteral("o"), QString(),
              QString::fromLatin1(kDeactivate)});
    // mockCall stores each failed reply in error_, so this is false if any AddMethod call failed.
    return error_.isEmpty();
}

// Does nothing if dbusmock is not running; after killing it, waits up to 5 seconds for the bus to
// drop the name, so a following start polls for a fresh registration.
void NmMock::kill() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(5000);
    // The bus notices the name is gone a moment later.
    QElapsedTimer clock;
    clock.start();
    while (bus().interface()->isServiceRegistered(kService).value() && clock.elapsed() < 5000)
        QThread::msleep(20);
}

// Returns the first reply argument as a string (the new object's path for the Add methods), or an
// empty string with error_ set on an error reply.
QString NmMock::mockCall(const QString& path, const QString& method, const QVariantList& args) {
    const QDBusMessage reply = Call(path, kMockIface, method, args);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        error_ = method + QStringLiteral(": ") + reply.errorMessage();
        return {};
    }
    return reply.arguments().isEmpty() ? QString() : reply.arguments().first().toString();
}

QString NmMock::addWifiDevice(const QString& name, int state) {
    return mockCall(kManager, QStringLiteral("AddWiFiDevice"), {name, name, state});
}

QString NmMock::addEthernetDevice(const QString& name) {
    // Ethernet devices are always added in state kActivated.
    return mockCall(kManager, QStringLiteral("AddEthernetDevice"), {name, name, kActivated});
}

QString NmMock::addAccessPoint(const QString& device, const QString& name, const QString& ssid) {
    // WPA2 personal (the template knows key management PSK only), 2.4 GHz, strong.
    return mockCall(kManager, QStringLiteral("AddAccessPoint"),
                    {device, name, ssid, QStringLiteral("00:11:22:33:44:55"), 2u, 2412u, 54000u,
                     QVariant::fromValue(static_cast<uchar>(80)), 0x100u});
}

// The board's SSID is visible on wlan0 but not connected; only the "Office" connection is active,
// and its settings path is kept for removal or checks.
NmMock::Office NmMock::addOfficeWithBoard(const QString& boardSsid) {
    Office office;
    office.wlan0 = addWifiDevice(QStringLiteral("wlan0"), kActivated);
    addAccessPoint(office.wlan0, QStringLiteral("office"), QStringLiteral("Office"));
    addAccessPoint(office.wlan0, QStringLiteral("board"), boardSsid);
    office.connection =
        addActiveWifiConnection(office.wlan0, QStringLiteral("Office"), QStringLiteral("Office"));
    return office;
}

// Saves a wpa-psk connection, then finds the access point whose Ssid bytes equal the UTF-8 of ssid
// (a later match overrides an earlier one) and activates the connection on it under the name id.
QString NmMock::addActiveWifiConnection(const QString& device, const QString& id, const QString& ssid) {
    const QString settings = mockCall(kManager, QStringLiteral("AddWiFiConnection"),
                                      {device, id, ssid, QStringLiteral("wpa-psk")});
    QString point;
    for (const QDBusObjectPath& p : qdbus_cast<QList<QDBusObjectPath>>(
             Property(device, QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless"),
                      QStringLiteral("AccessPoints")))) {
        if (Property(p.path(), QStringLiteral("org.freedesktop.NetworkManager.AccessPoint"),
                     QStringLiteral("Ssid"))
                .toByteArray() == ssid.toUtf8())
            point = p.path();
    }
    mockCall(kManager, QStringLiteral("AddActiveConnection"), {QStringList{device}, settings, point, id, 2u});
    return settings;
}

// Goes through the real Settings.AddConnection rather than the mock interface, so the profile has
// only these keys: wireless type, no autoconnect, and the given permissions, for example
// CurrentUserPermission(). An error reply gives an empty path.
QString NmMock::addSavedConnection(const QString& id, const QStringList& permissions) {
    QMap<QString, QVariantMap> settings;
    settings[QStringLiteral("connection")] =
        QVariantMap{{QStringLiteral("id"), id},
                    {QStringLiteral("type"), QStringLiteral("802-11-wireless")},
                    {QStringLiteral("autoconnect"), false},
                    {QStringLiteral("permissions"), permissions}};
    const QDBusMessage reply = Call(kSettings, QStringLiteral("org.freedesktop.NetworkManager.Settings"),
                                    QStringLiteral("AddConnection"), {QVariant::fromValue(settings)});
    return reply.arguments().isEmpty() ? QString()
                                       : reply.arguments().first().value<QDBusObjectPath>().path();
}

void NmMock::removeConnection(const QString& device, const QString& settingsPath) {
    mockCall(kManager, QStringLiteral("RemoveWifiConnection"), {device, settingsPath});
}

// Each log line loses everything up to and including its first space, so "X AddMethod …" becomes
// "AddMethod …"; a line without a space is kept whole. A missing log gives an empty list.
QStringList NmMock::calls() const {
    QFile file(dir_.filePath(QStringLiteral("calls.log")));
    QStringList out;
    if (!file.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty()) continue;
        out.append(QString::fromUtf8(line.mid(line.indexOf(' ') + 1)));
    }
    return out;
}

// A method matches only as a whole first word, so "AddConnection" does not match "AddConnection2
// …".
QStringList NmMock::calls(const QString& method) const {
    QStringList out;
    for (const QString& line : calls())
        if (line.startsWith(method + QLatin1Char(' ')) || line == method) out.append(line);
    return out;
}

// Ids come in ListConnections order; a connection whose GetSettings reply is empty is skipped.
QStringList NmMock::connectionIds() {
    QStringList ids;
    const QDBusMessage listed = Call(kSettings, QStringLiteral("org.freedesktop.NetworkManager.Settings"),
                                     QStringLiteral("ListConnections"), {});
    if (listed.arguments().isEmpty()) return ids;
    for (const QDBusObjectPath& path : qdbus_cast<QList<QDBusObjectPath>>(listed.arguments().first())) {
        const QDBusMessage got =
            Call(path.path(), QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection"),
                 QStringLiteral("GetSettings"), {});
        if (got.arguments().isEmpty()) continue;
        const auto settings = qdbus_cast<QMap<QString, QVariantMap>>(got.arguments().first());
        ids.append(settings.value(QStringLiteral("connection")).value(QStringLiteral("id")).toString());
    }
    return ids;
}

// "/" is the D-Bus null object path, so both it and an unreadable property mean no active
// connection and give an empty id.
QString NmMock::activeOn(const QString& device) {
    const QString active = Property(device, QStringLiteral("org.freedesktop.NetworkManager.Device"),
                                    QStringLiteral("ActiveConnection"))
                               .value<QDBusObjectPath>()
                               .path();
    if (active.isEmpty() || active == QStringLiteral("/")) return {};
    return Property(active, QStringLiteral("org.freedesktop.NetworkManager.Connection.Active"),
                    QStringLiteral("Id"))
        .toString();
}

}  // namespace ifb::test
