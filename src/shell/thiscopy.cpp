/*
 * Builds the texts that name this copy and the sender of an offer. localAddresses collects the
 * IPv4 addresses of interfaces that are up, and thisCopyText joins them with the name. senderText
 * names an address by a peer announcing from it. offerSenderText also requires the same
 * fingerprint when the offer carries one.
 */
#include "shell/thiscopy.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include "common/localsendname.h"
#include "identity/fingerprint.h"

namespace {

// A port equal to this, or 0, is left off the addresses shown.
constexpr quint16 kClassicPort = 9950;

}  // namespace

QStringList localAddresses() {
    QStringList addresses;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        const auto flags = interface.flags();
        if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack)) {
            continue;
        }
        const auto entries = interface.addressEntries();
        for (const QNetworkAddressEntry& entry : entries) {
            const QHostAddress ip = entry.ip();
            // Loopback addresses are skipped here too, in case one is found on an interface that
            // is not flagged as loopback.
            if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback()) {
                addresses.append(ip.toString());
            }
        }
    }
    // An address found on two interfaces is shown once, in the order it was first found.
    addresses.removeDuplicates();
    return addresses;
}

QString thisCopyText(const QString& name, const QStringList& addresses, quint16 port) {
    QStringList reachable;
    for (const QString& address : addresses) {
        reachable.append(port == kClassicPort || port == 0
                             ? address
                             : QStringLiteral("%1:%2").arg(address).arg(port));
    }
    return QStringLiteral("Este equipo: %1\nDirecciones: %2")
        .arg(name, reachable.isEmpty() ? QStringLiteral("ninguna")
                                       : reachable.join(QStringLiteral(", ")));
}

QString senderText(const QString& address, const QList<PeerBrowser::Peer>& peers) {
    for (const PeerBrowser::Peer& peer : peers) {
        // The first peer at the address that has a name wins. A peer with no name is passed over,
        // so a later one can still name the address.
        if (peer.address == address && !peer.name.isEmpty()) {
            return QStringLiteral("%1 (%2)").arg(peer.name, address);
        }
    }
    return address;
}

QString offerSenderText(const TransferOffer& offer, const QList<PeerBrowser::Peer>& peers) {
    // A LocalSend offer without a certificate is named as the device describes itself, with no
    // trust words.
    if (offer.viaLocalSend && offer.senderFingerprint.isEmpty()) {
        return localSendName(offer.senderName, offer.senderModel, offer.address);
    }
    if (offer.senderFingerprint.isEmpty()) {
        return senderText(offer.address, peers);
    }
    // If no peer gives the same fingerprint, senderText falls back to the bare address.
    QList<PeerBrowser::Peer> same;
    for (const PeerBrowser::Peer& peer : peers) {
        if (peer.fingerprint == offer.senderFingerprint) {
            same.append(peer);
        }
    }
    return QStringLiteral("%1, %2 %3")
        .arg(offer.viaLocalSend ? localSendName(offer.senderName, offer.senderModel, offer.address)
                                : senderText(offer.address, same),
             offer.senderTrusted ? QStringLiteral("de confianza") : QStringLiteral("sin verificar"),
             fingerprint::shortForm(offer.senderFingerprint));
}
