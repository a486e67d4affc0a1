/*
 * Lists the devices found on the local network after a fixed wait, either as tab-separated lines
 * or as a single JSON array on stdout. The constructor arms a single-shot timer whose timeout
 * calls print. start can first bring up a LocalSend server and discovery, so that both sources
 * gather devices during the same wait. print reads the peers from m_browser and the LocalSend
 * devices, marks which fingerprints the local trust list holds, writes the listing and emits
 * finished with the done code.
 */
#include "cli/listcommand.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

#include "cli/exitcode.h"
#include "discovery/localsendlisting.h"
#include "discovery/serviceannouncer.h"
#include "engine/laneidentity.h"
#include "identity/fingerprint.h"
#include "identity/identity.h"
#include "identity/truststore.h"
#include "localsend/discovery.h"
#include "localsend/server.h"

// The timer fires once, after waitMs, and its timeout is the only path to print.
ListCommand::ListCommand(bool json, int waitMs, bool localSend, QObject* parent)
    : QObject(parent), m_json(json), m_localSend(localSend), m_browser(this) {
    m_wait.setSingleShot(true);
    m_wait.setInterval(waitMs);
    connect(&m_wait, &QTimer::timeout, this, &ListCommand::print);
}

ListCommand::~ListCommand() = default;

// LocalSend discovery starts before the timer, so its devices are searched for during the whole
// wait.
void ListCommand::start() {
    if (m_localSend) {
        startLocalSend();
    }
    m_wait.start();
}

// LocalSend devices answer an announcement by registering with the announcer's server.
void ListCommand::startLocalSend() {
    // A missing identity does not stop the listing: own stays null, and the error text is not
    // reported.
    QString error;
    const auto identity = LaneIdentity::load(Identity::defaultFolder(), &error);
    const Identity* own = identity ? &identity->identity() : nullptr;
    m_server = std::make_unique<localsend::Server>(own);
    // Port 0 lets the system pick a free port. If listening fails, the server is dropped and
    // m_discovery is never created, so the listing holds only the other peers.
    if (!m_server->listen(QHostAddress::AnyIPv4, 0)) {
        m_server.reset();
        return;
    }
    // This describes this device to others; its port and fingerprint come from the server just
    // started, so registrations reach that server.
    localsend::DeviceInfo self;
    self.alias = ServiceAnnouncer::defaultName();
    self.deviceModel = QStringLiteral("Ruvo");
    self.deviceType = QStringLiteral("headless");
    self.fingerprint = m_server->fingerprint();
    self.port = m_server->serverPort();
    self.https = m_server->secure();
    m_server->receiver().setDevice(self);
    m_discovery = std::make_unique<localsend::Discovery>(self, own);
    // Devices that register with the server are handed to discovery, so devices that answer by
    // registering also appear in the list.
    connect(&m_server->receiver(), &localsend::Receiver::registered, m_discovery.get(),
            &localsend::Discovery::addRegistered);
    m_discovery->start(true);
}

void ListCommand::print() {
    const QList<PeerBrowser::Peer> peers = m_browser.peers();
    // Whether the user trusts the fingerprint a copy announces: a hint for choosing where to
    // send, never proof (the lane's handshake is). A list that cannot be read trusts nobody.
    TrustStore trusted(Identity::defaultFolder());
    // On a failed load the error goes to stderr, and the listing goes on.
    QString error;
    if (!trusted.load(&error)) {
        std::fprintf(stderr, "ruvo-cli: %s\n", error.toLocal8Bit().constData());
    }
    // A peer with no fingerprint is never trusted.
    const auto trusts = [&trusted](const PeerBrowser::Peer& peer) {
        return !peer.fingerprint.isEmpty() && trusted.isTrusted(peer.fingerprint);
    };
    // A copy of Ruvo that also serves LocalSend is listed once, by its own protocol.
    const QList<localsend::Discovery::Device> devices =
        m_discovery ? localSendOnly(m_discovery->devices(), peers)
                    : QList<localsend::Discovery::Device>();
    // The JSON output is one array on one line: first the Ruvo peers with their lane and trust
    // fields, then the LocalSend devices with lane false and localsend true.
    if (m_json) {
        QJsonArray list;
        for (const PeerBrowser::Peer& peer : peers) {
            list.append(QJsonObject{{QStringLiteral("name"), peer.name},
                                    {QStringLiteral("address"), peer.address},
                                    {QStringLiteral("port"), int(peer.port)},
                                    {QStringLiteral("lane"), peer.lane},
                                    {QStringLiteral("fingerprint"), peer.fingerprint},
                                    {QStringLiteral("trusted"), trusts(peer)}});
        }
        for (const localsend::Discovery::Device& device : devices) {
            list.append(
                QJsonObject{{QStringLiteral("name"), localsend::printable(device.info.alias)},
                            {QStringLiteral("address"), device.address.toString()},
                            {QStringLiteral("port"), int(device.info.port)},
                            {QStringLiteral("lane"), false},
                            {QStringLiteral("localsend"), true},
                            {QStringLiteral("https"), device.info.https},
                            {QStringLiteral("deviceType"), device.info.deviceType},
                            {QStringLiteral("fingerprint"), device.info.fingerprint}});
        }
        std::fputs(QJsonDocument(list).toJson(QJsonDocument::Compact).append('\n').constData(),
                   stdout);
    } else {
        // Each line holds the name, address, port and kind of connection, then two more columns:
        // the short fingerprint and the trust, or "-" and "-" when the peer has no fingerprint.
        for (const PeerBrowser::Peer& peer : peers) {
            const QString trust =
                peer.fingerprint.isEmpty()
                    ? QStringLiteral("-\t-")
                    : QStringLiteral("%1\t%2").arg(fingerprint::shortForm(peer.fingerprint),
                                                   trusts(peer) ? QStringLiteral("de confianza")
                                                                : QStringLiteral("sin verificar"));
            const QString line =
                QStringLiteral("%1\t%2\t%3\t%4\t%5\n")
                    .arg(peer.name, peer.address)
                    .arg(peer.port)
                    .arg(peer.lane ? QStringLiteral("via rapida") : QStringLiteral("clasico"),
                         trust);
            std::fputs(line.toLocal8Bit().constData(), stdout);
        }
        for (const localsend::Discovery::Device& device : devices) {
            const QString line =
                QStringLiteral("%1\t%2\t%3\tLocalSend\n")
                    .arg(localsend::printable(device.info.alias), device.address.toString())
                    .arg(device.info.port);
            std::fputs(line.toLocal8Bit().constData(), stdout);
        }
        // An empty result is reported on stderr only, so stdout stays empty for scripts, and the
        // command still finishes with the done code.
        if (peers.isEmpty() && devices.isEmpty()) {
            std::fputs("ruvo-cli: no se encontro ninguna copia en la red local\n", stderr);
        }
    }
    std::fflush(stdout);
    emit finished(kExitDone);
}
