/*
 * Runs the writer side of an UploadSink. The constructor starts run() on the queue's thread, while
 * put(), full() and finish() are called from the owner's thread and feed chunks in. run() writes
 * each chunk to the descriptor and hashes it, and sends its results back through the queue's
 * post(), so the signals are emitted for this object. stop() ends the loop and is also called by
 * the destructor, so no result can outlive the sink.
 */
#include "localsend/uploadsink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "identity/sha256.h"

namespace localsend {

namespace {

// The name still holds the file written through `fd` (not moved, replaced or deleted).
bool stillThere(int fd, const QByteArray& path) {
    // lstat does not follow a symbolic link, so a link put in the file's place has another device
    // or inode and counts as a different file.
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.constData(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

UploadSink::UploadSink(entries::UniqueFd file, const QByteArray& path, QObject* parent)
    : QObject(parent),
      m_file(std::move(file)),
      m_path(path),
      m_queue(this, [this] { emit drained(); }) {
    // The queue's own callback, given above, emits drained() when room frees up.
    m_queue.start([this] { run(); });
}

UploadSink::~UploadSink() {
    stop();
}

void UploadSink::stop() {
    m_queue.stop();
}

bool UploadSink::put(QByteArray chunk) {
    const qsizetype bytes = chunk.size();
    return m_queue.push(std::move(chunk), bytes);
}

bool UploadSink::full() const {
    return m_queue.full();
}

void UploadSink::finish() {
    m_queue.finish();
}

void UploadSink::run() {
    const int fd = m_file.get();
    Sha256 hash;
    for (;;) {
        // An empty result means stop() was called or finish() emptied the queue. stopping() tells
        // these apart, so a stop ends the loop with nothing signalled.
        std::optional<QByteArray> chunk = m_queue.take();
        if (!chunk) {
            if (m_queue.stopping()) {
                return;
            }
            // Finishing, and every byte is written.
            if (!stillThere(fd, m_path)) {
                m_queue.post([this] { emit failed(0); });
                return;
            }
            m_queue.post([this, digest = hash.hexResult()] { emit finished(digest); });
            return;
        }
        qsizetype written = 0;
        while (written < chunk->size()) {
            const ssize_t n = ::write(fd, chunk->constData() + written,
                                      static_cast<size_t>(chunk->size() - written));
            // A write interrupted by a signal is retried. A short write loops on the remainder: 10
            // bytes written of 16 leaves 6 to write from offset 10.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                const int error = errno;
                m_queue.post([this, error] { emit failed(error); });
                return;
            }
            written += n;
        }
        // The hash takes the chunk only once all of it is on disk, so the digest covers exactly
        // the bytes written, in order.
        hash.add(*chunk);
        m_queue.written(chunk->size());
    }
}

}  // namespace localsend
