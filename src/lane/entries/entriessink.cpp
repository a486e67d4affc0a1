/*
 * Writes the files of an entries transfer into a receive folder on a worker thread fed by a
 * command queue. Each public call (plan, open, put, close, skip, finishAll) only queues a Command,
 * and run() takes them in order on the worker, so a file's Open must come before its Data and its
 * Close. Results go back through m_queue.post as the signals planned, prefixHashed, filesWritten,
 * diskFull and allDone. Finished files collect in m_written under a mutex until takeWritten()
 * empties the list.
 */
#include "lane/entries/entriessink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "lane/entries/receivefolder.h"
#include "lane/entries/uniquefd.h"
#include "lane/filehash.h"

using entries::ReceiveFolder;
using entries::UniqueFd;
using entrieswire::FileCode;

// The file being written on the sink's thread.
struct EntriesSink::Writing {
    // The entry's position in the manifest; Close and Skip act only when they name this same
    // index.
    quint32 index = 0;
    UniqueFd fd;
    QByteArray path;
    // File offset where the next chunk goes; it starts at the offset given to Open.
    qint64 at = 0;
    // Nanoseconds applied as the file's modification time when it closes with a matching hash.
    qint64 modifiedNs = 0;
    // Covers the kept prefix and then every chunk written, so at Close it is the digest of the
    // whole file.
    FileHash hash;
    FileCode failure = FileCode::Ok;  // once not Ok, the file's bytes are dropped
};

namespace {

// Hashes the first `length` bytes of the file open at `fd`; false when it ends first.
bool hashPrefix(int fd, qint64 length, FileHash& hash, const std::function<bool()>& stopping) {
    if (length == 0) {
        return true;  // most files start afresh: no buffer for them
    }
    // The buffer is at most 1 MiB; a 3 MiB prefix is read in three passes, a 10-byte one in one
    // pass.
    QByteArray buffer(static_cast<qsizetype>(std::min<qint64>(length, 1024 * 1024)),
                      Qt::Uninitialized);
    for (qint64 at = 0; at < length;) {
        // Checked before each read so that stopping never waits for a long prefix to finish
        // hashing.
        if (stopping()) {
            return false;
        }
        const ssize_t n =
            ::pread(fd, buffer.data(),
                    static_cast<size_t>(std::min<qint64>(buffer.size(), length - at)), at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes means the file is shorter than `length`, so the prefix cannot be proved.
        if (n <= 0) {
            return false;
        }
        hash.add(QByteArrayView(buffer).first(n));
        at += n;
    }
    return true;
}

}  // namespace

EntriesSink::EntriesSink(const QString& folder, QObject* parent)
    : QObject(parent), m_folder(folder), m_queue(this, [this] { emit drained(); }) {
    // run() loops on the queue's worker until the queue is stopped.
    m_queue.start([this] { run(); });
}

EntriesSink::~EntriesSink() {
    // The worker is stopped first, because it uses this object's members.
    stop();
}

void EntriesSink::stop() {
    m_queue.stop();
}

bool EntriesSink::queue(Command command) {
    // Only Data bytes count against the queue's limit, and full() reads that limit; run() gives
    // them back through written() once the chunk is handled.
    const qsizetype bytes = command.kind == Command::Kind::Data ? command.bytes.size() : 0;
    return m_queue.push(std::move(command), bytes);
}

void EntriesSink::plan(const entries::Manifest& manifest) {
    Command command;
    command.kind = Command::Kind::Plan;
    command.entries = manifest.entries;
    queue(std::move(command));
}

void EntriesSink::open(quint32 index, const QByteArray& path, qint64 offset, bool beside,
                       qint64 modifiedNs) {
    Command command;
    command.kind = Command::Kind::Open;
    command.index = index;
    command.bytes = path;
    command.offset = offset;
    command.beside = beside;
    command.modifiedNs = modifiedNs;
    queue(std::move(command));
}

bool EntriesSink::put(QByteArray chunk) {
    Command command;
    command.bytes = std::move(chunk);
    return queue(std::move(command));
}

bool EntriesSink::full() const {
    return m_queue.full();
}

void EntriesSink::close(quint32 index, const QByteArray& hash) {
    Command command;
    command.kind = Command::Kind::Close;
    command.index = index;
    command.bytes = hash;
    queue(std::move(command));
}

void EntriesSink::skip(quint32 index) {
    Command command;
    command.kind = Command::Kind::Skip;
    command.index = index;
    queue(std::move(command));
}

void EntriesSink::finishAll(std::vector<entries::Entry> folders) {
    Command command;
    command.kind = Command::Kind::FinishAll;
    command.entries = std::move(folders);
    queue(std::move(command));
}

std::vector<EntriesSink::Written> EntriesSink::takeWritten() {
    const std::lock_guard lock(m_writtenMutex);
    // Leaving the list empty means the next result emits filesWritten() again.
    return std::exchange(m_written, {});
}

void EntriesSink::retry() {
    m_queue.retry();
}

// Folders are made one at a time so that each failure names its own path without stopping the
// rest. For each file, the probe chooses: unreadable is refused; longer than offered is kept, and
// the new file goes beside it; shorter and non-empty must be proved by its prefix hash; absent is
// left out and starts afresh. For an offered size of 100, an existing 40 gives Prove 40 and an
// existing 150 gives beside.
void EntriesSink::runPlan(ReceiveFolder& folder, const std::vector<entries::Entry>& list) {
    Plan plan;
    for (std::size_t i = 0; i < list.size() && !m_queue.stopping(); ++i) {
        const entries::Entry& entry = list[i];
        if (entry.kind == entries::EntryKind::Folder) {
            entries::Manifest one;
            one.entries.push_back(entry);
            if (!folder.makeFolders(one).ok()) {
                plan.failedFolders.push_back(entry.path);
            }
            continue;
        }
        const ReceiveFolder::Probe probe = folder.probe(entry.path);
        const auto index = quint32(i);
        if (!probe.outcome.ok()) {
            plan.items.push_back({index, entrieswire::PlanState::Refuse, 0});
        } else if (probe.length > entry.size) {
            plan.beside.insert(index);  // another file: kept, this one goes beside it
        } else if (probe.length > 0) {
            plan.items.push_back({index, entrieswire::PlanState::Prove, probe.length});
        }
    }
    // A stop during the loop sends no plan at all.
    if (m_queue.stopping()) {
        return;
    }
    m_queue.post([this, plan] { emit planned(plan); });
    // The prefixes are hashed while the sender hashes its own.
    for (const entrieswire::PlanItem& item : plan.items) {
        if (item.state != entrieswire::PlanState::Prove) {
            continue;
        }
        FileHash hash;
        // The file is opened again and hashed up to the length the probe found.
        ReceiveFolder::OpenedFile file = folder.openFile(list[item.index].path);
        const bool whole = file.outcome.ok() && hashPrefix(file.fd.get(), item.length, hash,
                                                           [this] { return m_queue.stopping(); });
        if (m_queue.stopping()) {
            return;
        }
        // A prefix that could not be read is matched by no proof: the file starts afresh.
        m_queue.post(
            [this, index = item.index, digest = whole ? hash.digestSoFar() : QByteArray()] {
                emit prefixHashed(index, digest);
            });
    }
}

void EntriesSink::run() {
    // The folder lives on the worker thread for the whole run.
    ReceiveFolder folder(m_folder);
    Writing writing;
    // Whether `writing` holds a file that is still open; Data, Close and Skip for no open file
    // change nothing on disk.
    bool open = false;
    // A result is appended under the mutex, and the signal goes out only when the list was empty,
    // so one signal covers each batch that takeWritten() collects.
    const auto result = [this](quint32 index, FileCode code, const QByteArray& path) {
        bool first = false;
        {
            const std::lock_guard lock(m_writtenMutex);
            first = m_written.empty();
            m_written.push_back({index, code, path});
        }
        if (first) {
            m_queue.post([this] { emit filesWritten(); });
        }
    };
    for (;;) {
        // Nothing comes back once the queue is stopped.
        std::optional<Command> next = m_queue.take();
        if (!next) {
            return;  // stopped
        }
        Command& command = *next;
        switch (command.kind) {
            case Command::Kind::Plan:
                runPlan(folder, command.entries);
                break;
            case Command::Kind::Open: {
                // A new Open drops any earlier file that was never closed or skipped, closing its
                // descriptor without a result.
                writing.fd.reset();
                writing.hash.reset();
                writing.failure = FileCode::Ok;
                writing.index = command.index;
                writing.modifiedNs = command.modifiedNs;
                writing.at = command.offset;
                open = true;
                // The plan's beside decision is carried by the command.
                ReceiveFolder::OpenedFile file = command.beside ? folder.createBeside(command.bytes)
                                                                : folder.openFile(command.bytes);
                if (file.outcome.ok() && command.offset == 0 && file.length > 0) {
                    // A file came under the name since the plan: it is kept as it is.
                    file = folder.createBeside(command.bytes);
                }
                // The path reported is the one actually written, or the requested one when nothing
                // was created.
                writing.path = file.path.isEmpty() ? command.bytes : file.path;
                if (!file.outcome.ok()) {
                    writing.failure = FileCode::NotCreated;
                    break;
                }
                writing.fd = std::move(file.fd);
                // Bytes past the proved length are not the sender's: they go. A file of that
                // length already is left alone: truncating it would make ext4 write it back
                // at its close (its guard for files replaced by truncation), a disk write per
                // small file.
                if ((file.length > command.offset &&
                     ::ftruncate(writing.fd.get(), command.offset) != 0) ||
                    !hashPrefix(writing.fd.get(), command.offset, writing.hash,
                                [this] { return m_queue.stopping(); })) {
                    writing.failure = FileCode::WriteFailed;
                }
                break;
            }
            case Command::Kind::Data: {
                const QByteArray& chunk = command.bytes;
                qsizetype written = 0;
                // Loops over short writes, each pwrite starting where the last one stopped.
                while (open && writing.failure == FileCode::Ok && written < chunk.size()) {
                    const ssize_t n =
                        ::pwrite(writing.fd.get(), chunk.constData() + written,
                                 static_cast<size_t>(chunk.size() - written), writing.at + written);
                    if (n < 0 && errno == EINTR) {
                        continue;
                    }
                    if (n < 0 && (errno == ENOSPC || errno == EDQUOT)) {
                        // The bytes that went stay; the rest waits for room.
                        m_queue.post([this] { emit diskFull(); });
                        // A false return ends the worker with this chunk unfinished.
                        if (!m_queue.waitForRetry()) {
                            return;
                        }
                        continue;
                    }
                    if (n < 0) {
                        writing.failure = FileCode::WriteFailed;  // EFBIG, EIO: the file fails
                        break;
                    }
                    written += n;
                }
                // The hash and position move only for a chunk written whole; a failed file's
                // chunks are dropped.
                if (open && writing.failure == FileCode::Ok) {
                    writing.hash.add(chunk);
                    writing.at += chunk.size();
                }
                // Dropped chunks give back their bytes too, so the queue's limit never fills with
                // them.
                m_queue.written(chunk.size());
                break;
            }
            case Command::Kind::Close: {
                // A Close naming another index than the open file is ignored.
                if (!open || writing.index != command.index) {
                    break;
                }
                open = false;
                FileCode code = writing.failure;
                if (code == FileCode::Ok) {
                    struct stat status {};
                    // Success only for a file still in the folder (not deleted meanwhile).
                    if (::fstat(writing.fd.get(), &status) != 0 || status.st_nlink == 0) {
                        code = FileCode::WriteFailed;
                    } else if (writing.hash.digestSoFar() != command.bytes) {
                        code = FileCode::Mismatch;
                    } else {
                        // UTIME_OMIT keeps the access time; 1,500,000,000,250 ns becomes 1500 s
                        // and 250 ns.
                        const timespec times[2] = {{0, UTIME_OMIT},
                                                   {time_t(writing.modifiedNs / 1000000000),
                                                    long(writing.modifiedNs % 1000000000)}};
                        ::futimens(writing.fd.get(), times);
                    }
                }
                writing.fd.reset();
                // Every Close that matched the open file reports a result, whatever its code.
                result(writing.index, code, writing.path);
                break;
            }
            case Command::Kind::Skip:
                // A skipped file reports no result and keeps its partial bytes.
                if (open && writing.index == command.index) {
                    open = false;
                    writing.fd.reset();  // what was written stays, for a later offer
                }
                break;
            case Command::Kind::FinishAll:
                // A folder's time that cannot be set is no reason to fail its files.
                folder.setTimes(command.entries);
                m_queue.post([this] { emit allDone(); });
                break;
        }
    }
}
