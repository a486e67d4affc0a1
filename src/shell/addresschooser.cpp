/*
 * Builds the address field's drop-down list and completions from three sources, read afresh on
 * every call: the peers of the PeerBrowser, the LocalSend devices that are not also peers, and the
 * recent addresses. entries() merges them in that order. update() rebuilds the completer's strings
 * and the arrow's visibility whenever a source changes. popup(), choose() and
 * localSendFingerprint() call entries() at the moment they run, so they match the current state.
 * Filling the field and asking for pairing do nothing while the field is read-only.
 */
#include "shell/addresschooser.h"

#include <QAction>
#include <QCompleter>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QStringListModel>

#include <utility>

#include "discovery/localsendlisting.h"
#include "discovery/peerbrowser.h"
#include "engine/peeraddress.h"
#include "localsend/discovery.h"
#include "shell/tabicons.h"

namespace {

// A small downward arrow, drawn in the field's text colour.
QIcon arrowIcon(const QColor& colour) {
    QPixmap pixmap(9, 9);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    const QPointF points[] = {{1, 3}, {8, 3}, {4.5, 7}};
    painter.drawPolygon(points, 3);
    return QIcon(pixmap);
}

// What choosing a found copy puts in the field: its address, with the port it announced
// unless that is the classic one (a copy may listen elsewhere, its lane one port above).
QString fieldAddress(const PeerBrowser::Peer& peer) {
    // An announced port of 0 is read as the classic port before rememberedAddress builds the text.
    const quint16 port = peer.port == 0 ? kClassicPort : peer.port;
    return rememberedAddress({PeerAddress::Kind::Dotted, peer.address, port});
}

}  // namespace

AddressChooser::AddressChooser(QLineEdit* field, PeerBrowser* browser, QObject* parent)
    : QObject(parent),
      m_field(field),
      m_browser(browser),
      m_arrow(new QAction(arrowIcon(field->palette().color(QPalette::Text)),
                          QStringLiteral("Direcciones"), field)),
      m_menu(new QMenu(field)),
      m_pairMenu(new QMenu(QStringLiteral("Emparejar"), m_menu)),
      m_completions(new QStringListModel(this)) {
    // update() hides this arrow while entries() is empty.
    m_field->addAction(m_arrow, QLineEdit::TrailingPosition);
    connect(m_arrow, &QAction::triggered, this, &AddressChooser::popup);
    auto* completer = new QCompleter(m_completions, m_field);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_field->setCompleter(completer);
    // Without a browser, update() runs only from the constructor, setRecent, remember, setTrust
    // and setLocalSendDiscovery.
    if (m_browser != nullptr) {
        connect(m_browser, &PeerBrowser::peersChanged, this, &AddressChooser::update);
    }
    // Fills the completer and sets the arrow's visibility before any recent address is known, so
    // with no peers yet the arrow starts hidden.
    update();
}

void AddressChooser::setRecent(const QString& setting) {
    // Empty pieces from doubled spaces are dropped and only the first kRecentCount are kept. "a  b
    // c" gives [a, b, c].
    m_recent = setting.split(QLatin1Char(' '), Qt::SkipEmptyParts).mid(0, kRecentCount);
    update();
}

void AddressChooser::setLocalSendDiscovery(localsend::Discovery* discovery) {
    if (m_localSend != nullptr) {
        // Cuts every connection from the old discovery to this object, so a replaced discovery no
        // longer triggers update().
        m_localSend->disconnect(this);
    }
    m_localSend = discovery;
    if (discovery != nullptr) {
        // devicesChanged refreshes at once. The destroyed connection below is queued, so update()
        // runs after destruction is over, when m_localSend already reads null and entries() no
        // longer asks it.
        connect(discovery, &localsend::Discovery::devicesChanged, this, &AddressChooser::update);
        // Gone with the discovery: the list loses its devices.
        connect(discovery, &QObject::destroyed, this, &AddressChooser::update,
                Qt::QueuedConnection);
    }
    update();
}

QString AddressChooser::localSendFingerprint(const QString& address) const {
    for (const Entry& entry : entries()) {
        if (entry.localSend && entry.address == address) {
            return entry.fingerprint;
        }
    }
    return QString();
}

void AddressChooser::setTrust(TrustCheck trusts) {
    m_trusts = std::move(trusts);
    update();
}

QString AddressChooser::recentSetting() const {
    return m_recent.join(QLatin1Char(' '));
}

void AddressChooser::remember(const QString& address) {
    const QString text = address.trimmed();
    // A space is refused because the setting separates addresses with spaces. An empty text would
    // be dropped when read back anyway.
    if (text.isEmpty() || text.contains(QLatin1Char(' '))) {
        return;
    }
    // removeAll before prepend keeps each address once: remembering b in [a, b, c] gives [b, a,
    // c].
    m_recent.removeAll(text);
    m_recent.prepend(text);
    // Once a ninth address arrives with the limit at 8, the oldest, last in the list, goes.
    m_recent = m_recent.mid(0, kRecentCount);
    update();
}

QList<AddressChooser::Entry> AddressChooser::entries() const {
    QList<Entry> list;
    const QList<PeerBrowser::Peer> peers =
        m_browser != nullptr ? m_browser->peers() : QList<PeerBrowser::Peer>();
    for (const PeerBrowser::Peer& peer : peers) {
        // What the copy announces only marks it: sending to it, the lane's handshake shows
        // who answers.
        const bool trusted = m_trusts && !peer.fingerprint.isEmpty() && m_trusts(peer.fingerprint);
        list.append({peer.name, fieldAddress(peer), trusted});
    }
    if (m_localSend != nullptr) {
        for (const localsend::Discovery::Device& device :
             localSendOnly(m_localSend->devices(), peers)) {
            Entry entry;
            entry.label = localsend::printable(device.info.alias) + QStringLiteral(" (LocalSend)");
            // The device's address and its announced port are joined by a colon after the scheme;
            // localSendFingerprint() later matches this exact text.
            entry.address = QStringLiteral("localsend://%1:%2")
                                .arg(device.address.toString())
                                .arg(device.info.port);
            entry.localSend = true;
            entry.fingerprint = device.info.fingerprint;
            list.append(entry);
        }
    }
    for (const QString& address : m_recent) {
        // A recent entry's label is its address, so popup() gives it no tooltip.
        list.append({address, address});
    }
    return list;
}

QString AddressChooser::shownText(const Entry& entry) {
    return entry.trusted ? entry.label + QStringLiteral(" (de confianza)") : entry.label;
}

// The first entry with that label wins, so among two copies with the same name only the first's
// address is filled in. Returns true even when the field is read-only and fill() changes nothing.
bool AddressChooser::choose(const QString& label) {
    for (const Entry& entry : entries()) {
        if (entry.label == label) {
            fill(entry.address);
            return true;
        }
    }
    return false;
}

QList<AddressChooser::Entry> AddressChooser::pairable() const {
    QList<Entry> list;
    if (m_browser != nullptr) {
        for (const PeerBrowser::Peer& peer : m_browser->peers()) {
            if (peer.lane) {
                list.append({peer.name, fieldAddress(peer)});
            }
        }
    }
    return list;
}

bool AddressChooser::pair(const QString& label) {
    // No pairing is asked for while a send holds the field.
    if (m_field->isReadOnly()) {
        return false;
    }
    for (const Entry& entry : pairable()) {
        if (entry.label == label) {
            emit pairRequested(entry.address, entry.label);
            return true;
        }
    }
    return false;
}

void AddressChooser::popup() {
    if (m_field->isReadOnly()) {
        return;
    }
    m_menu->clear();
    const QList<Entry> list = entries();
    // Recent entries come last, so the entries before index `found` were found on the network.
    // With 5 entries and 2 recent, found is 3, and the sections start at 0 and 3.
    const qsizetype found = list.size() - m_recent.size();
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i == 0 && found > 0) {
            m_menu->addSection(QStringLiteral("En la red"));
        }
        if (i == found && !m_recent.isEmpty()) {
            m_menu->addSection(QStringLiteral("Recientes"));
        }
        // Copied, so the lambda below keeps its own entry after `list` goes away.
        const Entry entry = list.at(i);
        QAction* action = m_menu->addAction(shownText(entry));
        if (entry.trusted) {
            action->setIcon(trustedIcon());
        } else if (entry.localSend) {
            action->setIcon(localSendIcon());
        }
        if (entry.label != entry.address) {
            action->setToolTip(entry.address);
        }
        // clear() at the next popup deletes these actions, and their connections with them.
        connect(action, &QAction::triggered, this, [this, entry] { fill(entry.address); });
    }
    m_pairMenu->clear();
    for (const Entry& entry : pairable()) {
        QAction* action = m_pairMenu->addAction(entry.label);
        action->setToolTip(entry.address);
        // pair() checks again, when triggered, that the field is not read-only.
        connect(action, &QAction::triggered, this, [this, entry] { pair(entry.label); });
    }
    if (!m_pairMenu->isEmpty()) {
        m_menu->addSeparator();
        m_menu->addMenu(m_pairMenu);
    }
    // With nothing found, nothing recent and nothing to pair, no menu opens.
    if (!m_menu->isEmpty()) {
        // Opens just below the field's lower left corner.
        m_menu->popup(m_field->mapToGlobal(QPoint(0, m_field->height())));
    }
}

void AddressChooser::fill(const QString& address) {
    if (!m_field->isReadOnly()) {
        m_field->setText(address);
    }
}

void AddressChooser::update() {
    // Recent addresses go first, so removeDuplicates keeps them at the top when a found copy has
    // the same address.
    QStringList completions = m_recent;
    const QList<Entry> list = entries();
    for (const Entry& entry : list) {
        completions.append(entry.address);
    }
    completions.removeDuplicates();
    m_completions->setStringList(completions);
    // Pairable copies are peers too, so an empty list also means nothing to pair.
    m_arrow->setVisible(!list.isEmpty());
}
