#include "lane/filesink.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lane/filehash.h"
#include "lane/numberedname.h"

namespace {

constexpr int kMostNumbers = 9999;

// As the classic path opens: no link followed, no FIFO waited on (O_NONBLOCK), a plain file
// only, and an exclusive lock so that two copies never write the same file. -1 on failure,
// with errno.
int openLocked(const QString& path, int extraFlags) {
    const int fd =
        ::open(path.toLocal8Bit().constData(),
               O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | extraFlags, 0644);
    struct stat status {};
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &status) == 0 &&
        S_ISREG(status.st_mode)) {
        return fd;
    }
    const int error = errno;
    if (fd >= 0) {
        ::close(fd);
    }
    errno = error;
    return -1;
}

// The path still names the open file, and the file is not unlinked.
bool stillThere(int fd, const QString& path) {
    struct stat open {};
    struct stat named {};
    return ::fstat(fd, &open) == 0 && open.st_nlink > 0 &&
           ::lstat(path.toLocal8Bit().constData(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

// Writes `bytes` at `at`: how many of them went. When not all did, errno says why.
qsizetype writeAt(int fd, QByteArrayView bytes, qint64 at) {
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + written,
                                   static_cast<size_t>(bytes.size() - written), at + written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            break;
        }
        written += n;
    }
    return written;
}

}  // namespace

FileSink::FileSink(const QString& folder, const QString& name, QObject* parent)
    : QObject(parent), m_folder(folder), m_name(name), m_queue(this, [this] { emit drained(); }) {}

FileSink::~FileSink() {
    stop();
}

void FileSink::stop() {
    m_queue.stop();
}

void FileSink::start(qint64 limit) {
    m_queue.start([this, limit] { run(limit); });
}

void FileSink::prove(const QByteArray& hash) {
    m_queue.update([this, &hash] { m_proof = hash; });
}

bool FileSink::put(QByteArray chunk) {
    const qsizetype bytes = chunk.size();
    return m_queue.push(std::move(chunk), bytes);
}

bool FileSink::full() const {
    return m_queue.full();
}

void FileSink::finish() {
    m_queue.finish();
}

void FileSink::retry() {
    m_queue.retry();
}

void FileSink::run(qint64 limit) {
    QString path = m_folder + m_name;
    int fd = openLocked(path, 0);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) {
        m_queue.post([this] { emit failed(Failure::Opening); });
        return;
    }
    // A file longer than the offer is not a start of it: another file, kept as it is.
    const bool another = status.st_size > limit;
    const qint64 length = another ? 0 : status.st_size;
    m_queue.post([this, length] { emit measured(length); });

    // The first K bytes are hashed while the sender hashes its own.
    FileHash hash;
    {
        QByteArray buffer(1024 * 1024, Qt::Uninitialized);
        for (qint64 at = 0; at < length && !m_queue.stopping();) {
            const ssize_t n =
                ::pread(fd, buffer.data(),
                        static_cast<size_t>(std::min<qint64>(buffer.size(), length - at)), at);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            hash.add(QByteArrayView(buffer).first(n));
            at += n;
        }
    }
    // The proof is copied under the lock prove() takes.
    QByteArray proof;
    const bool proved = m_queue.waitUntil([this, &proof] {
        proof = m_proof.value_or(QByteArray());
        return m_proof.has_value();
    });
    if (!proved) {
        ::close(fd);
        return;
    }
    qint64 at = length;
    if (another || (length > 0 && proof != hash.digestSoFar())) {
        ::close(fd);  // left as it was; the lock goes with it
        fd = -1;
        for (int n = 1; n <= kMostNumbers && fd < 0; ++n) {
            path = m_folder + numberedName(m_name, n);
            fd = openLocked(path, O_EXCL);
            if (fd < 0 && errno != EEXIST) {
                break;
            }
        }
        if (fd < 0) {
            m_queue.post([this] { emit failed(Failure::Opening); });
            return;
        }
        hash.reset();
        at = 0;
    }
    m_queue.post([this, at, path] { emit ready(at, path); });

    for (;;) {
        std::optional<QByteArray> chunk = m_queue.take();
        if (!chunk) {
            if (m_queue.stopping()) {
                break;
            }
            // Finishing, and everything is written: success only for the file the name still
            // holds.
            const bool there = stillThere(fd, path);
            ::close(fd);
            if (!there) {
                m_queue.post([this] { emit failed(Failure::Gone); });
                return;
            }
            m_queue.post([this, digest = hash.digestSoFar()] { emit finished(digest); });
            return;
        }
        for (;;) {
            const qsizetype written = writeAt(fd, *chunk, at);
            const bool full = written < chunk->size() && (errno == ENOSPC || errno == EDQUOT);
            if (written < chunk->size() && !full) {
                // EFBIG (a file size limit) lands here too: the partial file stays.
                ::close(fd);
                m_queue.post([this] { emit failed(Failure::Writing); });
                return;
            }
            hash.add(QByteArrayView(*chunk).first(written));
            at += written;
            if (!full) {
                m_queue.written(written);
                break;
            }
            // The bytes that went stay on disk and in the hash; the rest waits for room.
            chunk->remove(0, written);
            m_queue.post([this] { emit diskFull(); });
            m_queue.written(written);
            if (!m_queue.waitForRetry()) {
                ::close(fd);
                return;
            }
        }
    }
    ::close(fd);
}
