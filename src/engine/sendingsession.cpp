#include "engine/sendingsession.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <utility>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include "engine/classicsendingtransfer.h"
#include "engine/laneidentity.h"
#include "engine/lanesendingtransfer.h"
#include "engine/localsendsendingtransfer.h"
#include "engine/peeraddress.h"
#include "engine/receivingservice.h"
#include "identity/pinstore.h"
#include "lane/entries/textoffer.h"

namespace {

// How often, and how far apart, a file offered in turn is offered again to a receiver that
// is still busy with the file before it.
constexpr int kInTurnBusyTries = 15;
// Taken together, 15 tries 200 ms apart give a busy receiver about 3 seconds to free itself.
constexpr int kInTurnBusyMs = 200;

// The first IPv4 address of `name` as dotted text, by the system's resolver (so names of the
// local network resolve wherever the system resolves them); empty when there is none.
QString resolveIPv4(const QByteArray& name) {
    // The hints limit answers to IPv4 stream addresses, so the first result can be read as a
    // sockaddr_in.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // A failed or empty lookup returns an empty string, which lookedUp turns into BadAddress.
    if (::getaddrinfo(name.constData(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return {};
    }
    // INET_ADDRSTRLEN holds the longest dotted quad plus its terminator.
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    ::freeaddrinfo(found);
    return QString::fromLatin1(text);
}

}  // namespace

// m_peerPort starts at the local port; start() replaces it with the port parsed from each address.
SendingSession::SendingSession(quint16 port, ReceivingService* listener, QObject* parent)
    : QObject(parent), m_listener(listener), m_port(port), m_peerPort(port), m_clock(this) {}

SendingSession::~SendingSession() {
    // The transfer's signals are cut before deleting it, so its teardown cannot call back into a
    // session that is being destroyed.
    if (m_transfer != nullptr) {
        m_transfer->disconnect(this);
        delete m_transfer;
    }
}

void SendingSession::setLaneIdentity(std::shared_ptr<const LaneIdentity> identity) {
    m_laneIdentity = std::move(identity);
}

bool SendingSession::chooseFile(const QString& path) {
    // Choosing one file clears any entry list, so chosenSize() and start() see only one choice.
    m_entries.reset();
    m_file = OutgoingFile::open(path);
    return m_file.has_value();
}

bool SendingSession::chooseFiles(const QStringList& paths) {
    // A single path that names a plain file is sent as one file. Several paths, or a folder,
    // become an entry list.
    if (paths.size() == 1 && QFileInfo(paths.front()).isFile()) {
        return chooseFile(paths.front());
    }
    m_file.reset();
    auto collected = std::make_shared<OutgoingEntries>(OutgoingEntries::collect(paths));
    m_entries = std::move(collected);
    // A collection with no entries counts as a failure and leaves nothing chosen.
    if (m_entries->manifest.entries.empty()) {
        m_entries.reset();
        return false;
    }
    return true;
}

bool SendingSession::chooseText(const QString& text) {
    m_file.reset();
    m_entries.reset();
    // The text is encoded and parsed back first. A text the parser rejects is not chosen, and
    // nothing stays chosen.
    if (entries::parseText(entries::encodeText(text)).error != entries::TextError::None) {
        return false;
    }
    m_entries = std::make_shared<OutgoingEntries>(OutgoingEntries::ofText(text));
    return true;
}

qint64 SendingSession::chosenSize() const {
    // Returns zero when nothing is chosen.
    return m_file ? m_file->size : m_entries ? m_entries->total() : 0;
}

bool SendingSession::onLane() const {
    // A lane still being probed does not count, because until its greeting the classic protocol
    // may yet take over.
    return m_transfer != nullptr && !m_laneAttempt &&
           m_transfer->carrier() == Transfer::Carrier::Lane;
}

void SendingSession::start(const QString& address) {
    // The call is ignored while a send runs or when nothing is chosen, and no signal is emitted
    // then.
    if (m_state != State::Idle || (!m_file && !m_entries)) {
        return;
    }
    // Only per-send results are cleared here. Options such as m_forceClassic, m_acceptNewIdentity
    // and the LocalSend PIN are cleared in finish(), so a caller can set them just before start().
    m_inTurn.reset();
    m_state = State::Connecting;
    m_userPaused = false;
    m_startOffset = 0;
    m_address = address;
    m_identityChange = {};
    m_pinKey.clear();
    m_pinned.clear();
    m_localSendLink = {};
    m_endDetail.clear();
    m_clock.reset();
    // The listener stays stopped during the send. finish() restarts it and reports whether that
    // worked.
    if (m_listener) {
        m_listener->stopListening();
    }
    if (isLocalSendAddress(address)) {
        startLocalSend(address);
        return;
    }
    const PeerAddress peer = parsePeerAddress(address, m_port);
    if (peer.kind == PeerAddress::Kind::Bad) {
        // Said from the event loop, as every other end: never before this returns.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // The state is checked again when the queued call runs: a cancel in between has
                // already finished this send, and its end must not be reported twice.
                if (m_state == State::Connecting && m_transfer == nullptr && m_lookup == 0) {
                    finish(Outcome::BadAddress);
                }
            },
            Qt::QueuedConnection);
        return;
    }
    m_peerPort = peer.port;
    // The pinned identity is read before connecting, keyed by the address as it is remembered for
    // this peer.
    readPin(rememberedAddress(peer));
    if (peer.kind == PeerAddress::Kind::Dotted) {
        connectTo(peer.host);
        return;
    }
    // A name is looked up on a worker, so the program goes on meanwhile; the answer is taken
    // only if this send still waits for it.
    const quint64 lookup = ++m_lookup;
    // The QPointer drops the answer if the session was deleted while the worker ran. The reply is
    // queued to the application object, so it runs on the main thread.
    const QPointer<SendingSession> self(this);
    const QByteArray name = peer.host.toUtf8();
    QThreadPool::globalInstance()->start([self, lookup, name] {
        const QString found = resolveIPv4(name);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, lookup, found] {
                if (self) {
                    self->lookedUp(lookup, found);
                }
            },
            Qt::QueuedConnection);
    });
}

bool SendingSession::isLocalSendAddress(const QString& address) {
    return address.startsWith(QLatin1String("localsend://"), Qt::CaseInsensitive);
}

void SendingSession::startLocalSend(const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    // Without a port in the URL, localsend::kDefaultPort is used.
    const int port = url.port(localsend::kDefaultPort);
    Outcome early = Outcome::Sent;
    if (!url.isValid() || url.host().isEmpty() || port <= 0 ||
        (!url.path().isEmpty() && url.path() != QLatin1String("/"))) {
        early = Outcome::BadAddress;
    } else if (m_entries && m_entries->isText) {
        early = Outcome::NeedsLane;  // LocalSend carries files
    }
    // Sent stands for "no early end". Any other value is reported from the event loop, just like a
    // bad classic address.
    if (early != Outcome::Sent) {
        QMetaObject::invokeMethod(
            this,
            [this, early] {
                if (m_state == State::Connecting && m_transfer == nullptr) {
                    finish(early);
                }
            },
            Qt::QueuedConnection);
        return;
    }
    // Every file, those of folders by their path from the folder given; LocalSend makes a
    // file's folders itself and carries no empty folder.
    std::vector<localsend::Sender::File> files;
    if (m_file) {
        files.push_back({m_file->path, m_file->name, m_file->size});
    } else {
        const auto& list = m_entries->manifest.entries;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].kind == entries::EntryKind::File) {
                // sources is indexed like the manifest entries, so i picks the source path even
                // though folder entries are skipped in files.
                files.push_back({m_entries->sources.value(qsizetype(i)),
                                 QString::fromUtf8(list[i].path), list[i].size});
            }
        }
    }
    localsend::DeviceInfo self = m_localSendSelf;
    const Identity* identity = m_laneIdentity ? &m_laneIdentity->identity() : nullptr;
    // A configured alias wins; otherwise the lane identity's name is used, or a fixed name when
    // there is no identity.
    if (self.alias.isEmpty()) {
        self.alias = m_laneIdentity ? m_laneIdentity->name() : QStringLiteral("Ruvo");
    }
    // Without an identity, the fingerprint is built from the process id, so two copies running at
    // once still differ.
    self.fingerprint = identity ? identity->fingerprint()
                                : QStringLiteral("ruvo-%1").arg(QCoreApplication::applicationPid());
    // perFile is true for any entry list, even one that holds a single file.
    auto* transfer =
        new LocalSendSendingTransfer(std::move(files), m_entries != nullptr, self, identity, this);
    // The value is copied into the lambda, so the ended handler uses the expected fingerprint this
    // send started with.
    const QString expected = m_localSendFingerprint;
    connect(transfer, &Transfer::connected, this, [this, transfer] {
        m_localSendLink = {transfer->secure(), transfer->receiverFingerprint(),
                           transfer->receiverAlias()};
    });
    // This handler is connected before follow(), so it runs before transferEnded and finish(). As
    // a result, m_endDetail and m_identityChange are set by the time sendingEnded is emitted.
    connect(transfer, &Transfer::ended, this, [this, transfer, expected](Outcome outcome) {
        m_endDetail = transfer->detail();
        if (outcome == Outcome::IdentityChanged) {
            // With no expected fingerprint, the receiver's own reported fingerprint is recorded as
            // the old identity.
            m_identityChange = {expected.isEmpty() ? transfer->receiverFingerprint() : expected,
                                transfer->seenFingerprint()};
        }
    });
    follow(transfer);
    transfer->start(url.host(), quint16(port), m_localSendPin, expected);
}

void SendingSession::lookedUp(quint64 lookup, const QString& address) {
    // Answers from an older or cancelled lookup (cancel sets the number to 0) are dropped, and so
    // are answers that arrive after the send has ended.
    if (lookup != m_lookup || m_state != State::Connecting) {
        return;
    }
    // The number is cleared so that the bad-address check and cancel() see no lookup pending.
    m_lookup = 0;
    if (address.isEmpty()) {
        finish(Outcome::BadAddress);
        return;
    }
    connectTo(address);
}

void SendingSession::readPin(const QString& key) {
    if (!m_laneIdentity) {
        return;
    }
    // m_pinned stays empty when the file cannot be loaded, so the lane then applies no identity
    // check.
    m_pinKey = PinStore::key(key);
    PinStore pins(m_laneIdentity->folder());
    QString error;
    // A file that cannot be read holds no pin to keep; it is never overwritten either.
    if (pins.load(&error)) {
        m_pinned = pins.pinned(m_pinKey);
    }
}

void SendingSession::rememberPin(const QString& fingerprint) {
    // Nothing is stored without an identity, a key and a fingerprint.
    if (!m_laneIdentity || m_pinKey.isEmpty() || fingerprint.isEmpty()) {
        return;
    }
    PinStore pins(m_laneIdentity->folder());
    QString error;
    pins.remember(m_pinKey, fingerprint, &error);
}

void SendingSession::connectTo(const QString& address) {
    const QHostAddress host(address);
    // The classic protocol is used directly when it is forced, when the lane is off, when there is
    // no identity, for a host that is not IPv4, or when port 65535 leaves no port above it for the
    // lane.
    if (m_forceClassic || !m_laneEnabled || !m_laneIdentity ||
        host.protocol() != QAbstractSocket::IPv4Protocol || m_peerPort == 65535) {
        connectClassic(address);
        return;
    }
    // The lane first; when nobody answers on it the classic protocol at once, unless this
    // address is known by its identity.
    auto* lane = m_entries ? new LaneSendingTransfer(m_entries, m_laneIdentity->identity(), this)
                           : new LaneSendingTransfer(*m_file, m_laneIdentity->identity(), this);
    lane->setSenderName(m_laneIdentity->name());
    lane->setPeerCheck([this](const QString& seen) {
        // No pin, the pinned fingerprint itself, or an accepted change lets the lane go on.
        // Otherwise the change is recorded for the caller and the lane refuses the peer.
        if (m_pinned.isEmpty() || seen == m_pinned || m_acceptNewIdentity) {
            return true;
        }
        m_identityChange = {m_pinned, seen};
        return false;
    });
    // While this is true, cancel() treats the send as not yet offered and onLane() reports false.
    m_laneAttempt = true;
    connect(lane, &LaneSendingTransfer::unavailable, this, [this, address] {
        // The lane transfer is dropped first, so that follow() can attach the classic one.
        dropTransfer();
        if (m_state != State::Connecting) {
            return;
        }
        // A pinned address never falls back to the unencrypted classic protocol on its own;
        // LaneUnanswered leaves the choice to the user.
        if (!m_pinned.isEmpty()) {
            finish(Outcome::LaneUnanswered);
            return;
        }
        connectClassic(address);
    });
    // Remembered once the lane's greeting came: a TLS server that is no lane is not pinned.
    connect(lane, &Transfer::connected, this, [this, lane] {
        m_laneAttempt = false;
        rememberPin(lane->peerFingerprint());
    });
    follow(lane);
    // The lane uses the port above the classic one; for example, peer port 7000 gives lane port
    // 7001.
    lane->start(host, static_cast<quint16>(m_peerPort + 1));
}

void SendingSession::connectClassic(const QString& address) {
    if (m_entries) {
        // The classic protocol carries one file per offer, and neither folders nor texts.
        if (m_entries->isText || m_entries->hasFolder()) {
            finish(Outcome::NeedsLane);
            return;
        }
        // Setting m_inTurn to 0 enables in-turn mode, which transferEnded, follow() and the busy
        // retry all check.
        m_inTurn = 0;
        m_inTurnAddress = address;
        m_inTurnDone = 0;
        m_inTurnBusy = 0;
        m_inTurnFailed = false;
        sendNextInTurn();
        return;
    }
    auto* classic = new ClassicSendingTransfer(*m_file, this);
    follow(classic);
    classic->start(address, m_peerPort);
}

void SendingSession::sendNextInTurn() {
    const auto& list = m_entries->manifest.entries;
    // Past the last entry the turn is over: the result is Incomplete if any file failed, and Sent
    // otherwise.
    const qsizetype index = *m_inTurn;
    if (index >= qsizetype(list.size())) {
        m_inTurn.reset();
        finish(m_inTurnFailed ? Outcome::Incomplete : Outcome::Sent);
        return;
    }
    const QString source = m_entries->sources.value(index);
    // The file is offered under its source's file name, while fileStarted reports the manifest
    // path.
    const OutgoingFile file{source, QFileInfo(source).fileName(), list[index].size};
    auto* classic = new ClassicSendingTransfer(file, this);
    follow(classic);
    emit fileStarted(QString::fromUtf8(list[index].path), file.size);
    classic->start(m_inTurnAddress, m_peerPort);
}

void SendingSession::transferEnded(Outcome outcome) {
    if (!m_inTurn) {
        finish(outcome);
        return;
    }
    const auto& entry = m_entries->manifest.entries[*m_inTurn];
    const QString path = QString::fromUtf8(entry.path);
    // Busy on the first file ends the send; only the files after it are retried.
    if (outcome == Outcome::Busy && *m_inTurn > 0 && m_inTurnBusy < kInTurnBusyTries) {
        // Right after the previous file the receiver may still be letting that connection
        // go, and counts it: the same file is offered again a moment later.
        ++m_inTurnBusy;
        dropTransfer();
        // The timer re-checks the index, the transfer and the state, so a send that was cancelled
        // or finished meanwhile is not restarted.
        QTimer::singleShot(kInTurnBusyMs, this, [this, index = *m_inTurn] {
            if (m_inTurn == index && m_transfer == nullptr && m_state != State::Idle) {
                sendNextInTurn();
            }
        });
        return;
    }
    m_inTurnBusy = 0;
    switch (outcome) {
        case Outcome::Sent:
            emit fileEnded(path, FileVerdict::Arrived);
            break;
        case Outcome::CannotOpen:
        case Outcome::CannotRead:
            // This file alone: the others still go.
            emit fileEnded(path, FileVerdict::Unreadable);
            m_inTurnFailed = true;
            break;
        case Outcome::Corrupted:
        case Outcome::PartialDiffers:
            emit fileEnded(path, FileVerdict::Mismatch);
            m_inTurnFailed = true;
            break;
        default:
            // The peer or the user ended it: the files after it are not offered.
            m_inTurn.reset();
            finish(outcome);
            return;
    }
    // The size is added whatever the file's verdict was. For example, after files of 100 and 50
    // bytes, progress 20 on the third file is shown as 170.
    m_inTurnDone += entry.size;
    dropTransfer();
    // The index advances before the next transfer is created for it.
    m_inTurn = *m_inTurn + 1;
    sendNextInTurn();
}

void SendingSession::follow(Transfer* transfer) {
    m_transfer = transfer;
    // Files sent one offer each are one send: connected once, one clock.
    connect(transfer, &Transfer::connected, this, [this] {
        m_state = State::Offered;
        // In a turn of several files, only the first file resets the clock and emits connected, so
        // the caller sees a single connection.
        if (!m_inTurn || *m_inTurn == 0) {
            m_clock.reset();
            emit connected();
        }
    });
    connect(transfer, &Transfer::started, this, [this](qint64 offset) {
        m_state = State::Sending;
        if (!m_inTurn || *m_inTurn == 0) {
            // In a turn, the first file's offset is kept for the whole send.
            m_startOffset = offset;
        }
    });
    connect(transfer, &Transfer::flowing, this, [this] {
        if (!m_userPaused) {
            m_clock.run();
        }
        emit blockRequested();
    });
    connect(transfer, &Transfer::progress, this, [this, transfer](qint64 done, qint64 total) {
        if (m_inTurn) {
            // One file of several: counted against them all.
            done += m_inTurnDone;
            // For example, with 300 bytes done before and the current file at 40, the total being
            // 500, progress is reported as 340 of 500.
            total = m_entries->total();
        }
        emit progress(makeProgress(transfer->carrier(), done, total, m_startOffset, m_clock));
    });
    connect(transfer, &Transfer::pausedForUser, this, [this] {
        m_clock.hold();
        emit pausedForUser();
    });
    connect(transfer, &Transfer::peerPaused, this, [this] {
        m_clock.hold();
        emit peerPaused();
    });
    connect(transfer, &Transfer::peerResumed, this, [this] {
        // A peer's resume does not override the user's own pause.
        if (!m_userPaused) {
            m_clock.run();
            emit blockRequested();
        }
    });
    connect(transfer, &Transfer::activity, this, &SendingSession::activity);
    connect(transfer, &Transfer::fileStarted, this, &SendingSession::fileStarted);
    connect(transfer, &Transfer::fileEnded, this, &SendingSession::fileEnded);
    connect(transfer, &Transfer::ended, this, &SendingSession::transferEnded);
}

void SendingSession::dropTransfer() {
    if (m_transfer == nullptr) {
        return;
    }
    m_transfer->disconnect(this);
    // deleteLater is used because this often runs inside a handler of the transfer's own ended
    // signal.
    m_transfer->deleteLater();
    m_transfer = nullptr;
    m_laneAttempt = false;
}

void SendingSession::cancel() {
    // A pending lookup is dropped even when the session is idle.
    m_lookup = 0;  // an answer still to come is dropped
    if (m_state == State::Idle) {
        return;
    }
    // An offered transfer is asked to cancel and reports back through ended, so finish() runs only
    // once.
    if (m_transfer != nullptr && !m_laneAttempt) {
        m_transfer->cancel();  // ends it, through finish
        return;
    }
    // A name still being looked up, or a lane still asked whether it is there: nothing was
    // offered yet.
    dropTransfer();
    finish(Outcome::Cancelled);
}

void SendingSession::pauseByUser() {
    m_userPaused = true;
    if (m_transfer != nullptr) {
        m_transfer->pause();
    }
}

void SendingSession::resumeByUser() {
    m_userPaused = false;
    if (m_transfer != nullptr) {
        m_transfer->resume();
    }
    // The clock restarts only in the middle of a send, and blockRequested is emitted again only on
    // the lane.
    if (m_state == State::Sending) {
        m_clock.run();
        if (onLane()) {
            emit blockRequested();
        }
    }
}

// This is the only place sendingEnded is emitted. It also resets the one-send options, so each
// start() begins from the defaults.
void SendingSession::finish(Outcome outcome) {
    m_inTurn.reset();
    dropTransfer();
    m_state = State::Idle;
    m_acceptNewIdentity = false;
    m_forceClassic = false;
    m_localSendPin.clear();
    m_localSendFingerprint.clear();
    m_clock.hold();
    // The listener is restarted here, and the result goes out with the outcome; it is false when
    // there is no listener.
    const bool listening = m_listener ? m_listener->startListening() : false;
    emit sendingEnded(outcome, listening);
}
