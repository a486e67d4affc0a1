/*
 * Runs one ruvo-harness copy as a child process, optionally under a wrapper command, with Qt's
 * offscreen platform and the C locale, and keeps every line the copy prints. start() adds the
 * instance's configuration folder, waits for the "listening" line and records the port from it.
 * After that, command() writes user commands to the copy's standard input. The wait methods poll
 * the collected lines, or a fresh "status" reply, until a condition holds, the copy ends or time
 * runs out. Signals pause, resume, stop or kill the copy, and /proc gives its descriptors, memory
 * and paths as the copy sees them.
 */
#include "harnessprocess.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

#include <unistd.h>
#include <csignal>
#include <cstdio>

#include "hostilesupport.h"

HarnessProcess::HarnessProcess(QString name) : m_name(std::move(name)) {}

HarnessProcess::~HarnessProcess() {
    kill();
}

bool HarnessProcess::start(const QStringList& arguments, const QStringList& wrapper,
                           int timeoutMs) {
    // Killing first means a restart never leaves the previous copy running; lines, partial output
    // and port are reset, but m_config is not, so a restarted copy gets the same configuration
    // folder.
    kill();
    m_lines.clear();
    m_partial.clear();
    m_port = 0;
    m_process = std::make_unique<QProcess>();
    // Sanitizer reports and warnings of the copy show in the test's output.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    m_process->setProcessEnvironment(environment);
    QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, m_process.get(),
                     [this] { readOutput(); });

    QStringList all = arguments;
    all << QStringLiteral("--config") << m_config.path();
    if (wrapper.isEmpty()) {
        m_process->start(harnessProgram(), all);
    } else {
        // With wrapper {"taskset","-c","2"} this runs: taskset -c 2 <harness> <arguments> --config
        // <dir>.
        m_process->start(wrapper.first(), wrapper.mid(1) + QStringList{harnessProgram()} + all);
    }
    if (!m_process->waitForStarted(timeoutMs)) {
        return false;
    }
    m_pid = m_process->processId();
    // With --listen-port 0 this line is the only way to learn the port: "listening 40123" gives
    // 40123. A copy that never prints it makes start() fail.
    const int at = waitForLine(
        [](const QString& line) { return line.startsWith(QLatin1String("listening ")); },
        timeoutMs);
    if (at < 0) {
        return false;
    }
    m_port = static_cast<quint16>(m_lines.at(at).section(u' ', 1).toUInt());
    return true;
}

bool HarnessProcess::isRunning() const {
    return m_process && m_process->state() != QProcess::NotRunning;
}

void HarnessProcess::command(const QString& line) {
    if (isRunning()) {
        m_process->write((line + QLatin1Char('\n')).toUtf8());
        // Out at once: the caller may block on a socket next, without an event loop.
        m_process->waitForBytesWritten(5000);
    }
}

void HarnessProcess::readOutput() {
    m_partial.append(m_process->readAllStandardOutput());
    // Only complete lines are taken; a tail without a newline stays in m_partial until the rest
    // arrives.
    for (qsizetype end = m_partial.indexOf('\n'); end >= 0; end = m_partial.indexOf('\n')) {
        const QString line = QString::fromUtf8(m_partial.left(end));
        m_partial.remove(0, end + 1);
        m_lines.append(line);
        // Status replies stay in m_lines for the waits but are left out of the transcript, since
        // waitForStatus() asks for them over and over.
        if (!line.startsWith(QLatin1String("status\t"))) {
            m_transcript.append(m_name + QStringLiteral(": ") + line);
        }
        if (qEnvironmentVariableIsSet("RUVO_HOSTILE_VERBOSE")) {
            std::fprintf(stderr, "[%s] %s\n", qUtf8Printable(m_name), qUtf8Printable(line));
        }
    }
}

// Error boxes and questions the copy had no answer for.
QStringList HarnessProcess::troubleLines() const {
    QStringList trouble;
    for (const QString& line : m_lines) {
        if (line.startsWith(QLatin1String("box error")) ||
            line.startsWith(QLatin1String("unexpected"))) {
            trouble.append(line);
        }
    }
    return trouble;
}

// Returns the index of the first matching line at or after from, or -1 on timeout or once the copy
// has ended with nothing left to read; from moves past checked lines so each poll tests only new
// ones.
int HarnessProcess::waitForLine(const std::function<bool(const QString&)>& match, int timeoutMs,
                                int from) {
    int found = -1;
    waitUntil(
        [&] {
            for (int i = from; i < m_lines.size(); ++i) {
                if (match(m_lines.at(i))) {
                    found = i;
                    return true;
                }
            }
            from = std::max(from, static_cast<int>(m_lines.size()));
            return !isRunning() && (!m_process || m_process->bytesAvailable() == 0);
        },
        timeoutMs);
    return found;
}

int HarnessProcess::waitForLine(const QString& exact, int timeoutMs, int from) {
    return waitForLine([&exact](const QString& line) { return line == exact; }, timeoutMs, from);
}

bool HarnessProcess::sawLine(const QString& exact, int from) const {
    return m_lines.indexOf(exact, from) >= 0;
}

// Only replies after the lines already present count, so an earlier reply is never taken. A field
// is split at its first '=': "panel0=a=b" gives key panel0, value "a=b". On timeout the map is
// empty.
HarnessProcess::Status HarnessProcess::status(int timeoutMs) {
    const int from = static_cast<int>(m_lines.size());
    command(QStringLiteral("status"));
    const int at =
        waitForLine([](const QString& line) { return line.startsWith(QLatin1String("status\t")); },
                    timeoutMs, from);
    Status result;
    if (at < 0) {
        return result;
    }
    for (const QString& field : m_lines.at(at).split(u'\t').mid(1)) {
        result[field.section(u'=', 0, 0)] = field.section(u'=', 1);
    }
    return result;
}

bool HarnessProcess::waitForStatus(const std::function<bool(const Status&)>& holds, int timeoutMs,
                                   Status* last) {
    Status seen;
    const bool held = waitUntil(
        [&] {
            // Each poll waits at least 1000 ms for its own reply, so the whole wait can run past a
            // shorter timeoutMs.
            seen = status(std::max(1000, timeoutMs));
            return !seen.empty() && holds(seen);
        },
        timeoutMs);
    if (last != nullptr) {
        *last = seen;
    }
    return held;
}

// SIGSTOP freezes the copy without closing its sockets; resume() sends SIGCONT.
void HarnessProcess::suspend() {
    if (isRunning()) {
        ::kill(static_cast<pid_t>(m_pid), SIGSTOP);
    }
}

void HarnessProcess::resume() {
    if (isRunning()) {
        ::kill(static_cast<pid_t>(m_pid), SIGCONT);
    }
}

void HarnessProcess::kill() {
    if (isRunning()) {
        m_process->kill();
        m_process->waitForFinished(10000);
    }
}

// The harness closes its window on SIGTERM, as for "quit"; this returns true only for a normal
// exit with code 0.
bool HarnessProcess::stop(int timeoutMs) {
    if (!isRunning()) {
        return false;
    }
    ::kill(static_cast<pid_t>(m_pid), SIGTERM);
    return waitForExit(timeoutMs);
}

bool HarnessProcess::waitForExit(int timeoutMs) {
    if (!m_process) {
        return false;
    }
    waitUntil([this] { return !isRunning(); }, timeoutMs);
    if (isRunning()) {
        return false;
    }
    // Lines printed just before the exit may not have been read yet.
    readOutput();
    return m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == 0;
}

QStringList HarnessProcess::openDescriptors() const {
    QStringList list;
    if (!isRunning()) {
        return list;
    }
    const QString folder = QStringLiteral("/proc/%1/fd").arg(m_pid);
    // If a link can't be read, the descriptor's number stands in for its target; targets are cut
    // at 255 bytes.
    for (const QString& name : QDir(folder).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[256] = {};
        const ssize_t n =
            ::readlink((folder + u'/' + name).toLocal8Bit().constData(), target, sizeof target - 1);
        list.append(n > 0 ? QString::fromLocal8Bit(target, n) : name);
    }
    list.sort();
    return list;
}

qint64 HarnessProcess::residentKilobytes() const {
    QFile status(QStringLiteral("/proc/%1/status").arg(m_pid));
    if (!isRunning() || !status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            // "VmRSS:    12345 kB" gives 12345.
            return line.mid(6).simplified().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

// Pid 42 and "/tmp/x" give "/proc/42/root/tmp/x", which resolves in the copy's own root
// filesystem.
QString HarnessProcess::pathInside(const QString& path) const {
    return QStringLiteral("/proc/%1/root").arg(m_pid) + path;
}

QString HarnessProcess::transcript() const {
    return m_transcript.join(QLatin1Char('\n'));
}
