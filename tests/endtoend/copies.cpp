/*
 * Builds whole copies of the program for tests and drives them from the test thread. Each Copy is
 * a real window with its own temporary configuration and receive folders and scripted dialogs, and
 * it offers the user's actions as calls. RawPeer is a non-blocking loopback socket that speaks
 * bytes to a copy's port. Every wait goes through waitUntil, which keeps the Qt event loop
 * turning; without it, no window could accept, send or answer.
 */
#include "copies.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include "net/listener.h"
#include "net/serverendpoint.h"
#include "shell/formruvo.h"
#include "shell/tstatusbar.h"
#include "widgets/folderedit.h"

// done is checked before the clock, so a condition that holds at the last poll still counts. Each
// round gives the event loop up to 5 ms, then sleeps 200 µs.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

// Xorshift over a 32-bit state, with each byte taken from the state's low 8 bits. For seed 0 the
// state starts at 1; a zero state would stay zero and give only zero bytes.
QByteArray patternBytes(qint64 size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1;
    for (qint64 i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<char>(x);
    }
    return bytes;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    // A file that cannot be opened and an empty file both give an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // If the open fails, nothing is written and nothing is reported. Truncate drops any longer old
    // content.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(bytes);
    }
}

// m_config and m_folder are declared before m_window, so their folders exist while the window is
// built and outlive it. dialogs and tones, whose addresses go into the options, are declared
// earlier still. Zero ports leave the choice of port to the system.
Copy::Copy(quint16 connectPort, bool lane, bool localSend) : dialogs(5) {
    FormOptions options;
    options.lane = lane;
    options.localSend = localSend;
    options.localSendPort = 0;
    options.listenPort = 0;
    options.connectPort = connectPort;
    options.configDir = m_config.path();
    options.dialogs = &dialogs;
    options.tones = &tones;
    m_window = std::make_unique<TFormruvo>(options);
    m_window->Notificar->setChecked(true);
    m_window->GuardarEn->setText(m_folder.path());
    m_window->show();
}

// Defined here, where TFormruvo is complete, because unique_ptr must see the full type to destroy
// it.
Copy::~Copy() = default;

quint16 Copy::port() const {
    return m_window->Receiving()->listeningPort();
}

QString Copy::panel(int index) const {
    return m_window->BarraEstado->PanelText(index);
}

void Copy::send(const QString& path, const QString& address) {
    // The file dialog's answer is queued before the click on Examinar asks for it.
    dialogs.queueOpenFile(path);
    m_window->Examinar->click();
    m_window->DireccionEnviada->setText(address);
    m_window->Enviar->click();
}

bool Copy::acceptOffer() {
    // Uses the default wait of 10 s; on false the offer is left unanswered.
    if (!waitUntil([this] { return m_window->Recibir->isEnabled(); })) {
        return false;
    }
    m_window->Recibir->click();
    return true;
}

RawPeer::RawPeer(quint16 port) {
    // The socket is non-blocking, so the connect below returns before the connection is made.
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The copy runs on this thread: let its loop accept while the connect completes.
    const bool ok = waitUntil(
        [this] {
            // getpeername succeeds only once the connection is established.
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            return ::getpeername(m_fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
        },
        5000);
    // After 5 s without a connection the socket is closed, and connected() reports false.
    if (!ok) {
        close();
    }
}

RawPeer::~RawPeer() {
    close();
}

// Sends in pieces as the socket takes them, retrying on EAGAIN and stopping at any other error.
// MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE. The outcome is not
// returned.
void RawPeer::send(const QByteArray& bytes) {
    qsizetype sent = 0;
    waitUntil([&] {
        const ssize_t n = ::send(m_fd, bytes.constData() + sent,
                                 static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
        }
        return sent == bytes.size() || (n < 0 && errno != EAGAIN);
    });
}

// Each poll appends a whole chunk of up to 4096 bytes, so the result can be longer than count. End
// of stream, or any error other than EAGAIN, sets m_closed, which also ends later waits.
QByteArray RawPeer::receive(qsizetype count, int timeoutMs) {
    QByteArray bytes;
    waitUntil(
        [&] {
            char buffer[4096];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                bytes.append(buffer, n);
            } else if (n == 0 || errno != EAGAIN) {
                m_closed = true;
            }
            return bytes.size() >= count || m_closed;
        },
        timeoutMs);
    return bytes;
}

// Data that arrives here is discarded. Because m_closed stays set, a close already seen by receive
// returns true at once.
bool RawPeer::waitClosed(int timeoutMs) {
    return waitUntil(
        [this] {
            char buffer[4096];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN)) {
                m_closed = true;
            }
            return m_closed;
        },
        timeoutMs);
}

void RawPeer::close() {
    // A second call does nothing, because m_fd is then -1.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}
