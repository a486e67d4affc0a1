/*
 * Puts one question at a time on standard output and collects the answer from standard input
 * through a socket notifier, so the event loop keeps running. open() stores the callback and
 * enables the notifier. readInput() appends raw bytes to m_line, and takeLine() hands the first
 * whole line to finish(), which runs the callback once. Bytes after that line stay in m_line for
 * the next question, except on a terminal, where open() drops them.
 */
#include "cli/terminalprompt.h"

#include <QSocketNotifier>
#include <QStringList>

#include <termios.h>
#include <unistd.h>

#include <cstdio>

TerminalPrompt::TerminalPrompt(QObject* parent)
    : QObject(parent), m_notifier(new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this)) {
    // The notifier stays off until open(), so input sent between questions stays unread in the
    // descriptor, where open() can flush it on a terminal.
    m_notifier->setEnabled(false);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminalPrompt::readInput);
}

bool TerminalPrompt::onTerminal() {
    return ::isatty(STDIN_FILENO) != 0;
}

void TerminalPrompt::ask(const QString& question, std::function<void(bool)> answered) {
    open(question + QStringLiteral(" [s/N] "),
         [answered = std::move(answered)](std::optional<QByteArray> line) {
             answered(line && isYes(*line));
         });
}

void TerminalPrompt::askLine(const QString& question,
                             std::function<void(std::optional<QString>)> answered) {
    open(question + QLatin1Char(' '), [answered =
                                           std::move(answered)](std::optional<QByteArray> line) {
        answered(line ? std::optional<QString>(QString::fromUtf8(*line).trimmed()) : std::nullopt);
    });
}

void TerminalPrompt::open(const QString& prompt, Answered answered) {
    // A question still open is first answered with no line, so its callback runs once before the
    // new question takes its place.
    if (m_answered) {
        finish(std::nullopt);
    }
    m_answered = std::move(answered);
    // On a terminal, both the kernel's unread input and the buffered bytes are dropped. A pipe
    // keeps its buffered lines for the questions that follow.
    if (::isatty(STDIN_FILENO)) {
        ::tcflush(STDIN_FILENO, TCIFLUSH);
        m_line.clear();
    }
    std::fputs(prompt.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    m_notifier->setEnabled(true);
    if (m_line.contains('\n')) {
        // An answer a pipe sent ahead is already here: no further input may come for it.
        QMetaObject::invokeMethod(this, &TerminalPrompt::takeLine, Qt::QueuedConnection);
    }
}

void TerminalPrompt::dismiss() {
    if (!m_answered) {
        return;
    }
    // The callback is dropped without being run, so a dismissed question never gets an answer.
    m_answered = nullptr;
    m_notifier->setEnabled(false);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void TerminalPrompt::readInput() {
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // A zero count (end of file) and a negative count (a read error) are treated the same way.
    if (n <= 0) {
        m_notifier->setEnabled(false);
        finish(std::nullopt);  // no more input: nobody can say yes
        return;
    }
    m_line.append(buffer, n);
    takeLine();
}

void TerminalPrompt::takeLine() {
    const qsizetype end = m_line.indexOf('\n');
    if (end < 0 || !m_answered) {
        return;
    }
    // For example, m_line "y\nn\n" gives the answer "y" and leaves "n\n" in the buffer.
    const QByteArray answer = m_line.first(end);
    m_line.remove(0, end + 1);  // a pipe's next answers wait for their questions
    finish(answer);
}

bool TerminalPrompt::isYes(const QByteArray& line) {
    static const QStringList yes = {QStringLiteral("sí"), QStringLiteral("si"), QStringLiteral("s"),
                                    QStringLiteral("yes"), QStringLiteral("y")};
    return yes.contains(QString::fromUtf8(line).trimmed().toLower());
}

void TerminalPrompt::finish(std::optional<QByteArray> line) {
    m_notifier->setEnabled(false);
    // The callback is moved out and cleared before it is called, so it may open a new question
    // without that question being wiped when this returns.
    Answered answered = std::move(m_answered);
    m_answered = nullptr;
    if (answered) {
        answered(std::move(line));
    }
}
