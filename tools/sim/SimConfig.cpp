/*
 * Turns the ifb-sim command line into a SimConfig. ParseSimCommandLine first declares every option
 * on a QCommandLineParser and stops early on a parse error, a help request or a stray positional
 * argument. It then reads each option into a SimConfig through the Parse helper, which keeps only
 * the first error message but lets reading go on. Options that are not given keep the member
 * defaults of SimConfig. The function returns nullopt if any error was recorded, and the filled
 * config otherwise.
 */
#include "SimConfig.h"

#include <QCommandLineParser>

namespace ifb::sim {
namespace {

// Holds the parser and the caller's error string for the helpers below. Callers mostly ignore the
// bool results, because an error is detected afterwards by checking whether the error string is
// non-empty.
struct Parse {
    QCommandLineParser& parser;
    QString* error;

    // Stores the message only while the error string is still empty, so the first problem found is
    // the one reported. It always returns false so helpers can write `return fail(...)`.
    bool fail(const QString& message) {
        if (error->isEmpty()) *error = message;
        return false;
    }

    // An unset option returns true and leaves *out at its default. The value is read in base 10
    // and the bounds are inclusive. For example, --mode 65536 with a maximum of 0xFFFF fails and
    // the mode keeps its old value.
    bool integer(const QString& name, int min, int max, int* out) {
        if (!parser.isSet(name)) return true;
        bool ok = false;
        const int value = parser.value(name).toInt(&ok, 10);
        if (!ok || value < min || value > max)
            return fail(QStringLiteral("--%1 needs a number from %2 to %3").arg(name).arg(min).arg(max));
        *out = value;
        return true;
    }

    // Does not check isSet itself; callers either check it or pass a value they know exists. It
    // accepts 0, and rejects "70000" because it is above 65535, leaving *out unchanged.
    bool port(const QString& text, const QString& name, quint16* out) {
        bool ok = false;
        const uint value = text.toUInt(&ok);
        if (!ok || value > 65535) return fail(QStringLiteral("--%1: bad port \"%2\"").arg(name, text));
        *out = static_cast<quint16>(value);
        return true;
    }

    // An unset option keeps the default. An option given as an empty string does set an empty
    // value, which matters for --ota-password, where empty means no login.
    void text(const QString& name, QByteArray* out) {
        if (parser.isSet(name)) *out = parser.value(name).toLatin1();
    }
};

}  // namespace

// *helpRequested is cleared first, so it is true only on the help path. *helpText is filled on
// every path after parse(), so the caller can print the usage text next to any error.
std::optional<SimConfig> ParseSimCommandLine(const QStringList& arguments, QString* error, QString* helpText,
                                             bool* helpRequested) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated interface board: serial frames on a pty or TCP, "
                       "and the board's OTA receiver."));
    // With this mode a single-dash word such as -mode 4 is read as --mode 4, not as the letters m,
    // o, d, e.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // `flag` declares an option that takes no value; `value` below declares one that takes a
    // single value named by valueName.
    const auto flag = [&](const char* name, const char* help) {
        parser.addOption(QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(help)));
    };
    const auto value = [&](const char* name, const char* help, const char* valueName) {
        parser.addOption(QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(help),
                                            QString::fromLatin1(valueName)));
    };
    parser.addHelpOption();
    flag("pty", "Serve the frames on a new pty (default); its path is the first line on stdout.");
    value("link", "With --pty: make PATH a symlink to the pty.", "PATH");
    value("tcp-listen",
          "Serve the frames to a TCP client on 127.0.0.1:PORT (0 = any free port). A restart drops the "
          "connection and refuses new ones until its quiet time is over.",
          "PORT");
    value("tcp-connect",
          "Serve the frames over a TCP connection to HOST:PORT. A restart drops the connection; the board "
          "connects again when its quiet time is over.",
          "HOST:PORT");
    value("mode", "Board operation mode (default 3).", "N");
    value("model", "Model name (default PL-RZ41-IFB).", "TEXT");
    value("rom", "ROM version (default 1021IFB00).", "TEXT");
    value("rom-after-update", "ROM version after a good update (default: the image's version).", "TEXT");
    value("target-id", "Target id, hexadecimal (default 1234).", "HEX");
    value("ssid", "Station SSID.", "TEXT");
    value("password", "Station pass phrase.", "TEXT");
    value("ap-ssid", "SSID of the board's access point.", "TEXT");
    value("swap-to",
          "On SIGUSR1 another board answers on the same port: its target id (hex), access-point SSID and "
          "mode.",
          "HEX:SSID:MODE");
    value("restart-ms", "Quiet time after a restart (default 300).", "N");
    value("update-boot-ms",
          "Quiet time of the restart that boots a newly received image (default: --restart-ms).", "N");
    flag("keep-mode", "Acknowledge SetIFBMode but keep the mode.");
    value("net-tcp-port", "TCP port in the network block (default 5000).", "PORT");
    value("net-address", "IPv4 address in the network block (default 192.168.0.20).", "ADDR");
    value("net-field1", "16-bit field after the address in the network block (default 5001).", "N");
    value("net-field2", "32-bit field after that (default 3232235530).", "N");
    value("ota-host", "OTA receiver address, also reported by the board (default 127.0.0.1).", "ADDR");
    value("ota-port", "OTA UDP port (default 3232).", "PORT");
    value("ap-port",
          "Port the board reports for its access point (default: the OTA port); "
          "the receiver stays on --ota-port.",
          "PORT");
    value("ota-password", "OTA password (default QN5KDL4072; empty = none).", "TEXT");
    value("ota-auth", "OTA login: md5, pbkdf2, pbkdf2-md5 or none (default md5).", "KIND");
    value("ota-partition", "Size of the app partition in bytes (default 1966080).", "N");
    value("ap-join-ms", "Time until the PC counts as joined in OTA mode (default 500).", "N");
    flag("never-join", "The PC never joins the access point.");
    value("ota-result", "Serial notice after an upload: ok (the verdict), br, none.", "KIND");
    flag("ota-at-start", "Start in OTA mode, as if told so on the serial link.");
    value("ota-timeout-ms", "OTA receiver's idle time-out per read (default 1000).", "N");
    flag("ota-corrupt", "Flip one received image byte (a bad flash write): the MD5 check fails.");
    value("ota-rtt-ms",
          "Every answer of the OTA receiver (UDP and TCP) leaves N ms after what it answers, as over a link "
          "with that round trip; data keeps being read meanwhile (default 0).",
          "N");
    value("ota-flash-kBps",
          "The OTA receiver takes at most N kB/s (1 kB = 1000 bytes), as a board's flash does; TCP's window "
          "closes while it is busy (default 0: no limit).",
          "N");
    flag("ota-ignore-invitations", "The OTA receiver never answers an invitation.");
    flag("ota-no-connect-back",
         "The OTA receiver answers the invitation (and the login) but never connects back to the PC.");
    value("ota-close-after",
          "Cut the OTA data connection (reset) after N bytes received, in the first K uploads "
          "(default: every upload).",
          "N[:K]");
    flag("silent", "Answer nothing.");
    value("ignore-first", "Ignore the first N requests.", "N");
    value("nack-first", "NACK the first N requests (reason default 0).", "N[:REASON]");
    value("nack-command",
          "NACK the first N requests named NAME as the log names them (e.g. SetIFBMode); "
          "without N every one. May be given more than once.",
          "NAME[:N]");
    value("bad-sum-first", "Send the first N replies with a wrong sum.", "N");
    flag("noise", "Send garbage bytes before each reply.");
    flag("split", "Send replies byte by byte.");
    value("reply-delay-ms", "Delay every reply by N ms.", "N");
    value("hangup-after", "Close the port after answering N requests.", "N");
    flag("chatter", "Send unsolicited notices after replies.");
    value("log", "Write one JSON object per line for every frame and event.", "FILE");

    *helpRequested = false;
    // This catches unknown options and options that are missing their value. The parser's own
    // message becomes the error.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        *helpText = parser.helpText();
        return std::nullopt;
    }
    *helpText = parser.helpText();
    if (parser.isSet(QStringLiteral("help"))) {
        *helpRequested = true;
        return std::nullopt;
    }
    // The simulator takes no positional arguments, so the first one found is reported.
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first());
        return std::nullopt;
    }

    SimConfig config;
    // The error string must start empty, because fail() writes only into an empty string and the
    // final check below treats any text as failure.
    error->clear();
    Parse p{parser, error};
    // More than one transport option is an error, but reading continues. In the branches below,
    // --tcp-listen takes precedence over --tcp-connect.
    const int transports = int(parser.isSet(QStringLiteral("pty"))) +
                           int(parser.isSet(QStringLiteral("tcp-listen"))) +
                           int(parser.isSet(QStringLiteral("tcp-connect")));
    if (transports > 1) p.fail(QStringLiteral("choose one of --pty, --tcp-listen, --tcp-connect"));
    if (parser.isSet(QStringLiteral("tcp-listen"))) {
        config.transport = TransportKind::TcpListen;
        p.port(parser.value(QStringLiteral("tcp-listen")), QStringLiteral("tcp-listen"), &config.tcpPort);
    } else if (parser.isSet(QStringLiteral("tcp-connect"))) {
        config.transport = TransportKind::TcpConnect;
        const QString target = parser.value(QStringLiteral("tcp-connect"));
        // The split is at the last colon, so only the final part is the port. A colon index of -1
        // (no colon) or 0 (empty host, as in ":5000") fails. For example, "localhost:7000" gives
        // colon 9, host "localhost" and port "7000".
        const qsizetype colon = target.lastIndexOf(QLatin1Char(':'));
        if (colon <= 0)
            p.fail(QStringLiteral("--tcp-connect needs HOST:PORT"));
        else {
            config.tcpHost = target.left(colon);
            p.port(target.mid(colon + 1), QStringLiteral("tcp-connect"), &config.tcpPort);
        }
    }
    // The link path is read for every transport, so a path given together with a TCP transport can
    // be reported as an error.
    config.linkPath = parser.value(QStringLiteral("link"));
    if (!config.linkPath.isEmpty() && config.transport != TransportKind::Pty)
        p.fail(QStringLiteral("--link goes with --pty"));

    // The mode goes through an int because integer() writes an int. The range check makes the cast
    // to quint16 lossless.
    int mode = config.mode;
    p.integer(QStringLiteral("mode"), 0, 0xFFFF, &mode);
    config.mode = static_cast<quint16>(mode);
    p.text(QStringLiteral("model"), &config.model);
    p.text(QStringLiteral("rom"), &config.rom);
    p.text(QStringLiteral("rom-after-update"), &config.romAfterUpdate);
    // The value is read as hexadecimal, so "1234" gives 0x1234. The value is stored even when the
    // check fails, but any recorded error makes the function return nullopt anyway.
    if (parser.isSet(QStringLiteral("target-id"))) {
        bool ok = false;
        const uint id = parser.value(QStringLiteral("target-id")).toUInt(&ok, 16);
        if (!ok || id > 0xFFFF) p.fail(QStringLiteral("--target-id needs 1 to 4 hex digits"));
        config.targetId = static_cast<quint16>(id);
    }
    p.text(QStringLiteral("ssid"), &config.ssid);
    p.text(QStringLiteral("password"), &config.password);
    p.text(QStringLiteral("ap-ssid"), &config.apSsid);
    // The value needs exactly three parts. When the count is wrong, idOk stays false, so the
    // condition short-circuits before parts[1] is read. Because the split is on every colon, the
    // SSID cannot contain one. For example, "ABCD:IFB-OTA-9:4" gives id 0xABCD, SSID "IFB-OTA-9"
    // and mode 4.
    if (parser.isSet(QStringLiteral("swap-to"))) {
        const QStringList parts = parser.value(QStringLiteral("swap-to")).split(QLatin1Char(':'));
        bool idOk = false;
        bool modeOk = false;
        const uint id = parts.size() == 3 ? parts[0].toUInt(&idOk, 16) : 0;
        const uint swapMode = parts.size() == 3 ? parts[2].toUInt(&modeOk) : 0;
        if (!idOk || !modeOk || id > 0xFFFF || swapMode > 0xFFFF || parts[1].isEmpty())
            p.fail(QStringLiteral("--swap-to needs HEX:SSID:MODE"));
        else
            config.swapTo = SimConfig::SwapBoard{static_cast<quint16>(id), parts[1].toLatin1(),
                                                 static_cast<quint16>(swapMode)};
    }
    // If --update-boot-ms is not given it stays at -1, meaning the restart time is used. A value
    // given on the command line cannot produce -1.
    p.integer(QStringLiteral("restart-ms"), 0, 600000, &config.restartMs);
    p.integer(QStringLiteral("update-boot-ms"), 0, 600000, &config.updateBootMs);
    config.keepMode = parser.isSet(QStringLiteral("keep-mode"));
    if (parser.isSet(QStringLiteral("net-tcp-port")))
        p.port(parser.value(QStringLiteral("net-tcp-port")), QStringLiteral("net-tcp-port"),
               &config.netTcpPort);
    if (parser.isSet(QStringLiteral("net-address"))) {
        const QHostAddress address(parser.value(QStringLiteral("net-address")));
        if (address.protocol() != QAbstractSocket::IPv4Protocol)
            p.fail(QStringLiteral("--net-address needs an IPv4 address"));
        config.netAddress = address.toIPv4Address();
    }
    // This field is 16 bits wide, so it reuses the port parser, including the port parser's error
    // wording.
    if (parser.isSet(QStringLiteral("net-field1")))
        p.port(parser.value(QStringLiteral("net-field1")), QStringLiteral("net-field1"), &config.netField1);
    // The field covers the full 32-bit range through toUInt, so only a non-number or an
    // overflowing value fails.
    if (parser.isSet(QStringLiteral("net-field2"))) {
        bool ok = false;
        config.netField2 = parser.value(QStringLiteral("net-field2")).toUInt(&ok, 10);
        if (!ok) p.fail(QStringLiteral("--net-field2 needs a number from 0 to 4294967295"));
    }

    if (parser.isSet(QStringLiteral("ota-host"))) {
        config.otaHost = QHostAddress(parser.value(QStringLiteral("ota-host")));
        if (config.otaHost.protocol() != QAbstractSocket::IPv4Protocol)
            p.fail(QStringLiteral("--ota-host needs an IPv4 address"));
    }
    if (parser.isSet(QStringLiteral("ota-port")))
        p.port(parser.value(QStringLiteral("ota-port")), QStringLiteral("ota-port"), &config.otaPort);
    // The optional is filled only when the port parses. If it stays unset, the board reports
    // otaPort.
    if (parser.isSet(QStringLiteral("ap-port"))) {
        quint16 apPort = 0;
        if (p.port(parser.value(QStringLiteral("ap-port")), QStringLiteral("ap-port"), &apPort))
            config.apPort = apPort;
    }
    p.text(QStringLiteral("ota-password"), &config.otaPassword);
    if (parser.isSet(QStringLiteral("ota-auth"))) {
        const QString kind = parser.value(QStringLiteral("ota-auth"));
        if (kind == QLatin1String("md5"))
            config.otaAuth = OtaAuth::Md5;
        else if (kind == QLatin1String("pbkdf2"))
            config.otaAuth = OtaAuth::Pbkdf2;
        else if (kind == QLatin1String("pbkdf2-md5"))
            config.otaAuth = OtaAuth::Pbkdf2Md5;
        else if (kind == QLatin1String("none"))
            config.otaAuth = OtaAuth::None;
        else
            p.fail(QStringLiteral("--ota-auth: md5, pbkdf2, pbkdf2-md5 or none"));
    }
    // An empty password forces no login whatever --ota-auth says. This line must come after the
    // --ota-auth block, or --ota-auth md5 would override it.
    if (config.otaPassword.isEmpty()) config.otaAuth = OtaAuth::None;
    // The size goes through an int temporary. The maximum of 16 MiB, 16777216, fits in an int.
    int partition = static_cast<int>(config.otaPartitionSize);
    p.integer(QStringLiteral("ota-partition"), 1, 16 * 1024 * 1024, &partition);
    config.otaPartitionSize = partition;
    p.integer(QStringLiteral("ap-join-ms"), 0, 600000, &config.apJoinMs);
    config.neverJoin = parser.isSet(QStringLiteral("never-join"));
    if (parser.isSet(QStringLiteral("ota-result"))) {
        const QString kind = parser.value(QStringLiteral("ota-result"));
        if (kind == QLatin1String("ok"))
            config.otaResult = OtaResult::Verdict;
        else if (kind == QLatin1String("br"))
            config.otaResult = OtaResult::ForceBr;
        else if (kind == QLatin1String("none"))
            config.otaResult = OtaResult::NoNotice;
        else
            p.fail(QStringLiteral("--ota-result: ok, br or none"));
    }
    config.otaAtStart = parser.isSet(QStringLiteral("ota-at-start"));
    // The receiver's idle time-out must be at least 10 ms.
    p.integer(QStringLiteral("ota-timeout-ms"), 10, 600000, &config.otaTimeoutMs);
    config.otaCorrupt = parser.isSet(QStringLiteral("ota-corrupt"));
    p.integer(QStringLiteral("ota-rtt-ms"), 0, 60000, &config.otaRttMs);
    p.integer(QStringLiteral("ota-flash-kBps"), 0, 1000000, &config.otaFlashKBps);
    config.otaIgnoreInvitations = parser.isSet(QStringLiteral("ota-ignore-invitations"));
    config.otaNoConnectBack = parser.isSet(QStringLiteral("ota-no-connect-back"));
    // The value has the form N or N:K. split always returns at least one element, so parts[0]
    // exists. For example, "4096:2" gives 4096 bytes in the first 2 uploads, and "4096" gives
    // uploads 0, meaning every upload. A byte count below 1 is rejected.
    if (parser.isSet(QStringLiteral("ota-close-after"))) {
        const QStringList parts = parser.value(QStringLiteral("ota-close-after")).split(QLatin1Char(':'));
        bool ok = parts.size() <= 2;
        const int bytes = ok ? parts[0].toInt(&ok) : 0;
        const int uploads = ok && parts.size() == 2 ? parts[1].toInt(&ok) : 0;
        if (!ok || bytes < 1 || uploads < 0)
            p.fail(QStringLiteral("--ota-close-after needs N (1 or more) or N:K"));
        config.otaCloseAfter = bytes;
        config.otaCloseUploads = uploads;
    }

    config.silent = parser.isSet(QStringLiteral("silent"));
    p.integer(QStringLiteral("ignore-first"), 0, 1000000, &config.ignoreFirst);
    // REASON is read with base 0, so "68" is decimal, "0x44" is hexadecimal and a leading 0 means
    // octal. A negative count is rejected.
    if (parser.isSet(QStringLiteral("nack-first"))) {
        const QStringList parts = parser.value(QStringLiteral("nack-first")).split(QLatin1Char(':'));
        bool ok = parts.size() <= 2;
        const int count = ok ? parts[0].toInt(&ok) : 0;
        if (!ok || count < 0) p.fail(QStringLiteral("--nack-first needs N or N:REASON"));
        config.nackFirst = count;
        if (ok && parts.size() == 2) {
            const uint reason = parts[1].toUInt(&ok, 0);
            if (!ok || reason > 255)
                p.fail(QStringLiteral("--nack-first: REASON is a byte (e.g. 68 or 0x44)"));
            config.nackReason = static_cast<quint8>(reason);
        }
    }
    // The option can be repeated. A bare NAME stores -1, meaning every request with that name; an
    // explicit "NAME:-1" means the same. A later item with the same NAME replaces the earlier one.
    // The loop stops at the first bad item. For example, "SetIFBMode:2" refuses the first two
    // SetIFBMode requests.
    for (const QString& item : parser.values(QStringLiteral("nack-command"))) {
        const QStringList parts = item.split(QLatin1Char(':'));
        bool ok = parts.size() <= 2 && !parts[0].isEmpty();
        const int count = ok && parts.size() == 2 ? parts[1].toInt(&ok) : -1;
        if (!ok || count < -1) {
            p.fail(QStringLiteral("--nack-command needs NAME or NAME:N"));
            break;
        }
        config.nackCommands[parts[0]] = count;
    }
    p.integer(QStringLiteral("bad-sum-first"), 0, 1000000, &config.badSumFirst);
    config.noise = parser.isSet(QStringLiteral("noise"));
    config.split = parser.isSet(QStringLiteral("split"));
    p.integer(QStringLiteral("reply-delay-ms"), 0, 600000, &config.replyDelayMs);
    // If the option is not given, the default of -1 (never hang up) stays.
    p.integer(QStringLiteral("hangup-after"), 0, 1000000, &config.hangupAfter);
    config.chatter = parser.isSet(QStringLiteral("chatter"));
    // The log path is empty when --log is not given.
    config.logPath = parser.value(QStringLiteral("log"));

    // Any message recorded by Parse since the clear above turns the whole result into nullopt,
    // even if every other option was valid.
    if (!error->isEmpty()) return std::nullopt;
    return config;
}

}  // namespace ifb::sim
