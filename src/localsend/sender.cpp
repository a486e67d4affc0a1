#include "localsend/sender.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThreadPool>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <utility>

#include "identity/fingerprint.h"
#include "identity/sha256.h"

namespace localsend {

namespace {

constexpr int kRegisterTimeoutMs = 5000;
constexpr qsizetype kHashChunk = 1024 * 1024;
constexpr int kCancelGraceMs = 2000;
// An answer is a few lines of JSON (the offer's: a token for each file): a longer one is cut.
constexpr qint64 kAnswerBytes = 64 * 1024;
constexpr qint64 kAnswerBytesPerFile = 1024;

// The errors of an HTTPS attempt at a receiver that speaks only HTTP.
bool notTls(QNetworkReply::NetworkError error) {
    return error == QNetworkReply::SslHandshakeFailedError ||
           error == QNetworkReply::RemoteHostClosedError ||
           error == QNetworkReply::ProtocolFailure || error == QNetworkReply::UnknownNetworkError;
}

// A receiver that answers without end would fill memory (or, where no time limit applies,
// hold the send forever): past `most` bytes (received or announced) the reply is aborted,
// which ends it in error. Checked as each piece arrives, before the reply can finish whole.
// Qt reads no further than the buffer holds: without that bound, a flood faster than this
// thread takes it in held back readyRead (Qt signals once its queue of pieces is empty)
// while the pieces piled up.
void limitAnswer(QNetworkReply* reply, qint64 most) {
    reply->setReadBufferSize(most + 1);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, most] {
        if (reply->bytesAvailable() > most ||
            reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > most) {
            reply->abort();
        }
    });
}

}  // namespace

Sender::Sender(const DeviceInfo& self, const Identity* identity, QObject* parent)
    : QObject(parent), m_self(self), m_stopHashing(std::make_shared<std::atomic_bool>(false)) {
    if (identity != nullptr) {
        m_identity = *identity;
    }
    // Every connection over TLS must show the receiver's certificate before anything is
    // sent on it.
    connect(&m_http, &QNetworkAccessManager::encrypted, this, &Sender::checkCertificate);
    // A redirect is an answer like any other: followed, it would carry the files (and the
    // offer) to another port or host than the one the user chose.
    m_http.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

Sender::~Sender() {
    *m_stopHashing = true;
    m_ended = true;
    for (const QPointer<QNetworkReply>& reply : m_uploads) {
        if (reply) {
            reply->abort();
        }
    }
}

void Sender::start(const QString& host, quint16 port, std::vector<File> files, const QString& pin,
                   const QString& knownFingerprint) {
    m_host = host;
    m_port = port;
    m_files = std::move(files);
    m_pin = pin;
    m_fingerprint = fingerprint::normalized(knownFingerprint);
    m_sent.assign(m_files.size(), 0);
    m_total = 0;
    for (const File& file : m_files) {
        m_total += file.size;
    }
    // The SHA-256 of every file, read on a thread of the pool: the receiver checks each.
    std::vector<QString> sources;
    for (const File& file : m_files) {
        sources.push_back(file.source);
    }
    const QPointer<Sender> self(this);
    QThreadPool::globalInstance()->start([self, sources, stop = m_stopHashing] {
        std::vector<QByteArray> hashes;
        int failed = -1;
        for (std::size_t i = 0; i < sources.size() && failed < 0 && !*stop; ++i) {
            QFile file(sources[i]);
            Sha256 hash;
            bool read = file.open(QIODevice::ReadOnly);
            QByteArray buffer(kHashChunk, Qt::Uninitialized);
            for (qint64 got = 0; read && !*stop;) {
                got = file.read(buffer.data(), buffer.size());
                read = got >= 0;
                if (got <= 0) {
                    break;
                }
                hash.add(QByteArrayView(buffer).first(got));
            }
            if (!read) {
                failed = int(i);
            }
            hashes.push_back(hash.hexResult());
        }
        if (*stop) {
            return;
        }
        QMetaObject::invokeMethod(
            qApp,
            [self, hashes, failed] {
                if (self) {
                    self->hashed(hashes, failed);
                }
            },
            Qt::QueuedConnection);
    });
}

void Sender::hashed(const std::vector<QByteArray>& hashes, int failed) {
    if (m_ended) {
        return;
    }
    if (failed >= 0) {
        finish(End::CannotRead, m_files[std::size_t(failed)].source);
        return;
    }
    m_hashes = hashes;
    probe(true);
}

int Sender::status(QNetworkReply* reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

void Sender::checkCertificate(QNetworkReply* reply) {
    const QSslCertificate certificate = reply->sslConfiguration().peerCertificate();
    const QString seen =
        certificate.isNull() ? QString() : fingerprint::ofCertificate(certificate.toDer());
    m_seen = seen;
    if (m_fingerprint.isEmpty()) {
        m_fingerprint = seen;  // the first certificate seen is the one from now on
    }
    if (seen.isEmpty() || seen != m_fingerprint) {
        reply->setProperty("wrongCertificate", true);
        reply->abort();
    }
}

QNetworkReply* Sender::post(const QString& path, const QByteArray& body, const QString& query) {
    QUrl url;
    url.setScheme(m_https ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(m_host);
    url.setPort(m_port);
    url.setPath(QStringLiteral("/api/localsend/v2/") + path);
    if (!query.isEmpty()) {
        url.setQuery(query);
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (m_https) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        if (m_identity) {
            tls.setLocalCertificate(m_identity->certificate());
            tls.setPrivateKey(m_identity->privateKey());
        }
        // No authority signs a LocalSend certificate: the fingerprint decides (above).
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        request.setSslConfiguration(tls);
    }
    return m_http.post(request, body);
}

// Registering tells which of the two the receiver speaks, and who it is.
void Sender::probe(bool https) {
    m_https = https;
    m_self.https = https;
    QNetworkReply* reply = post(
        QStringLiteral("register"),
        QJsonDocument(m_self.toJson(DeviceInfo::Form::Register)).toJson(QJsonDocument::Compact));
    limitAnswer(reply, kAnswerBytes);
    QTimer::singleShot(kRegisterTimeoutMs, reply, [reply] { reply->abort(); });
    connect(reply, &QNetworkReply::finished, this, [this, reply, https] {
        reply->deleteLater();
        if (m_ended) {
            return;
        }
        if (reply->property("wrongCertificate").toBool()) {
            finish(End::FingerprintChanged, m_fingerprint);
            return;
        }
        if (reply->error() != QNetworkReply::NoError && status(reply) == 0) {
            if (https && notTls(reply->error())) {
                probe(false);
                return;
            }
            finish(End::ConnectionError, reply->errorString());
            return;
        }
        // An answer cut for its length is closed: nothing of it is read.
        const QJsonObject answer =
            QJsonDocument::fromJson(reply->isOpen() ? reply->readAll() : QByteArray()).object();
        m_alias = printable(answer.value(QStringLiteral("alias")).toString());
        emit reached();
        prepare();
    });
}

void Sender::prepare() {
    QJsonObject files;
    QMimeDatabase mime;
    for (std::size_t i = 0; i < m_files.size(); ++i) {
        const File& file = m_files[i];
        const QString id = QString::number(i);
        files.insert(id, QJsonObject{
                             {QStringLiteral("id"), id},
                             {QStringLiteral("fileName"), file.name},
                             {QStringLiteral("size"), file.size},
                             {QStringLiteral("fileType"), mime.mimeTypeForFile(file.source).name()},
                             {QStringLiteral("sha256"), QString::fromLatin1(m_hashes[i])},
                         });
    }
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("info"),
                                                       m_self.toJson(DeviceInfo::Form::Register)},
                                                      {QStringLiteral("files"), files}})
                                .toJson(QJsonDocument::Compact);
    QUrlQuery query;
    if (!m_pin.isEmpty()) {
        query.addQueryItem(QStringLiteral("pin"), m_pin);
    }
    // The answer waits for the receiving user: no time limit here.
    QNetworkReply* reply =
        post(QStringLiteral("prepare-upload"), body, query.toString(QUrl::FullyEncoded));
    limitAnswer(reply, kAnswerBytes + kAnswerBytesPerFile * qint64(m_files.size()));
    m_uploads.append(reply);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        m_uploads.removeAll(reply);
        if (m_ended) {
            return;
        }
        if (reply->property("wrongCertificate").toBool()) {
            finish(End::FingerprintChanged, m_fingerprint);
            return;
        }
        switch (status(reply)) {
            case 200:
                if (reply->error() != QNetworkReply::NoError) {
                    finish(End::ConnectionError, reply->errorString());  // cut short or too long
                    return;
                }
                break;
            case 204:
                finish(End::NothingToSend);
                return;
            case 401:
                finish(m_pin.isEmpty() ? End::PinRequired : End::WrongPin);
                return;
            case 403:
                finish(End::Declined);
                return;
            case 409:
                finish(End::Busy);
                return;
            case 429:
                finish(End::TooManyTries);
                return;
            case 0:
                finish(End::ConnectionError, reply->errorString());
                return;
            default:
                finish(End::Refused, QString::number(status(reply)));
                return;
        }
        const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
        const QJsonObject answer = document.object();
        m_session = answer.value(QStringLiteral("sessionId")).toString();
        const QJsonObject tokens = answer.value(QStringLiteral("files")).toObject();
        for (std::size_t i = 0; i < m_files.size(); ++i) {
            const QString id = QString::number(i);
            const QString token = tokens.value(id).toString();
            if (!token.isEmpty()) {
                m_tokens.insert(id, token);
            }
        }
        if (m_tokens.isEmpty()) {
            // Accepted, yet no file asked for: as a 204 says. An answer that is no JSON
            // object, or that asks only for files never offered, says nothing of the kind.
            finish(document.isObject() && tokens.isEmpty() ? End::NothingToSend
                                                           : End::ConnectionError);
            return;
        }
        emit accepted();
        for (std::size_t i = 0; i < m_files.size(); ++i) {
            if (!m_tokens.contains(QString::number(i))) {
                m_someNotWanted = true;
                emit fileNotWanted(int(i));
            }
        }
        for (int i = 0; i < kParallelUploads; ++i) {
            uploadNext();
        }
    });
}

void Sender::uploadNext() {
    if (m_ended || m_cancelling) {
        return;
    }
    // Files without a token are ones the receiver does not want.
    while (m_nextUpload < m_files.size() && !m_tokens.contains(QString::number(m_nextUpload))) {
        ++m_nextUpload;
    }
    if (m_nextUpload >= m_files.size()) {
        if (std::none_of(m_uploads.begin(), m_uploads.end(),
                         [](const QPointer<QNetworkReply>& r) { return !r.isNull(); })) {
            finish(m_someNotWanted ? End::Partial : End::Sent);
        }
        return;
    }
    const int index = int(m_nextUpload++);
    const File& file = m_files[std::size_t(index)];
    auto* source = new QFile(file.source);
    if (!source->open(QIODevice::ReadOnly) || source->size() != file.size) {
        delete source;
        fail(End::CannotRead, file.source);
        return;
    }
    QUrl url;
    url.setScheme(m_https ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(m_host);
    url.setPort(m_port);
    url.setPath(QStringLiteral("/api/localsend/v2/upload"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("sessionId"), m_session);
    query.addQueryItem(QStringLiteral("fileId"), QString::number(index));
    query.addQueryItem(QStringLiteral("token"), m_tokens.value(QString::number(index)));
    url.setQuery(query);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/octet-stream"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, file.size);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (m_https) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        if (m_identity) {
            tls.setLocalCertificate(m_identity->certificate());
            tls.setPrivateKey(m_identity->privateKey());
        }
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        request.setSslConfiguration(tls);
    }
    // Streamed from the file: never the whole file in memory.
    QNetworkReply* reply = m_http.post(request, source);
    source->setParent(reply);
    limitAnswer(reply, kAnswerBytes);
    m_uploads.append(reply);
    connect(reply, &QNetworkReply::uploadProgress, this, [this, index](qint64 sent, qint64 total) {
        if (total <= 0) {
            return;  // Qt's (0, 0) as the reply ends: no count, and progress must not drop
        }
        // Qt sends a request again on a new connection when the receiver closed the first
        // while the body went out: its count starts again from 0, and what was shown as sent
        // must not go back.
        qint64& counted = m_sent[std::size_t(index)];
        counted = std::max(counted, sent);
        qint64 done = 0;
        for (const qint64 bytes : m_sent) {
            done += bytes;
        }
        emit progress(done, m_total);
    });
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, index] { uploadDone(reply, index); });
    emit fileStarted(index);
}

void Sender::uploadDone(QNetworkReply* reply, int index) {
    reply->deleteLater();
    m_uploads.removeAll(reply);
    if (m_ended || m_cancelling) {
        return;
    }
    if (reply->property("wrongCertificate").toBool()) {
        fail(End::FingerprintChanged, m_fingerprint);
        return;
    }
    const int code = status(reply);
    if (code == 403 || code == 409) {
        // The session's token no longer opens it: the receiver cancelled (the apps answer
        // uploads of a session they ended so).
        fail(End::CancelledByPeer, QString::number(code));
        return;
    }
    if (code != 200) {
        fail(code == 0 ? End::ConnectionError : End::Refused,
             code == 0 ? reply->errorString() : QString::number(code));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        fail(End::ConnectionError, reply->errorString());  // a "200" cut short
        return;
    }
    m_sent[std::size_t(index)] = m_files[std::size_t(index)].size;
    emit fileSent(index);
    uploadNext();
}

// Ends a send under way: the receiver is told first (so that it hears a cancel, not a
// broken upload), then the uploads still going are dropped and the end is reported.
void Sender::fail(End end, const QString& detail) {
    if (m_ended || m_cancelling) {
        return;
    }
    m_cancelling = true;
    *m_stopHashing = true;
    const auto dropUploads = [this] {
        for (const QPointer<QNetworkReply>& reply : std::as_const(m_uploads)) {
            if (reply) {
                reply->disconnect(this);
                reply->abort();
            }
        }
        m_uploads.clear();
    };
    if (m_session.isEmpty()) {
        dropUploads();
        finish(end, detail);
        return;
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("sessionId"), m_session);
    QNetworkReply* reply = post(QStringLiteral("cancel"), {}, query.toString(QUrl::FullyEncoded));
    limitAnswer(reply, kAnswerBytes);
    connect(reply, &QNetworkReply::finished, this, [this, reply, end, detail, dropUploads] {
        reply->deleteLater();
        dropUploads();
        finish(end, detail);
    });
    QTimer::singleShot(kCancelGraceMs, reply, [reply] { reply->abort(); });
}

void Sender::cancel() {
    if (m_ended) {
        return;
    }
    if (m_session.isEmpty()) {
        // Nothing to tell yet: an offer still waiting is withdrawn by closing it.
        m_cancelling = true;
        *m_stopHashing = true;
        for (const QPointer<QNetworkReply>& reply : m_uploads) {
            if (reply) {
                reply->disconnect(this);
                reply->abort();
            }
        }
        finish(End::Cancelled);
        return;
    }
    fail(End::Cancelled);
}

void Sender::finish(End end, const QString& detail) {
    if (m_ended) {
        return;
    }
    m_ended = true;
    emit ended(end, detail);
}

}  // namespace localsend
