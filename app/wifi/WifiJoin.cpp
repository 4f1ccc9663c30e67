/*
 * Runs the automatic Wi-Fi join to the board's access point. CheckJoinValues screens the SSID and
 * pass phrase before anything reaches the system. WifiJoin drives the system's Wi-Fi through a
 * WifiControl that the factory creates on first use. start must come first: asked_ gates offer,
 * and the settings give join its wait time. goBack and the destructor remove the temporary
 * connection, and goBack logs how the previous connection fared.
 */
#include "WifiJoin.h"

#include <QElapsedTimer>

#include "DeveloperLog.h"
#include "LogSink.h"
#include "WifiMessages.h"

namespace ifb {
namespace {

constexpr int kMaxSsidBytes = 32;
constexpr qsizetype kMinPassphrase = 8;
constexpr qsizetype kMaxPassphrase = 63;
constexpr qsizetype kHexKeyLength = 64;

// Printable ASCII runs from 0x20 (space) to 0x7e, so any other character, including a non-Latin
// letter, fails.
bool PrintableAscii(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e) return false;
    return true;
}

// Accepts digits and the letters a to f in either case.
bool HexDigits(const QString& text) {
    for (const QChar c : text)
        if (!c.isDigit() && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')))
            return false;
    return true;
}

}  // namespace

std::optional<QString> CheckJoinValues(const QByteArray& ssid, const QString& passphrase) {
    if (ssid.isEmpty()) return wifi_messages::NoSsid();
    if (ssid.size() > kMaxSsidBytes) return wifi_messages::SsidTooLong();
    if (passphrase.isEmpty()) return wifi_messages::PassphraseEmpty();
    // A pass phrase is 8 to 63 printable ASCII characters; a raw key is exactly 64 hex digits.
    // "abcdefgh" passes as a phrase. 64 hex digits pass as a key although they are too long for a
    // phrase. Seven characters fail both tests.
    const bool passPhrase = passphrase.size() >= kMinPassphrase && passphrase.size() <= kMaxPassphrase &&
                            PrintableAscii(passphrase);
    const bool hexKey = passphrase.size() == kHexKeyLength && HexDigits(passphrase);
    if (!passPhrase && !hexKey) return wifi_messages::PassphraseInvalid();
    return std::nullopt;
}

WifiJoin::WifiJoin(Factory factory) : factory_(std::move(factory)) {}

// A run that ends without the update's own ends still leaves the PC as it was.
WifiJoin::~WifiJoin() {
    if (control_ && control_->hasTemporary()) control_->restore();
}

WifiControl& WifiJoin::control() {
    // The control is created on first use, so a run that never asks for the join never calls the
    // factory.
    if (!control_) control_ = factory_();
    return *control_;
}

void WifiJoin::start(const QString& settingsPath, LogSink& log, bool askedByOperator) {
    settings_ = ReadWifiSettings(settingsPath);
    // A PC that never joins by itself is left alone: no time-outs of a
    // missing service, no password prompt of the system's policy.
    asked_ = askedByOperator || settings_.AutoJoin || settings_.AutoJoinButton;
    // Leftover temporary connections are removed only when the join is asked for and the service
    // is available.
    if (!asked_ || !control().availability().available) return;
    for (const QString& name : control().removeLeftovers())
        log.WriteLog(wifi_messages::LogLeftoverRemoved(name), true);
}

void WifiJoin::offer(JoinInstruction& instruction, const QByteArray& ssid, const QString& passphrase,
                     LogSink& log) {
    // Without a request the instruction stays untouched, so no join is offered.
    if (!asked_) return;
    if (!control().availability().available) {
        // Only the missing-service text is set; no join callback is installed.
        instruction.autoJoinMissing = wifi_messages::StatusText(WifiStatus::NoService, QString(), QString());
        return;
    }
    instruction.joiningText = wifi_messages::Joining(QString::fromUtf8(ssid));
    instruction.joinAtOnce = settings_.AutoJoin;
    // AutoJoin on its own also shows the button.
    instruction.offerButton = settings_.AutoJoinButton || settings_.AutoJoin;
    // The callback holds this and log by reference, so both must outlive the instruction. The ssid
    // and passphrase are captured by value.
    instruction.autoJoin = [this, ssid, passphrase, &log](const std::function<bool()>& stop) {
        return join(ssid, passphrase, stop, log);
    };
}

AutoJoinResult WifiJoin::join(const QByteArray& ssid, const QString& passphrase,
                              const std::function<bool()>& stop, LogSink& log) {
    const QString name = QString::fromUtf8(ssid);
    // Invalid values never reach the system. The refusal is logged and returned as the dialog
    // text, and there is nothing to put back.
    if (const std::optional<QString> refused = CheckJoinValues(ssid, passphrase)) {
        qCDebug(lcWifi).noquote() << "join" << name << "not tried:" << *refused;
        log.WriteLog(wifi_messages::LogJoinFailed(*refused), true);
        return {false, wifi_messages::JoinFailed(*refused)};
    }
    qCDebug(lcWifi).noquote() << "join" << name << "within" << settings_.JoinWaitMs << "ms";
    QElapsedTimer joining;
    joining.start();
    // stop is passed on so the control can end its wait early.
    const WifiJoinResult result = control().join({ssid, passphrase, settings_.JoinWaitMs, stop});
    // The pass phrase stays out: only the status and the system's own words.
    qCDebug(lcWifi).noquote() << "join" << name << "ended after" << joining.elapsed() << "ms: status"
                              << static_cast<int>(result.status) << "device" << result.device
                              << result.detail;
    if (result.status == WifiStatus::Ok) {
        log.WriteLog(wifi_messages::LogJoined(name, result.device, result.previousConnection), true);
        return {true, wifi_messages::Joined(name, result.device)};
    }
    // The log line adds the system's detail after the cause, while the returned text carries the
    // cause alone.
    const QString cause = wifi_messages::StatusText(result.status, name, result.detail);
    log.WriteLog(wifi_messages::LogJoinFailed(
                     cause + (result.detail.isEmpty() ? QString() : QStringLiteral(" ") + result.detail)),
                 true);
    // The manual way starts from the PC's own network.
    goBack(log);
    return {false, wifi_messages::JoinFailed(cause)};
}

void WifiJoin::goBack(LogSink& log) {
    // This tests control_ directly instead of calling control(), so going back never creates a
    // control.
    if (!control_ || !control_->hasTemporary()) return;
    const WifiRestoreReport report = control_->restore();
    qCDebug(lcWifi).noquote() << "back: temporary" << report.temporaryName
                              << (report.temporaryRemoved ? "removed" : "not removed") << "previous"
                              << static_cast<int>(report.previous) << report.previousConnection;
    if (report.temporaryRemoved)
        log.WriteLog(wifi_messages::LogTemporaryRemoved(report.temporaryName), true);
    else
        log.WriteLog(wifi_messages::LogTemporaryNotRemoved(report.temporaryName, report.detail), true);
    // Each outcome for the previous connection gets its own log line, naming the device or the
    // connection as the report gives them.
    switch (report.previous) {
        case WifiRestoreReport::Previous::None:
            log.WriteLog(wifi_messages::LogNoPrevious(report.device), true);
            break;
        case WifiRestoreReport::Previous::Reactivated:
            log.WriteLog(wifi_messages::LogPreviousBack(report.device, report.previousConnection), true);
            break;
        case WifiRestoreReport::Previous::Missing:
            log.WriteLog(wifi_messages::LogPreviousMissing(report.previousConnection), true);
            break;
        case WifiRestoreReport::Previous::Failed:
            log.WriteLog(wifi_messages::LogPreviousFailed(report.previousConnection, report.detail), true);
            break;
    }
}

}  // namespace ifb
