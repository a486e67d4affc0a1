// Sending to hostile LocalSend receivers: a fake on loopback that speaks plain HTTP/1.1 and
// misbehaves at one step of the send, as each row says. Whatever it does, the send ends
// exactly once, ends Sent only when every file arrived whole at the fake and each upload was
// answered 200, nothing goes to another port (a redirect is not followed), and the progress
// shown never goes back.

#include <gtest/gtest.h>

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <memory>
#include <vector>

#include "rolefixtures.h"

namespace {

// What the fake does with each request of one kind.
enum class AtRegister { Answer, NotJson, Redirect301, Stall };
// The ways the fake answers prepare-upload. prepareRead carries out most of them, headRead carries
// out Continue, and Answer is the plain JSON that names the session and gives one token per
// offered file.
enum class AtPrepare {
    Answer,
    GarbageJson,
    Array,
    NoSession,
    ForeignIds,
    Huge,              // a valid answer padded to several megabytes
    LongerThanLength,  // a valid answer, then a forged "200" for the next request
    Endless,
    Continue,  // "100 Continue" first
    Redirect307,
    Stall,
};
// headRead acts on OkBeforeBody, OkBeforeBodyReadOn, Stall and Continue as soon as the upload's
// headers are read, serve acts on CloseMidway while the body arrives, and uploadRead chooses the
// final answer for the others.
enum class AtUpload {
    Answer,
    OkBeforeBody,        // "200" on the headers, then the connection closes unread
    OkBeforeBodyReadOn,  // "200" on the headers, then the body is read
    Status500,
    CloseMidway,
    Stall,  // the headers are read, the body never
    Redirect307,
    Continue,
    EndlessAnswer,  // "200" with a body that never ends
};

// Each member defaults to a well-behaved step and an outcome of Sent, so a row names only the step
// it spoils and the outcome that spoiling should cause.
struct Row {
    const char* what;
    AtRegister atRegister = AtRegister::Answer;
    AtPrepare atPrepare = AtPrepare::Answer;
    AtUpload atUpload = AtUpload::Answer;
    Outcome expected = Outcome::Sent;
};

// The Content-Length always matches the body, so answer(200) gives "HTTP/1.1 200
// X\r\nContent-Length: 0\r\n\r\n". Any extra headers must each end in "\r\n", as redirect's do.
QByteArray answer(int status, const QByteArray& body = {}, const QByteArray& headers = {}) {
    return "HTTP/1.1 " + QByteArray::number(status) +
           " X\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + headers + "\r\n" +
           body;
}

// A LocalSend receiver over plain HTTP/1.1 that behaves as `row` says, and what reached it.
class FakeReceiver : public QObject {
public:
    // `elsewhere` is the port that every redirect points at. The server listens on a loopback port
    // that the system picks, and each accepted socket gets its own parsing state.
    FakeReceiver(const Row& row, quint16 elsewhere) : m_row(row), m_elsewhere(elsewhere) {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // Bounded, so that a fake that stops reading holds the sender back.
                socket->setReadBufferSize(64 * 1024);
                // m_connections owns the state for the fake's whole life, so the raw pointer
                // captured by the lambdas below stays valid. Growing the vector moves the
                // unique_ptrs, not the Connections.
                auto* connection = new Connection;
                connection->socket = socket;
                m_connections.emplace_back(connection);
                connect(socket, &QTcpSocket::readyRead, this,
                        [this, connection] { serve(*connection); });
                // Writes that complete drive the endless answers: each time bytes go out,
                // keepWriting tops up the queue again.
                connect(socket, &QTcpSocket::bytesWritten, this,
                        [this, connection] { keepWriting(*connection); });
            }
        });
        // Port 0 lets the system choose a free port, and port() reads it back for the sender's
        // address.
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return m_server.serverPort(); }

    // What one upload left behind. body is set only once the announced length has been read, so a
    // cut upload keeps an empty body and whole stays false.
    struct Arrival {
        QByteArray body;
        bool whole = false;  // all the bytes the request announced were read
        int status = 0;      // the answer given after them
    };
    QHash<QString, QString> offered;  // file id -> name, from the offer
    QHash<QString, Arrival> uploads;  // by file id
    // stall() sets this so the test knows when the fake has gone silent and the user may cancel.
    bool stalled = false;

private:
    // The parsing state of one connection. Requests can follow one another on it, so path, query,
    // length and body are reset at each new head. buffer holds bytes that are read but not yet
    // used.
    struct Connection {
        QTcpSocket* socket = nullptr;
        QByteArray buffer;
        // Set on the first bytes, so the TLS check runs only once per connection.
        bool started = false;
        bool inBody = false;
        bool stalled = false;
        // Only while this is set does keepWriting add more to the answer.
        bool endless = false;
        QString path;
        QUrlQuery query;
        qint64 length = 0;
        QByteArray body;
    };

    // Appends what is readable, then loops. Without a whole head it waits for more bytes. Once it
    // has a head it collects exactly `length` body bytes and dispatches them. Leftover bytes stay
    // in buffer for the next request. The loop stops on a stall, on a disconnect, on an incomplete
    // head or on an incomplete body.
    void serve(Connection& c) {
        if (c.stalled || c.socket->state() != QAbstractSocket::ConnectedState) {
            return;
        }
        c.buffer += c.socket->readAll();
        if (!c.started && !c.buffer.isEmpty()) {
            c.started = true;
            if (c.buffer.front() == '\x16') {  // a TLS ClientHello: this one speaks HTTP
                c.socket->abort();
                return;
            }
        }
        while (c.socket->state() == QAbstractSocket::ConnectedState && !c.stalled) {
            if (!c.inBody) {
                // The blank line ends the head. Until it arrives the method returns and waits for
                // the next readyRead.
                const qsizetype end = c.buffer.indexOf("\r\n\r\n");
                if (end < 0) {
                    return;
                }
                // Splitting on '\n' leaves a '\r' at the end of each line. The request target is
                // the second word of the first line, and the Content-Length value below is
                // trimmed, so the '\r' does no harm.
                const QList<QByteArray> lines = c.buffer.left(end).split('\n');
                // The 4 also drops the blank line, so the buffer starts at the body.
                c.buffer.remove(0, end + 4);
                const QUrl target(QString::fromLatin1(lines.front().split(' ').value(1)));
                c.path = target.path();
                c.query = QUrlQuery(target);
                c.length = 0;
                for (const QByteArray& line : lines) {
                    // Header names match without regard to case, and 15 is the length of
                    // "content-length:". With no such header the length stays 0, so the body is
                    // complete at once. If the header repeats, the last one wins.
                    if (line.toLower().startsWith("content-length:")) {
                        c.length = line.mid(15).trimmed().toLongLong();
                    }
                }
                c.body.clear();
                c.inBody = true;
                // headRead may write, stall or abort. `continue` re-checks the connection state
                // and the stall flag before any body byte is taken.
                headRead(c);
                continue;
            }
            // Takes only what the body still lacks, so the next request's bytes stay in buffer.
            // For example, with length 10, 4 bytes already in body and 20 bytes buffered, it takes
            // 6 and leaves 14.
            const qsizetype take =
                qsizetype(std::min<qint64>(c.length - c.body.size(), c.buffer.size()));
            c.body += c.buffer.left(take);
            c.buffer.remove(0, take);
            if (c.body.size() < c.length) {
                // Aborts once at least half of the body is in. For the 8 MiB file that happens at
                // 4 MiB or more, so that upload never counts as whole.
                if (isUpload(c) && m_row.atUpload == AtUpload::CloseMidway &&
                    c.body.size() >= c.length / 2) {
                    c.socket->abort();
                }
                return;
            }
            if (isUpload(c)) {
                // Kept once whole: a copy shared while the body still grows would be copied
                // again at every piece.
                uploads[c.query.queryItemValue(QStringLiteral("fileId"))].body = c.body;
            }
            // Cleared before dispatch so the next pass of the loop parses a new head from whatever
            // is left in buffer.
            c.inBody = false;
            bodyRead(c);
        }
    }

    static bool isUpload(const Connection& c) {
        return c.path == QLatin1String("/api/localsend/v2/upload");
    }

    // Same path on loopback, but at Elsewhere's port. The trailing "\r\n" is there because answer
    // expects each extra header to end with one.
    QByteArray redirect(const Connection& c) const {
        return "Location: http://127.0.0.1:" + QByteArray::number(m_elsewhere) + c.path.toLatin1() +
               "\r\n";
    }

    // The connection's flag makes serve ignore every later byte and never answer. The fake-wide
    // flag tells the test that silence has begun.
    void stall(Connection& c) {
        c.stalled = true;
        stalled = true;
    }

    // What may happen before the body is read.
    void headRead(Connection& c) {
        if (c.path == QLatin1String("/api/localsend/v2/register") &&
            m_row.atRegister == AtRegister::Stall) {
            stall(c);
        } else if (c.path == QLatin1String("/api/localsend/v2/prepare-upload") &&
                   m_row.atPrepare == AtPrepare::Continue) {
            // Only the interim status line is sent here; the real answer still comes from
            // prepareRead once the body is read.
            c.socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        } else if (isUpload(c)) {
            switch (m_row.atUpload) {
                case AtUpload::OkBeforeBody:
                    // flush hands the 200 to the socket before abort, because abort throws away
                    // data that has not been written yet.
                    c.socket->write(answer(200));
                    c.socket->flush();
                    c.socket->abort();
                    break;
                case AtUpload::OkBeforeBodyReadOn:
                    // Reading goes on. uploadRead later writes nothing more, so this early 200 is
                    // the only answer the sender gets.
                    c.socket->write(answer(200));
                    break;
                case AtUpload::Stall:
                    stall(c);
                    break;
                case AtUpload::Continue:
                    c.socket->write("HTTP/1.1 100 Continue\r\n\r\n");
                    break;
                default:
                    break;
            }
        }
    }

    // Dispatches on the path. Any path other than the three known ones is taken as a cancel and
    // gets a bare 200.
    void bodyRead(Connection& c) {
        if (c.path == QLatin1String("/api/localsend/v2/register")) {
            registerRead(c);
        } else if (c.path == QLatin1String("/api/localsend/v2/prepare-upload")) {
            prepareRead(c);
        } else if (isUpload(c)) {
            uploadRead(c);
        } else {
            c.socket->write(answer(200));  // a cancel
        }
    }

    void registerRead(Connection& c) {
        switch (m_row.atRegister) {
            case AtRegister::NotJson:
                c.socket->write(answer(200, "<html>hola</html>"));
                break;
            case AtRegister::Redirect301:
                c.socket->write(answer(301, {}, redirect(c)));
                break;
            default:
                // The well-behaved answer: a JSON object with a device's alias, version, type and
                // fingerprint.
                c.socket->write(answer(200, R"({"alias":"Falso","version":"2.1",)"
                                            R"("deviceType":"desktop","fingerprint":"x"})"));
                break;
        }
    }

    // Records each offered file id with its name, whatever the answer will be. It then builds the
    // token map, giving id "7" the token "t7". A request body that does not parse as a JSON object
    // gives an empty files object, so nothing is recorded and the token map is empty.
    void prepareRead(Connection& c) {
        const QJsonObject files =
            QJsonDocument::fromJson(c.body).object().value(QStringLiteral("files")).toObject();
        QJsonObject tokens;
        for (auto it = files.begin(); it != files.end(); ++it) {
            offered.insert(it.key(),
                           it.value().toObject().value(QStringLiteral("fileName")).toString());
            tokens.insert(it.key(), QStringLiteral("t") + it.key());
        }
        QJsonObject accepted{{QStringLiteral("sessionId"), QStringLiteral("s1")},
                             {QStringLiteral("files"), tokens}};
        const auto json = [](const auto& value) {
            return QJsonDocument(value).toJson(QJsonDocument::Compact);
        };
        switch (m_row.atPrepare) {
            case AtPrepare::GarbageJson:
                // JSON cut off in the middle, under a correct Content-Length.
                c.socket->write(answer(200, R"({"sessionId":"s1","files":{"0":)"));
                break;
            case AtPrepare::Array:
                c.socket->write(answer(200, json(QJsonArray{accepted})));
                break;
            case AtPrepare::NoSession:
                accepted.remove(QStringLiteral("sessionId"));
                c.socket->write(answer(200, json(accepted)));
                break;
            case AtPrepare::ForeignIds:
                // Ids that were never offered, so none of the sender's files has a token.
                accepted.insert(QStringLiteral("files"),
                                QJsonObject{{QStringLiteral("x9"), QStringLiteral("t9")},
                                            {QStringLiteral("77"), QStringLiteral("t7")}});
                c.socket->write(answer(200, json(accepted)));
                break;
            case AtPrepare::Huge:
                // Padding of 6 Mi 'x' characters pushes the body past 6 MiB.
                accepted.insert(QStringLiteral("padding"), QString(6 * 1024 * 1024, u'x'));
                c.socket->write(answer(200, json(accepted)));
                break;
            case AtPrepare::LongerThanLength:
                // Two complete answers follow right behind the real one, unasked. They sit past
                // its Content-Length, where a reader that kept them would take them for replies to
                // its later requests.
                c.socket->write(answer(200, json(accepted)) + answer(200) + answer(200));
                break;
            case AtPrepare::Endless:
                // There is no Content-Length and no chunking, so only a close could end the body.
                // The fake never closes, and keepWriting keeps adding to it.
                c.socket->write(
                    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"a\":\"");
                c.endless = true;
                keepWriting(c);
                break;
            case AtPrepare::Redirect307:
                c.socket->write(answer(307, {}, redirect(c)));
                break;
            case AtPrepare::Stall:
                stall(c);
                break;
            default:
                c.socket->write(answer(200, json(accepted)));
                break;
        }
    }

    void uploadRead(Connection& c) {
        // This may create the entry, or find the one serve just filled with the body. whole
        // becomes true only here, after every announced byte was read.
        Arrival& arrival = uploads[c.query.queryItemValue(QStringLiteral("fileId"))];
        arrival.whole = true;
        switch (m_row.atUpload) {
            case AtUpload::OkBeforeBodyReadOn:
                arrival.status = 200;  // said already
                break;
            case AtUpload::Status500:
                arrival.status = 500;
                c.socket->write(answer(500));
                break;
            case AtUpload::Redirect307:
                arrival.status = 307;
                c.socket->write(answer(307, {}, redirect(c)));
                break;
            case AtUpload::EndlessAnswer:
                arrival.status = 200;
                // A chunked body. keepWriting sends chunks of 0x10000 = 65536 bytes and never the
                // final zero-size chunk.
                c.socket->write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
                c.endless = true;
                keepWriting(c);
                break;
            default:
                arrival.status = 200;
                c.socket->write(answer(200));
                break;
        }
    }

    // An endless answer: more as soon as the last went out.
    void keepWriting(Connection& c) {
        // Stops adding once more than 256 KiB waits unsent, which bounds memory while the sender
        // does not read. The next bytesWritten signal resumes it.
        if (!c.endless || c.socket->state() != QAbstractSocket::ConnectedState ||
            c.socket->bytesToWrite() > 256 * 1024) {
            return;
        }
        const QByteArray chunk(64 * 1024, 'x');
        // The upload's answer gets chunk framing, matching the header written in uploadRead. The
        // prepare answer is raw bytes.
        c.socket->write(isUpload(c) ? "10000\r\n" + chunk + "\r\n" : chunk);
    }

    Row m_row;
    quint16 m_elsewhere;
    QTcpServer m_server;
    std::vector<std::unique_ptr<Connection>> m_connections;
};

// Where a redirect points: it must hear nothing.
struct Elsewhere {
    // Counts and aborts every connection. The test expects a count of zero, which shows that no
    // redirect was followed.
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

// Lets whatever is still under way happen: a second end would show here.
void settle() {
    // The predicate never holds, so this always waits out the full timeout, letting late events
    // arrive.
    waitUntil([] { return false; }, 300);
}

TEST(HostileLocalSend, EveryMisbehaviourEndsTheSendOnceAndNeverFalselySent) {
    using P = AtPrepare;
    using U = AtUpload;
    // Designated initializers must follow the member order of Row, so `what`, atRegister,
    // atPrepare, atUpload and expected appear in that order.
    const Row rows[] = {
        {.what = "a receiver that behaves"},
        {.what = "register answered with no JSON", .atRegister = AtRegister::NotJson},
        {.what = "register redirected", .atRegister = AtRegister::Redirect301},
        {.what = "register never answered",
         .atRegister = AtRegister::Stall,
         .expected = Outcome::Cancelled},
        {.what = "offer answered with bad JSON",
         .atPrepare = P::GarbageJson,
         .expected = Outcome::ConnectionError},
        {.what = "offer answered with an array",
         .atPrepare = P::Array,
         .expected = Outcome::ConnectionError},
        // The uploads go out without one, and this fake takes them.
        {.what = "offer answered without a session", .atPrepare = P::NoSession},
        {.what = "offer answered with tokens for files never offered",
         .atPrepare = P::ForeignIds,
         .expected = Outcome::ConnectionError},
        {.what = "offer answered with megabytes",
         .atPrepare = P::Huge,
         .expected = Outcome::ConnectionError},
        {.what = "offer answered past its length", .atPrepare = P::LongerThanLength},
        {.what = "offer answered endlessly",
         .atPrepare = P::Endless,
         .expected = Outcome::ConnectionError},
        {.what = "offer answered after 100 Continue", .atPrepare = P::Continue},
        {.what = "offer redirected", .atPrepare = P::Redirect307, .expected = Outcome::Refused},
        {.what = "offer never answered", .atPrepare = P::Stall, .expected = Outcome::Cancelled},
        {.what = "upload answered before its body",
         .atUpload = U::OkBeforeBody,
         .expected = Outcome::ConnectionError},
        // The body still goes out whole: the answer is the receiver's word.
        {.what = "upload answered before its body, which is then read",
         .atUpload = U::OkBeforeBodyReadOn},
        {.what = "upload answered 500", .atUpload = U::Status500, .expected = Outcome::Refused},
        {.what = "upload cut midway",
         .atUpload = U::CloseMidway,
         .expected = Outcome::ConnectionError},
        {.what = "upload never read", .atUpload = U::Stall, .expected = Outcome::Cancelled},
        {.what = "upload redirected", .atUpload = U::Redirect307, .expected = Outcome::Refused},
        {.what = "upload answered after 100 Continue", .atUpload = U::Continue},
        {.what = "upload answered endlessly",
         .atUpload = U::EndlessAnswer,
         .expected = Outcome::ConnectionError},
    };
    // One file bigger than what loopback's buffers hold: a receiver that stops reading or
    // closes early leaves part of it unsent.
    QTemporaryDir dir;
    // Keyed by name, because the fake reports each offered id with its name, and arrivals are
    // matched to contents through that name.
    const QHash<QString, QByteArray> contents{
        {QStringLiteral("grande.bin"), patternBytes(8 * 1024 * 1024, 1)},
        {QStringLiteral("medio.bin"), patternBytes(70000, 2)},
        {QStringLiteral("dos.txt"), QByteArray("dos")},
    };
    QStringList paths;
    // QHash gives no set order, so the order of paths is arbitrary. Nothing below depends on it.
    for (auto it = contents.begin(); it != contents.end(); ++it) {
        paths.append(dir.filePath(it.key()));
        writeFile(paths.back(), it.value());
    }
    // Each row gets a fresh Elsewhere, fake and sender, so no state carries over from one row to
    // the next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Elsewhere elsewhere;
        FakeReceiver fake(row, elsewhere.server.serverPort());
        Sender sender(1);
        bool progressDropped = false;
        // The mutable `last` keeps the previous bytesDone between calls. One drop latches
        // progressDropped for the whole row.
        QObject::connect(&sender.session, &SendingSession::progress,
                         [&, last = qint64(0)](const TransferProgress& p) mutable {
                             progressDropped = progressDropped || p.bytesDone < last;
                             last = p.bytesDone;
                         });
        ASSERT_TRUE(sender.session.chooseFiles(paths));
        sender.session.start(QStringLiteral("localsend://127.0.0.1:%1").arg(fake.port()));
        // Only the rows where the fake stalls expect Cancelled. Waiting for the stall first makes
        // the cancel land while the fake is silent, and not before the send reached it.
        if (row.expected == Outcome::Cancelled) {
            // The user gives up on a receiver that went silent.
            ASSERT_TRUE(waitUntil([&] { return fake.stalled; }));
            sender.session.cancel();
        }
        ASSERT_TRUE(waitUntil([&] { return !sender.ended.isEmpty(); }));
        // The send has already ended once. Waiting longer lets a second end, if one comes, show up
        // in `ended`.
        settle();
        // Printing the first outcome as a number names what actually ended the send when the list
        // differs.
        EXPECT_EQ(sender.ended, QList<Outcome>{row.expected}) << int(sender.ended.value(0));
        EXPECT_EQ(elsewhere.connections, 0);
        EXPECT_FALSE(progressDropped);
        // Only a Sent end is checked against the fake: every file was offered, and each arrived
        // whole, byte for byte, with a 200.
        if (sender.ended.contains(Outcome::Sent)) {
            EXPECT_EQ(fake.offered.size(), contents.size());
            for (auto it = fake.offered.begin(); it != fake.offered.end(); ++it) {
                const FakeReceiver::Arrival arrival = fake.uploads.value(it.key());
                EXPECT_TRUE(arrival.whole && arrival.body == contents.value(it.value()) &&
                            arrival.status == 200)
                    << it.value().toStdString();
            }
        }
    }
}

}  // namespace
