/*
 * Runs one send from the command line. It configures a SendingSession from the options, chooses a
 * text, a single file or several entries, starts the session and relays the session's signals to
 * the EventPrinter. Every route to the end, whether a failed local check, the session's
 * sendingEnded, a cancel or an unanswered PIN prompt, goes through end, which reports the outcome
 * once and emits finished with the exit code. When a LocalSend receiver asks for a PIN, the user
 * can answer on the terminal, and the session is then started again with that PIN.
 */
#include "cli/sendcommand.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include "cli/exitcode.h"
#include "cli/localchecks.h"
#include "cli/outcomekind.h"
#include "common/outcometext.h"
#include "discovery/serviceannouncer.h"
#include "engine/laneidentity.h"
#include "identity/fingerprint.h"

namespace {

// How long a cancel waits for the session to end by itself before the command ends as Cancelled.
constexpr int kCancelGraceMs = 3000;

// Explains why collecting left out a path. Refused, and any unlisted value, names the manifest
// error the receiver would reject.
QString skipReason(const entries::Skipped& skipped) {
    switch (skipped.reason) {
        case entries::SkipReason::Link:
            return QStringLiteral("es un enlace (no se sigue)");
        case entries::SkipReason::Special:
            return QStringLiteral("no es un archivo comun ni una carpeta");
        case entries::SkipReason::Missing:
            return QStringLiteral("no existe");
        case entries::SkipReason::Unreadable:
            return QStringLiteral("no se puede leer");
        case entries::SkipReason::Refused:
            break;
    }
    return QStringLiteral("el receptor no lo aceptaria (%1)")
        .arg(QString::fromLatin1(entries::manifestErrorName(skipped.error)));
}

}  // namespace

// Lane use, the identity and the LocalSend settings are all applied here, before start. m_where is
// the host and port that are named when a connection fails.
SendCommand::SendCommand(const CliOptions& options, EventPrinter& printer, QObject* parent)
    : QObject(parent), m_options(options), m_printer(printer), m_session(options.port, nullptr) {
    m_session.setLaneEnabled(!options.classic);
    // One file, several or a text: another identity at a remembered address is taken only
    // when the user said so.
    m_session.setAcceptNewIdentity(options.acceptNewIdentity);
    // Without an identity the lane is unavailable; the message says why, and setLaneIdentity
    // receives the result all the same.
    if (!options.classic) {
        QString error;
        const auto identity =
            LaneIdentity::load(Identity::defaultFolder(), &error, ServiceAnnouncer::defaultName());
        if (!identity) {
            m_printer.info(QStringLiteral("Sin via rapida: %1").arg(error));
        }
        m_session.setLaneIdentity(identity);
    }
    if (options.toLocalSend()) {
        localsend::DeviceInfo self;
        self.alias = ServiceAnnouncer::defaultName();
        self.deviceModel = QStringLiteral("Ruvo");
        self.deviceType = QStringLiteral("headless");
        self.port = options.localSendPort;
        m_session.setLocalSendDevice(self);
        m_session.setLocalSendPin(options.localSendPin);
        // For LocalSend the address is parsed as a URL, and a missing port is shown as the
        // LocalSend default port.
        const QUrl url(options.address);
        m_where = QStringLiteral("%1:%2").arg(url.host()).arg(url.port(localsend::kDefaultPort));
    } else {
        m_where = options.address;
    }
    // m_connected lets ended tell a failed connection apart from a later break. For LocalSend, the
    // link says whether HTTPS was used, and the peer's alias replaces the address when the alias
    // is not empty.
    connect(&m_session, &SendingSession::connected, this, [this] {
        m_connected = true;
        QString who = m_options.address;
        if (m_options.toLocalSend()) {
            const SendingSession::LocalSendLink& link = m_session.localSendLink();
            m_printer.info(link.secure ? QStringLiteral("Conectado por HTTPS (huella %1).")
                                             .arg(fingerprint::shortForm(link.fingerprint))
                                       : QStringLiteral("Conectado por HTTP (sin cifrar)."));
            who = link.alias.isEmpty() ? m_where : link.alias;
        } else {
            m_printer.info(QStringLiteral("Conectado."));
        }
        m_printer.info(QStringLiteral("Esperando respuesta de %1...").arg(who));
    });
    // Every progress report goes to the printer, which decides whether to draw it.
    connect(&m_session, &SendingSession::progress, this, [this](const TransferProgress& p) {
        m_served = true;
        m_printer.progress(p);
    });
    connect(&m_session, &SendingSession::peerPaused, this,
            [this] { m_printer.info(QStringLiteral("Pausa (el receptor ha pausado)")); });
    connect(&m_session, &SendingSession::fileStarted, this,
            [this](const QString& path, qint64 size) { m_printer.fileStarted(path, size); });
    connect(
        &m_session, &SendingSession::fileEnded, this,
        [this](const QString& path, FileVerdict verdict) { m_printer.fileEnded(path, verdict); });
    // The bool carried by sendingEnded is not used; only the outcome decides the result.
    connect(&m_session, &SendingSession::sendingEnded, this,
            [this](Outcome outcome, bool) { ended(outcome); });
    // The outcome is reported as it comes, and the program ends with it.
}

// Chooses what to send in this order: a text when one is given, then several paths or a directory,
// then the single file. Each failure ends with CannotOpen and the error code before the session
// starts.
void SendCommand::start() {
    if (m_options.textGiven) {
        // The size reported is the text's UTF-8 byte count.
        if (!m_session.chooseText(m_options.text)) {
            end(QStringLiteral("No se puede enviar el texto: esta vacio, pasa de 65536 bytes o "
                               "lleva caracteres de control."),
                kExitError, outcomeKind(Outcome::CannotOpen));
            return;
        }
        m_printer.startMany(QStringLiteral("un texto"), m_options.text.toUtf8().size(),
                            m_options.address);
        m_session.start(m_options.address);
        return;
    }
    // A single directory path also goes through startMany, as entries.
    if (m_options.paths.size() > 1 || QFileInfo(m_options.file).isDir()) {
        startMany();
        return;
    }
    const QString& path = m_options.file;
    // fileProblem runs first, and chooseFile is tried only when it found nothing.
    QString problem = fileProblem(path);
    if (problem.isEmpty() && !m_session.chooseFile(path)) {
        problem = QStringLiteral("esta bloqueado o no se puede leer");
    }
    if (!problem.isEmpty()) {
        // Arguments given the wrong way round are the likeliest reason for a missing file.
        if (!QFileInfo::exists(path) && QFileInfo(m_options.address).isFile()) {
            problem += QStringLiteral(" (¿archivo y direccion al reves?)");
        }
        end(QStringLiteral("%1: %2: %3")
                .arg(outcomeText(Outcome::CannotOpen, Side::Sending), path, problem),
            kExitError, outcomeKind(Outcome::CannotOpen));
        return;
    }
    m_printer.start(path, m_session.file()->size, m_options.address);
    m_session.start(m_options.address);
}

// Every path must exist before any is collected, and the first missing one ends the command.
void SendCommand::startMany() {
    for (const QString& path : m_options.paths) {
        if (!QFileInfo::exists(path)) {
            end(QStringLiteral("%1: %2: no existe")
                    .arg(outcomeText(Outcome::CannotOpen, Side::Sending), path),
                kExitError, outcomeKind(Outcome::CannotOpen));
            return;
        }
    }
    // Skipped paths are listed even when nothing was chosen, so the user can see why nothing is
    // left to send.
    const bool chosen = m_session.chooseFiles(m_options.paths);
    // What collecting left out is said, one line each, before anything is offered.
    if (const auto& entries = m_session.entries()) {
        for (const entries::Skipped& skipped : entries->skipped) {
            m_printer.info(
                QStringLiteral("Se omite %1: %2").arg(skipped.path, skipReason(skipped)));
        }
    }
    if (!chosen) {
        end(QStringLiteral("%1: no hay nada que enviar")
                .arg(outcomeText(Outcome::CannotOpen, Side::Sending)),
            kExitError, outcomeKind(Outcome::CannotOpen));
        return;
    }
    QString what;
    // When the session holds a single file, its name is used. Otherwise one path names the set by
    // its cleaned final component, so a trailing slash does not leave the name empty, and several
    // paths are named by their file count.
    if (m_session.file()) {
        what = m_session.file()->name;
    } else {
        const auto& list = m_session.entries()->manifest;
        what = m_options.paths.size() == 1
                   ? QFileInfo(QDir::cleanPath(m_options.paths.front())).fileName()
                   : QStringLiteral("%1 archivos").arg(list.fileCount());
    }
    m_printer.startMany(what, m_session.chosenSize(), m_options.address);
    m_session.start(m_options.address);
}

// After the end, a cancel repeats finished with the saved code. During a session it asks the
// session to stop and sets a fallback timer. When the session is idle, it ends as Cancelled at
// once.
void SendCommand::cancel() {
    if (m_ended) {
        emit finished(m_exitCode);  // a signal always ends the program
        return;
    }
    if (m_session.state() != SendingSession::State::Idle) {
        m_session.cancel();  // ends through sendingEnded
        // Should the session not end by itself (a lane that never answers the cancel),
        // the command ends all the same.
        QTimer::singleShot(kCancelGraceMs, this, [this] { ended(Outcome::Cancelled); });
        return;
    }
    ended(Outcome::Cancelled);
}

// Returns true only when a prompt was opened, which needs a LocalSend receiver, no JSON output and
// a terminal; otherwise ended reports the PIN outcome as final.
bool SendCommand::askPin(Outcome outcome) {
    if (!m_options.toLocalSend() || m_options.json || !TerminalPrompt::onTerminal()) {
        return false;
    }
    m_printer.info(outcomeText(outcome, Side::Sending));
    m_prompt.askLine(QStringLiteral("PIN:"), [this, outcome](std::optional<QString> pin) {
        // No answer, or an empty one, ends the command with the PIN outcome itself.
        if (!pin || pin->isEmpty()) {
            end(outcomeText(outcome, Side::Sending), kExitError, outcomeKind(outcome));
            return;
        }
        // The restart passes through connected again, so m_connected is cleared for the new
        // attempt.
        m_connected = false;
        m_session.setLocalSendPin(*pin);
        m_session.start(m_options.address);
    });
    return true;
}

void SendCommand::ended(Outcome outcome) {
    // A PIN outcome that is being asked on the terminal is not an end, because the prompt's
    // callback restarts the session.
    if ((outcome == Outcome::PinRequired || outcome == Outcome::WrongPin) && askPin(outcome)) {
        return;
    }
    // Starts from the error code and the stock text and kind. The switch changes the code only for
    // success, refusal and cancellation, and changes the text for the cases that have more to say.
    int code = kExitError;
    QString text = outcomeText(outcome, Side::Sending);
    QString kind = outcomeKind(outcome);
    switch (outcome) {
        case Outcome::Sent:
        case Outcome::NothingNeeded:
            code = kExitDone;
            break;
        // Reached when no prompt could be opened, so the option is suggested instead.
        case Outcome::PinRequired:
            text = QStringLiteral("El receptor pide un PIN: indiquelo con --localsend-pin.");
            break;
        case Outcome::Refused:
            text = refusedText(m_session.endDetail());
            break;
        case Outcome::CannotRead:
            if (!m_session.endDetail().isEmpty()) {
                text += QStringLiteral(": %1").arg(m_session.endDetail());
            }
            break;
        case Outcome::Busy:
            code = kExitRefused;
            break;
        case Outcome::Cancelled:
            code = kExitCancelled;
            break;
        case Outcome::ConnectionError:
            // Only a connection that never came up gets the host and port; a break after
            // connecting keeps the stock text.
            if (!m_connected) {
                text += QStringLiteral(" No se pudo conectar con %1.").arg(m_where);
            }
            break;
        case Outcome::Declined:
        case Outcome::CancelledByPeer:
            code = kExitRefused;
            break;
        case Outcome::PeerLeft:
            text = QStringLiteral("Desconectado.");
            break;
        case Outcome::IdentityChanged: {
            // A LocalSend receiver gets its own message instead of the fingerprint-change text.
            if (m_options.toLocalSend()) {
                text = QStringLiteral(
                    "El receptor no presenta el certificado esperado: no se envia nada.");
                break;
            }
            const SendingSession::IdentityChange& change = m_session.identityChange();
            text = identityChangedText(m_options.address, fingerprint::shortForm(change.was),
                                       fingerprint::shortForm(change.now)) +
                   QStringLiteral(
                       " Si el cambio es esperado (otra instalacion en ese equipo), "
                       "envie con --accept-new-identity.");
            break;
        }
        case Outcome::LaneUnanswered:
            // classicPort is the port that a --classic send would use, and it is named in the
            // advice.
            text = QStringLiteral(
                       "%1 no responde por la via rapida: no se envia sin cifrar a un "
                       "equipo conocido. Para enviar por el puerto %2 sin cifrar, use "
                       "--classic.")
                       .arg(m_options.address)
                       .arg(m_session.classicPort());
            break;
        default:
            break;
    }
    end(text, code, kind);
}

// The first call to end wins: later calls, from the grace timer or a second outcome, are ignored.
// Any open prompt is dismissed before the outcome is printed.
void SendCommand::end(const QString& text, int code, const QString& kind) {
    if (m_ended) {
        return;  // one outcome per send
    }
    m_prompt.dismiss();
    m_ended = true;
    m_exitCode = code;
    m_printer.outcome(text, code, kind);
    emit finished(code);
}
