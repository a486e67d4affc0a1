#pragma once

#include <QList>

#include "discovery/peerbrowser.h"
#include "localsend/discovery.h"

// The LocalSend devices to list beside the copies found by their own announcement. A copy
// of Ruvo that also serves LocalSend is found both ways, from the same address and with its
// announced name as its LocalSend alias: it is listed once, by its own protocol.
QList<localsend::Discovery::Device> localSendOnly(
    const QList<localsend::Discovery::Device>& devices, const QList<PeerBrowser::Peer>& peers);
