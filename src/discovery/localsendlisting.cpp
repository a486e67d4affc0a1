/*
 * Filters the LocalSend device list against the peers found by this program's own discovery. A
 * device is dropped when its address text and its alias both equal one peer's address and name;
 * the others keep their order.
 */
#include "discovery/localsendlisting.h"

#include <algorithm>

QList<localsend::Discovery::Device> localSendOnly(
    const QList<localsend::Discovery::Device>& devices, const QList<PeerBrowser::Peer>& peers) {
    QList<localsend::Discovery::Device> only;
    for (const localsend::Discovery::Device& device : devices) {
        const QString address = device.address.toString();
        const bool copy =
            std::any_of(peers.begin(), peers.end(), [&](const PeerBrowser::Peer& peer) {
                return peer.address == address && peer.name == device.info.alias;
            });
        if (!copy) {
            only.append(device);
        }
    }
    return only;
}
