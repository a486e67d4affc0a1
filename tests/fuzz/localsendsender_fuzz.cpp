// Fuzzes the LocalSend sender as a whole, over loopback: a fake receiver answers each request
// of a send (the HTTPS attempt, register, prepare-upload, every upload, cancel) as the input
// says: which status, which framing (lengths that lie either way, chunked, bad chunks, an end
// by closing), which body (tokens for every file or some, bad JSON, an array, no session,
// foreign ids, big, endless), or it closes early, cuts an upload, stalls a few milliseconds,
// answers before the body or lets the local user cancel at that point. The input also picks
// the files (none to four, up to 70000 bytes). Whatever comes, the send ends exactly once and
// is silent afterwards; it ends Sent (or reports a file sent) only when the fake read every
// such file whole and answered it 200 (or answered 200 before reading it: its own word);
// Partial only when the fake left some file without a token; nothing needed only when the
// fake said so; and nothing reaches another port.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzzcheck.h"
#include "localsend/sender.h"

namespace {

using localsend::Sender;
using End = Sender::End;

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "fuzz_localsendsender";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Runs the event loop for `ms` milliseconds, asleep while nothing happens: the network
// access's own thread and the hashing get the processor meanwhile.
void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Input {
    QByteArrayView bytes;
    qsizetype at = 0;
    bool done() const { return at >= bytes.size(); }
    // Zero once the input is spent: from then on the fake answers as a receiver should.
    quint8 next() { return done() ? 0 : static_cast<quint8>(bytes[at++]); }
};

const qint64 kSizes[] = {0, 1, 100, 4096, 70000};
// The statuses the fake gives; -1 is a status line that is none.
const int kStatuses[] = {200, 204, 400, 401, 403, 409, 429, 500, 301, 307, -1};
constexpr qint64 kBig = 200 * 1024;

QByteArray content(int index, qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        bytes[i] = char('a' + (i * 7 + index) % 26);
    }
    return bytes;
}

// Where a redirect points: it must hear nothing.
struct Elsewhere {
    Elsewhere() {
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                ++connections;
                socket->abort();
            }
        });
        server.listen(QHostAddress::LocalHost, 0);
    }
    QTcpServer server;
    int connections = 0;
};

// A LocalSend receiver over plain HTTP/1.1 whose every decision comes from the input, and
// what reached it.
class Fake : public QObject {
public:
    struct File {
        qint64 size = 0;
        bool token = false;  // in the last answer to the offer
        // Answered 200 once its upload was read whole, bytes right; or answered 200 before
        // its body was read, the fake's own word (the sender cannot tell how much of the
        // body was through by then).
        bool confirmed = false;
    };

    Fake(Input& in, std::vector<File>& files, quint16 elsewhere)
        : m_in(in), m_files(files), m_elsewhere(QByteArray::number(elsewhere)) {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                auto* c = new Connection;
                c->socket = socket;
                m_connections.emplace_back(c);
                active();
                if (m_woundUp) {
                    socket->abort();
                    continue;
                }
                connect(socket, &QTcpSocket::readyRead, this, [this, c] { serve(*c); });
                connect(socket, &QTcpSocket::bytesWritten, this, [this, c] { keepWriting(*c); });
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
        m_quiet.start();
    }

    quint16 port() const { return m_server.serverPort(); }
    qint64 quietMs() const { return m_quiet.elapsed(); }
    void setSender(Sender* sender) { m_sender = sender; }
    // Every connection closes, now and when one comes: the send is wound up.
    void windUp() {
        m_woundUp = true;
        for (const auto& c : m_connections) {
            c->socket->abort();
        }
    }

    bool nothingAsked = false;  // a 204, or a 200 with no token, to the offer

private:
    enum class Kind { Register, Prepare, Upload, Other };
    struct Connection {
        QTcpSocket* socket = nullptr;
        QByteArray buffer;
        bool started = false;
        bool inBody = false;
        bool paused = false;
        bool endless = false;
        bool answered = false;  // before the body was whole
        bool whole = false;     // an upload's body, all of it and right
        bool closeAfterBody = false;
        qint64 cutAt = -1;  // closes once this many bytes of the body came
        Kind kind = Kind::Other;
        QString path;
        int file = -1;
        qint64 length = 0;
        QByteArray body;
    };

    void active() { m_quiet.restart(); }

    static bool open(const Connection& c) {
        return c.socket->state() == QAbstractSocket::ConnectedState;
    }

    void serve(Connection& c) {
        if (c.paused || !open(c)) {
            return;
        }
        c.buffer += c.socket->readAll();
        active();
        if (!c.started && !c.buffer.isEmpty()) {
            c.started = true;
            if (c.buffer.front() == '\x16') {
                tlsHello(c);
                return;
            }
        }
        while (open(c) && !c.paused) {
            if (!c.inBody) {
                const qsizetype end = c.buffer.indexOf("\r\n\r\n");
                if (end < 0) {
                    return;
                }
                headRead(c, c.buffer.left(end));
                c.buffer.remove(0, end + 4);
                continue;
            }
            const qsizetype take =
                qsizetype(std::min<qint64>(c.length - c.body.size(), c.buffer.size()));
            c.body += c.buffer.left(take);
            c.buffer.remove(0, take);
            if (c.cutAt >= 0 && c.body.size() >= c.cutAt) {
                c.socket->abort();
                return;
            }
            if (c.body.size() < c.length) {
                return;
            }
            c.inBody = false;
            bodyRead(c);
        }
    }

    // This receiver speaks no TLS: what it does with a ClientHello.
    void tlsHello(Connection& c) {
        switch (m_in.next() % 4) {
            case 1:
                c.socket->write(QByteArray("\x15\x03\x03\x00\x02\x02\x28", 7) + "garbage");
                break;
            case 2:
                c.socket->write("HTTP/1.1 400 X\r\nContent-Length: 0\r\n\r\n");
                break;
            case 3:
                c.paused = true;
                QTimer::singleShot(1 + m_in.next() % 8, this,
                                   [&c] { c.socket->disconnectFromHost(); });
                return;
            default:
                break;
        }
        c.socket->disconnectFromHost();
    }

    void headRead(Connection& c, const QByteArray& head) {
        const QList<QByteArray> lines = head.split('\n');
        const QUrl target(QString::fromLatin1(lines.front().split(' ').value(1)));
        c.path = target.path();
        c.kind = c.path == QLatin1String("/api/localsend/v2/register")         ? Kind::Register
                 : c.path == QLatin1String("/api/localsend/v2/prepare-upload") ? Kind::Prepare
                 : c.path == QLatin1String("/api/localsend/v2/upload")         ? Kind::Upload
                                                                               : Kind::Other;
        bool known = false;
        c.file = QUrlQuery(target).queryItemValue(QStringLiteral("fileId")).toInt(&known);
        if (c.kind != Kind::Upload || !known || c.file < 0 || c.file >= int(m_files.size())) {
            c.file = -1;
        }
        c.length = 0;
        for (const QByteArray& line : lines) {
            if (line.toLower().startsWith("content-length:")) {
                c.length = line.mid(15).trimmed().toLongLong();
            }
        }
        c.inBody = true;
        c.body.clear();
        c.answered = false;
        c.whole = false;
        c.closeAfterBody = false;
        c.cutAt = -1;
        const quint8 action = m_in.next();
        switch (action % 8) {
            case 1:
                respond(c);
                c.answered = true;
                break;
            case 2:
                c.socket->abort();
                break;
            case 3:
                c.cutAt = c.length * ((action >> 3) % 4) / 4;
                break;
            case 4: {
                c.paused = true;
                QTimer::singleShot(1 + (action >> 3) % 8, this, [this, &c] {
                    c.paused = false;
                    serve(c);
                });
                break;
            }
            case 5:
                m_sender->cancel();  // the local user, while this request is under way
                break;
            case 6:
                c.socket->write("HTTP/1.1 100 Continue\r\n\r\n");
                break;
            case 7: {
                QByteArray raw;
                for (int n = m_in.next() % 16; n > 0; --n) {
                    raw.append(char(m_in.next()));
                }
                c.socket->write(raw);
                if (action & 8) {
                    c.socket->disconnectFromHost();
                }
                break;
            }
            default:
                break;
        }
    }

    void bodyRead(Connection& c) {
        c.whole = c.file >= 0 && c.length == m_files[std::size_t(c.file)].size &&
                  c.body == content(c.file, c.length);
        if (c.closeAfterBody) {
            c.socket->disconnectFromHost();
        } else if (!c.answered) {
            respond(c);
        }
    }

    void respond(Connection& c) {
        const int status = kStatuses[m_in.next() % std::size(kStatuses)];
        const quint8 variant = m_in.next();
        const bool early = c.inBody;
        if (status < 0) {
            c.socket->write(variant & 1 ? "HTTP/1.1 2x0 OK\r\n\r\n" : "RUVO 200\r\n\r\n");
            return;
        }
        bool endless = false;
        QByteArray body;
        if (status == 200) {
            body = bodyOf(c, variant, &endless);
        } else if (status == 204 && c.kind == Kind::Prepare) {
            nothingAsked = true;
        }
        if (status == 200 && c.file >= 0 && (early || c.whole)) {
            m_files[std::size_t(c.file)].confirmed = true;
        }
        const quint8 framing = m_in.next();
        QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " X\r\n";
        if (status == 301 || status == 307) {
            head += "Location: http://127.0.0.1:" + m_elsewhere + c.path.toLatin1() + "\r\n";
        }
        if (endless) {
            c.socket->write(head + "Connection: close\r\n\r\n");
            c.endless = true;
            keepWriting(c);
            return;
        }
        const QByteArray size = QByteArray::number(body.size());
        bool close = false;
        switch (framing % 7) {
            case 1:  // shorter than the body: the rest reads as the next answer
                c.socket->write(head + "Content-Length: " +
                                QByteArray::number(
                                    std::max<qsizetype>(0, body.size() - 1 - (framing >> 3) % 8)) +
                                "\r\n\r\n" + body + "HTTP/1.1 200 X\r\nContent-Length: 0\r\n\r\n");
                break;
            case 2:
            case 3:  // longer than the body, then wait or close
                c.socket->write(head + "Content-Length: " +
                                QByteArray::number(body.size() + 1 + (framing >> 3)) + "\r\n\r\n" +
                                body);
                close = framing % 7 == 3;
                break;
            case 4:
                c.socket->write(head + "Transfer-Encoding: chunked\r\n\r\n" +
                                (body.isEmpty() ? QByteArray()
                                                : QByteArray::number(body.size(), 16) + "\r\n" +
                                                      body + "\r\n") +
                                "0\r\n\r\n");
                break;
            case 5:
                c.socket->write(head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n" + body);
                break;
            case 6:  // no length: the answer ends with the connection
                c.socket->write(head + "Connection: close\r\n\r\n" + body);
                close = true;
                break;
            default:
                c.socket->write(head + "Content-Length: " + size + "\r\n\r\n" + body);
                break;
        }
        if (close) {
            if (early) {
                c.closeAfterBody = true;  // the body is read first
            } else {
                c.socket->disconnectFromHost();
            }
        }
    }

    // The body of a 200, by the kind of request.
    QByteArray bodyOf(const Connection& c, quint8 variant, bool* endless) {
        const auto json = [](const auto& value) {
            return QJsonDocument(value).toJson(QJsonDocument::Compact);
        };
        const QByteArray padding(kBig, ' ');
        if (c.kind == Kind::Register) {
            const QJsonObject info{{QStringLiteral("alias"), QStringLiteral("Fuzz")},
                                   {QStringLiteral("version"), QStringLiteral("2.1")},
                                   {QStringLiteral("fingerprint"), QStringLiteral("x")}};
            switch (variant % 4) {
                case 1:
                    return "<html>";
                case 2:
                    return json(info) + padding;
                case 3:
                    *endless = true;
                    return {};
                default:
                    return json(info);
            }
        }
        if (c.kind != Kind::Prepare) {
            switch (variant % 4) {
                case 1:
                    return "ok";
                case 2:
                    return padding;
                case 3:
                    *endless = true;
                    return {};
                default:
                    return {};
            }
        }
        QJsonObject tokens;
        const quint8 mask = variant % 10 == 1 ? m_in.next() : 0xff;
        for (std::size_t i = 0; i < m_files.size(); ++i) {
            if (mask & (1 << i)) {
                tokens.insert(QString::number(i), QStringLiteral("t%1").arg(i));
            }
        }
        QJsonObject answer{{QStringLiteral("sessionId"), QStringLiteral("s1")},
                           {QStringLiteral("files"), tokens}};
        switch (variant % 10) {
            case 0:
            case 1:
                break;
            case 2:
                return json(answer).chopped(2);
            case 3:
                return json(QJsonArray{answer});
            case 4:
                answer.remove(QStringLiteral("sessionId"));
                break;
            case 5:
                answer.insert(QStringLiteral("files"),
                              QJsonObject{{QStringLiteral("x"), QStringLiteral("t")},
                                          {QStringLiteral("99"), QStringLiteral("t")}});
                return json(answer);
            case 6:
                return json(answer) + padding;
            case 7:
                tokens = {};
                answer.insert(QStringLiteral("files"), tokens);
                break;
            case 8: {
                QJsonObject numbers;
                for (auto it = tokens.begin(); it != tokens.end(); ++it) {
                    numbers.insert(it.key(), 7);
                }
                answer.insert(QStringLiteral("files"), numbers);
                nothingAsked = nothingAsked || numbers.isEmpty();  // no file offered
                return json(answer);
            }
            default:
                *endless = true;
                return {};
        }
        // An answer that names files: the last one the sender can have read.
        for (std::size_t i = 0; i < m_files.size(); ++i) {
            m_files[i].token = tokens.contains(QString::number(i));
        }
        nothingAsked = nothingAsked || tokens.isEmpty();
        return json(answer);
    }

    // An endless answer: more as soon as the last went out.
    void keepWriting(Connection& c) {
        if (!c.endless || !open(c) || c.socket->bytesToWrite() > 256 * 1024) {
            return;
        }
        active();
        c.socket->write(QByteArray(64 * 1024, 'x'));
    }

    Input& m_in;
    std::vector<File>& m_files;
    QByteArray m_elsewhere;
    Sender* m_sender = nullptr;
    QTcpServer m_server;
    std::vector<std::unique_ptr<Connection>> m_connections;
    QElapsedTimer m_quiet;
    bool m_woundUp = false;
};

class World {
public:
    explicit World(Input& in) {
        const quint8 shape = in.next();
        for (int i = 0; i < (shape & 0x7f) % 5; ++i) {
            const quint8 pick = in.next();
            const qint64 size =
                pick & 0x80 ? (pick & 0x7f) * 551 : kSizes[pick % std::size(kSizes)];
            const QString name = QStringLiteral("f%1.bin").arg(i);
            QFile file(m_dir.filePath(name));
            if (file.open(QIODevice::WriteOnly)) {
                file.write(content(i, size));
            }
            m_files.push_back({m_dir.filePath(name), name, size});
            m_received.push_back({.size = size});
        }
        m_pin = shape & 0x80 ? QStringLiteral("123456") : QString();
        m_fake = std::make_unique<Fake>(in, m_received, m_elsewhere.server.serverPort());
        localsend::DeviceInfo self;
        self.alias = QStringLiteral("Fuzz");
        self.fingerprint = QStringLiteral("f");
        m_sender = std::make_unique<Sender>(self, nullptr);
        m_fake->setSender(m_sender.get());
        Sender* sender = m_sender.get();
        QObject::connect(sender, &Sender::reached, [this] { signalled(); });
        QObject::connect(sender, &Sender::accepted, [this] { signalled(); });
        QObject::connect(sender, &Sender::progress, [this] { signalled(); });
        QObject::connect(sender, &Sender::fileStarted, [this](int index) {
            signalled();
            FUZZ_CHECK(index >= 0 && index < int(m_files.size()));
        });
        QObject::connect(sender, &Sender::fileNotWanted, [this](int index) {
            signalled();
            FUZZ_CHECK(index >= 0 && index < int(m_files.size()));
        });
        QObject::connect(sender, &Sender::fileSent, [this](int index) {
            signalled();
            FUZZ_CHECK(index >= 0 && index < int(m_files.size()));
            m_sent.insert(index);
        });
        QObject::connect(sender, &Sender::ended, [this](End end) {
            signalled();
            ++m_ended;
            m_end = end;
        });
    }

    ~World() {
        m_sender.reset();  // first: its replies go before the fake's sockets
        m_fake.reset();
    }

    void run() {
        m_sender->start(QStringLiteral("127.0.0.1"), m_fake->port(), m_files, m_pin);
        QElapsedTimer clock;
        clock.start();
        bool cancelled = false;
        while (m_ended == 0) {
            spin(1);
            // A send that waits on a receiver gone quiet (or one that never stops talking)
            // is given up by the user, and must then end.
            if (!cancelled && (m_fake->quietMs() > 10 || clock.elapsed() > 100)) {
                cancelled = true;
                m_fake->windUp();
                m_sender->cancel();
            }
            FUZZ_CHECK(clock.elapsed() < 5000);
        }
        spin(3);  // whatever still comes, after the end
        m_fake->windUp();
        spin(1);
    }

    void check() const {
        FUZZ_CHECK(m_ended == 1);
        FUZZ_CHECK(m_afterEnd == 0);
        FUZZ_CHECK(m_elsewhere.connections == 0);
        for (const int index : m_sent) {
            FUZZ_CHECK(m_received[std::size_t(index)].confirmed);
        }
        bool someLeftOut = false;
        for (const Fake::File& file : m_received) {
            someLeftOut = someLeftOut || !file.token;
            if (m_end == End::Sent || (m_end == End::Partial && file.token)) {
                FUZZ_CHECK(file.confirmed);
            }
        }
        if (m_end == End::Sent) {
            FUZZ_CHECK(!m_received.empty());
        }
        if (m_end == End::Partial) {
            FUZZ_CHECK(someLeftOut);
        }
        if (m_end == End::NothingToSend) {
            FUZZ_CHECK(m_fake->nothingAsked);
        }
    }

private:
    void signalled() {
        if (m_ended > 0) {
            ++m_afterEnd;
        }
    }

    QTemporaryDir m_dir;
    std::vector<Sender::File> m_files;
    std::vector<Fake::File> m_received;  // what the fake saw of each file
    QString m_pin;
    Elsewhere m_elsewhere;
    std::unique_ptr<Fake> m_fake;
    std::unique_ptr<Sender> m_sender;
    QSet<int> m_sent;
    int m_ended = 0;
    int m_afterEnd = 0;
    End m_end = End::ConnectionError;
};

}  // namespace

// One polite send first: what Qt sets up on first use (TLS, the threads of the network
// access and of the pool) would otherwise read as a receiver gone quiet in the first runs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    app();
    std::signal(SIGPIPE, SIG_IGN);
    Input in{QByteArrayView("\x02\x03\x03")};
    World world(in);
    world.run();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size))};
    World world(in);
    world.run();
    world.check();
    return 0;
}
