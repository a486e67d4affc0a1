/*
 * Turns transfer events into output in one of three styles: compact JSON objects one per line,
 * plain lines for logs, or a redrawn progress bar on a terminal. Each event method first checks
 * m_style; in Json style it writes one object and returns, otherwise it writes text for people.
 * The terminal bar is drawn after a carriage return with no newline, so m_barShown records that a
 * bar sits on the current line, and endBar closes that line before any other text is printed.
 * Progress draws are throttled by the m_sinceDraw timer, and outcome resets that timer and the
 * last printed tenth so that a following transfer starts drawing afresh.
 */
#include "cli/eventprinter.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

#include "common/localsendname.h"
#include "identity/fingerprint.h"

#include <algorithm>

namespace {

// Minimum milliseconds between two progress draws; the final update at full progress is drawn
// regardless.
constexpr qint64 kRedrawMs = 100;  // ten times a second at most
// Number of cells inside the terminal bar's brackets.
constexpr int kBarWidth = 24;

}  // namespace

// Uses decimal units (powers of 1000, not 1024): whole bytes below 1000, then one decimal for KB
// and MB and two for GB. For example, 1536 gives "1.5 KB" and 2500000000 gives "2.50 GB".
QString humanBytes(double bytes) {
    if (bytes < 1000) {
        return QStringLiteral("%1 B").arg(static_cast<qint64>(bytes));
    }
    if (bytes < 1000 * 1000) {
        return QStringLiteral("%1 KB").arg(bytes / 1000, 0, 'f', 1);
    }
    // The 1000.0 keeps this product in double, while the smaller 1000 * 1000 above still fits in
    // an int.
    if (bytes < 1000.0 * 1000 * 1000) {
        return QStringLiteral("%1 MB").arg(bytes / 1e6, 0, 'f', 1);
    }
    return QStringLiteral("%1 GB").arg(bytes / 1e9, 0, 'f', 2);
}

// Formats a duration as mm:ss, or as h:mm:ss once it reaches an hour. For example, 3725 gives h=1,
// m=2, s=5 and "1:02:05", while 65 gives "01:05" because the minutes are also padded to two
// digits.
QString clockText(qint64 seconds) {
    const qint64 h = seconds / 3600;
    // This is the minutes within the hour: 3725 / 60 is 62, and 62 % 60 is 2.
    const qint64 m = seconds / 60 % 60;
    const qint64 s = seconds % 60;
    const QString ms =
        QStringLiteral("%1:%2").arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    return h > 0 ? QStringLiteral("%1:%2").arg(h).arg(ms) : ms;
}

EventPrinter::EventPrinter(Style style, FILE* out) : m_style(style), m_out(out) {}

// JSON is chosen whenever it is asked for. Otherwise a terminal on the output stream gets the
// redrawn bar, and anything else, such as a pipe or a file, gets plain lines.
EventPrinter::Style EventPrinter::styleFor(bool json, FILE* out) {
    if (json) {
        return Style::Json;
    }
    return ::isatty(::fileno(out)) ? Style::Terminal : Style::Lines;
}

// Each message is converted to the locale's encoding, ends with a newline and is flushed at once,
// so a reader on a pipe sees it without delay.
void EventPrinter::print(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
}

// Writes the already serialized bytes as they are, with an explicit size rather than relying on a
// terminator, then one newline so that each event stays on its own line.
void EventPrinter::json(const QByteArray& object) {
    std::fwrite(object.constData(), 1, static_cast<size_t>(object.size()), m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
}

// Only needed after a terminal bar, which leaves the cursor on the bar's line; when no bar is
// shown it does nothing.
void EventPrinter::endBar() {
    if (m_barShown) {
        std::fputc('\n', m_out);
        m_barShown = false;
    }
}

// Announces a single-file send. The JSON form carries both the bare file name and the full path,
// while the text form shows only the name, the exact size and its rounded form.
void EventPrinter::start(const QString& path, qint64 size, const QString& address) {
    if (m_style == Style::Json) {
        json(QJsonDocument(QJsonObject{{QStringLiteral("event"), QStringLiteral("start")},
                                       {QStringLiteral("name"), QFileInfo(path).fileName()},
                                       {QStringLiteral("path"), path},
                                       {QStringLiteral("size"), size},
                                       {QStringLiteral("address"), address}})
                 .toJson(QJsonDocument::Compact));
        return;
    }
    print(QStringLiteral("Enviando %1 (%2 bytes, %3) a %4")
              .arg(QFileInfo(path).fileName())
              .arg(size)
              .arg(humanBytes(static_cast<double>(size)), address));
}

// Names the sender by its announced name and falls back to its address when the name is empty. An
// unverified sender also gets the short form of its fingerprint, so the user can compare it.
QString senderText(const TransferOffer& offer) {
    const QString name = offer.senderName.isEmpty() ? offer.address : offer.senderName;
    return offer.senderTrusted ? QStringLiteral("%1 (de confianza)").arg(name)
                               : QStringLiteral("%1 (sin verificar) %2")
                                     .arg(name, fingerprint::shortForm(offer.senderFingerprint));
}

namespace {

// Gives stable machine names for the JSON result field. Unreadable, and any value outside the
// listed ones, fall through to "unreadable".
QString verdictName(FileVerdict verdict) {
    switch (verdict) {
        case FileVerdict::Arrived:
            return QStringLiteral("arrived");
        case FileVerdict::AlreadyThere:
            return QStringLiteral("already-there");
        case FileVerdict::Mismatch:
            return QStringLiteral("mismatch");
        case FileVerdict::WriteFailed:
            return QStringLiteral("write-failed");
        case FileVerdict::NotCreated:
            return QStringLiteral("not-created");
        case FileVerdict::Interrupted:
            return QStringLiteral("interrupted");
        case FileVerdict::NotWanted:
            return QStringLiteral("not-wanted");
        case FileVerdict::Unreadable:
            break;
    }
    return QStringLiteral("unreadable");
}

// Gives the reason, for people, that a file did not arrive. Arrived and AlreadyThere break out and
// would end on the unreadable text, but fileEnded returns before asking for those two.
QString verdictText(FileVerdict verdict) {
    switch (verdict) {
        case FileVerdict::Arrived:
        case FileVerdict::AlreadyThere:
            break;
        case FileVerdict::Mismatch:
            return QStringLiteral("no llego: el archivo no coincide");
        case FileVerdict::WriteFailed:
            return QStringLiteral("no llego: no se puede escribir el archivo");
        case FileVerdict::NotCreated:
            return QStringLiteral(
                "no llego: su nombre lo ocupa un enlace, una carpeta u otra cosa");
        case FileVerdict::Interrupted:
            return QStringLiteral("no llego: el envio se corto");
        case FileVerdict::NotWanted:
            return QStringLiteral("no llego: el receptor no lo quiso");
        case FileVerdict::Unreadable:
            break;
    }
    return QStringLiteral("no llego: no se puede leer el archivo");
}

}  // namespace

// Works like start, but for a text or a set of entries: it takes a ready description instead of a
// path, and its JSON object has no path field.
void EventPrinter::startMany(const QString& what, qint64 size, const QString& address) {
    if (m_style == Style::Json) {
        json(QJsonDocument(QJsonObject{{QStringLiteral("event"), QStringLiteral("start")},
                                       {QStringLiteral("name"), what},
                                       {QStringLiteral("size"), size},
                                       {QStringLiteral("address"), address}})
                 .toJson(QJsonDocument::Compact));
        return;
    }
    print(QStringLiteral("Enviando %1 (%2 bytes, %3) a %4")
              .arg(what)
              .arg(size)
              .arg(humanBytes(static_cast<double>(size)), address));
}

// Only JSON reports the start of each file; the other styles print nothing here.
void EventPrinter::fileStarted(const QString& path, qint64 size) {
    if (m_style == Style::Json) {
        json(QJsonDocument(QJsonObject{{QStringLiteral("event"), QStringLiteral("file-start")},
                                       {QStringLiteral("path"), path},
                                       {QStringLiteral("size"), size}})
                 .toJson(QJsonDocument::Compact));
    }
    // On a terminal or in a log the bar and each file's end say enough.
}

// ok is true for both Arrived and AlreadyThere, the two verdicts that count as success.
void EventPrinter::fileEnded(const QString& path, FileVerdict verdict) {
    if (m_style == Style::Json) {
        json(QJsonDocument(
                 QJsonObject{{QStringLiteral("event"), QStringLiteral("file-end")},
                             {QStringLiteral("path"), path},
                             {QStringLiteral("result"), verdictName(verdict)},
                             {QStringLiteral("ok"), verdict == FileVerdict::Arrived ||
                                                        verdict == FileVerdict::AlreadyThere}})
                 .toJson(QJsonDocument::Compact));
        return;
    }
    if (verdict == FileVerdict::Arrived || verdict == FileVerdict::AlreadyThere) {
        return;  // for people, the files that did not arrive; the outcome says the rest
    }
    // Closes any bar line first, so the failure message starts on a fresh line instead of being
    // appended after the bar.
    endBar();
    print(QStringLiteral("%1: %2").arg(path, verdictText(verdict)));
}

// A received text is printed after a heading line; in the text styles it goes out as it came and
// may span several lines.
void EventPrinter::text(const QString& text) {
    if (m_style == Style::Json) {
        json(QJsonDocument(QJsonObject{{QStringLiteral("event"), QStringLiteral("text")},
                                       {QStringLiteral("text"), text}})
                 .toJson(QJsonDocument::Compact));
        return;
    }
    endBar();
    print(QStringLiteral("Texto recibido:"));
    print(text);
}

void EventPrinter::offer(const TransferOffer& offer) {
    // Any kind other than Text and Entries is reported as a file.
    const QString kind = offer.kind == TransferOffer::Kind::Text      ? QStringLiteral("text")
                         : offer.kind == TransferOffer::Kind::Entries ? QStringLiteral("entries")
                                                                      : QStringLiteral("file");
    if (m_style == Style::Json) {
        QJsonObject event{{QStringLiteral("event"), QStringLiteral("offer")},
                          {QStringLiteral("kind"), kind},
                          {QStringLiteral("name"), offer.name},
                          {QStringLiteral("size"), offer.size},
                          {QStringLiteral("address"), offer.address},
                          {QStringLiteral("senderName"), offer.senderName},
                          {QStringLiteral("fingerprint"), offer.senderFingerprint},
                          {QStringLiteral("sender"), offer.senderFingerprint},
                          {QStringLiteral("trusted"), offer.senderTrusted}};
        if (offer.kind == TransferOffer::Kind::Entries) {
            event.insert(QStringLiteral("files"), offer.fileCount);
            event.insert(QStringLiteral("folders"), offer.folderCount);
        }
        // LocalSend offers add their own fields: count repeats the file count, and alias repeats
        // senderName.
        if (offer.viaLocalSend) {
            event.insert(QStringLiteral("localsend"), true);
            event.insert(QStringLiteral("count"), offer.fileCount);
            event.insert(QStringLiteral("alias"), offer.senderName);
            event.insert(QStringLiteral("model"), offer.senderModel);
        }
        json(QJsonDocument(event).toJson(QJsonDocument::Compact));
        return;
    }
    endBar();
    // A LocalSend sender says who it is; its address follows in brackets.
    const QString from = !offer.viaLocalSend
                             ? offer.address
                             : localSendName(offer.senderName, offer.senderModel, offer.address);
    // offer.text.size() is a count of the QString's UTF-16 code units, not of bytes.
    if (offer.kind == TransferOffer::Kind::Text) {
        print(QStringLiteral("Oferta de %1: un texto (%2 caracteres)")
                  .arg(from)
                  .arg(offer.text.size()));
    } else if (offer.kind == TransferOffer::Kind::Entries) {
        print(QStringLiteral("Oferta de %1: %2 (%3 archivos, %4 carpetas; %5 bytes, %6)")
                  .arg(from, offer.name)
                  .arg(offer.fileCount)
                  .arg(offer.folderCount)
                  .arg(offer.size)
                  .arg(humanBytes(static_cast<double>(offer.size))));
    } else {
        print(QStringLiteral("Oferta de %1: %2 (%3 bytes, %4)")
                  .arg(from, offer.name)
                  .arg(offer.size)
                  .arg(humanBytes(static_cast<double>(offer.size))));
    }
    // The sender line appears only when the offer carries a fingerprint.
    if (!offer.senderFingerprint.isEmpty()) {
        print(QStringLiteral("Remitente: %1").arg(senderText(offer)));
    }
}

// The text form shows the peer name, or a placeholder when the name is empty, together with the
// short fingerprint; JSON passes every field as it is.
void EventPrinter::pairing(const QString& code, const QString& peerName,
                           const QString& peerFingerprint) {
    if (m_style == Style::Json) {
        json(QJsonDocument(QJsonObject{{QStringLiteral("event"), QStringLiteral("pairing")},
                                       {QStringLiteral("code"), code},
                                       {QStringLiteral("name"), peerName},
                                       {QStringLiteral("fingerprint"), peerFingerprint}})
                 .toJson(QJsonDocument::Compact));
        return;
    }
    endBar();
    print(QStringLiteral("Emparejamiento con %1 (%2)")
              .arg(peerName.isEmpty() ? QStringLiteral("un equipo sin nombre") : peerName,
                   fingerprint::shortForm(peerFingerprint)));
}

// Each update goes through two filters before it is drawn: a time throttle shared by all styles
// and, in Lines style only, a check that the tenth of the way has changed.
void EventPrinter::progress(const TransferProgress& p) {
    // last marks the final update, which always passes the time throttle so that the end is shown;
    // a total of zero or less makes every update last.
    const bool last = p.bytesDone >= p.total;
    // An invalid timer, as after outcome, lets the next update through at once.
    if (m_sinceDraw.isValid() && m_sinceDraw.elapsed() < kRedrawMs && !last) {
        return;
    }
    // A total of zero counts as complete, which avoids dividing by zero. For example, 512 of 2048
    // bytes gives 25.
    const int percent = p.total > 0 ? static_cast<int>(p.bytesDone * 100 / p.total) : 100;
    // m_lastPercentLine holds the last printed tenth. For example, after a line at 23% (tenth 2),
    // 27% is skipped and 31% (tenth 3) is printed. outcome resets it to -1, so the first line of
    // the next transfer passes.
    if (m_style == Style::Lines && percent / 10 == m_lastPercentLine) {
        return;  // a line per tenth of the way, so that a log stays short (and 100% once)
    }
    // The timer restarts only for an update that will actually be drawn, so skipped updates do not
    // delay the next draw.
    m_sinceDraw.start();
    const double rate = static_cast<double>(p.bytesPerSecond);
    // A negative secondsLeft means there is no estimate: the text shows --:--, and JSON leaves out
    // the left field.
    const QString left = p.secondsLeft >= 0 ? clockText(p.secondsLeft) : QStringLiteral("--:--");
    switch (m_style) {
        case Style::Json: {
            QJsonObject event{{QStringLiteral("event"), QStringLiteral("progress")},
                              {QStringLiteral("bytes"), p.bytesDone},
                              {QStringLiteral("total"), p.total},
                              {QStringLiteral("percent"), percent},
                              {QStringLiteral("rate"), p.bytesPerSecond},
                              {QStringLiteral("elapsed"), p.movingMs / 1000}};
            if (p.secondsLeft >= 0) {
                event.insert(QStringLiteral("left"), p.secondsLeft);
            }
            json(QJsonDocument(event).toJson(QJsonDocument::Compact));
            return;
        }
        case Style::Lines:
            m_lastPercentLine = percent / 10;
            print(QStringLiteral("%1% %2 de %3, %4/s")
                      .arg(percent)
                      .arg(humanBytes(static_cast<double>(p.bytesDone)),
                           humanBytes(static_cast<double>(p.total)), humanBytes(rate)));
            return;
        case Style::Terminal: {
            // Integer scaling rounds down: 50% fills 12 of the 24 cells, and 99% fills 23.
            const int filled = percent * kBarWidth / 100;
            const QString bar =
                QString(filled, QLatin1Char('#')) + QString(kBarWidth - filled, QLatin1Char('.'));
            // The leading carriage return moves back to the start of the line so that each draw
            // overwrites the last, and the trailing spaces cover leftovers from a longer previous
            // line.
            const QString line = QStringLiteral("\r[%1] %2% %3 de %4  %5/s  %6  quedan %7  ")
                                     .arg(bar)
                                     .arg(percent, 3)
                                     .arg(humanBytes(static_cast<double>(p.bytesDone)),
                                          humanBytes(static_cast<double>(p.total)),
                                          humanBytes(rate), clockText(p.movingMs / 1000), left);
            std::fputs(line.toLocal8Bit().constData(), m_out);
            std::fflush(m_out);
            // Tells endBar that the cursor sits on the bar line.
            m_barShown = true;
            return;
        }
    }
}

// Prints informational messages; in the text styles it first ends any bar.
void EventPrinter::info(const QString& text) {
    if (m_style == Style::Json) {
        json(QJsonDocument(QJsonObject{{QStringLiteral("event"), QStringLiteral("info")},
                                       {QStringLiteral("text"), text}})
                 .toJson(QJsonDocument::Compact));
        return;
    }
    endBar();
    print(text);
}

// Prints the final event of a transfer. Resetting the throttle and the tenth here lets a later
// transfer through this same printer draw from its first update. When a path is given, it is added
// to the JSON object, or appended to the text as the save location.
void EventPrinter::outcome(const QString& text, int exitCode, const QString& kind,
                           const QString& path) {
    m_sinceDraw.invalidate();
    m_lastPercentLine = -1;
    if (m_style == Style::Json) {
        QJsonObject event{{QStringLiteral("event"), QStringLiteral("outcome")},
                          {QStringLiteral("text"), text},
                          {QStringLiteral("kind"), kind},
                          {QStringLiteral("code"), exitCode}};
        if (!path.isEmpty()) {
            event.insert(QStringLiteral("path"), path);
        }
        json(QJsonDocument(event).toJson(QJsonDocument::Compact));
        return;
    }
    endBar();
    print(path.isEmpty() ? text : QStringLiteral("%1 Guardado en %2").arg(text, path));
}
