// The queue in front of the threads that write received bytes: the receiver is told to wait
// exactly while it is full and to go on exactly once it drains, a retry is never lost, and
// stop() ends a writer wherever it waits, with nothing it posted arriving afterwards.

#include "lane/writerqueue.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <atomic>

namespace {

constexpr qsizetype kHalf = WriterQueue<QByteArray>::kQueuedBytes / 2;

TEST(WriterQueue, SaysFullFromTheBoundAndDrainedOnceEachTimeItFallsBelowIt) {
    QObject owner;
    int drained = 0;
    WriterQueue<QByteArray> queue(&owner, [&] { ++drained; });
    const QByteArray half(kHalf, 'x');
    // What the writer does with an item that holds `bytes` of data.
    const auto write = [&](qsizetype bytes) {
        ASSERT_TRUE(queue.take());
        queue.written(bytes);
        QCoreApplication::sendPostedEvents();
    };

    EXPECT_TRUE(queue.push(half, half.size()));
    EXPECT_TRUE(queue.push(QByteArray("open"), 0));  // an item that holds no data
    EXPECT_FALSE(queue.push(half, half.size()));     // at the bound: full
    EXPECT_FALSE(queue.push(half, half.size()));
    EXPECT_TRUE(queue.full());

    write(kHalf);  // still at the bound
    EXPECT_EQ(drained, 0);
    write(0);
    EXPECT_EQ(drained, 0);
    write(kHalf);  // below it
    EXPECT_FALSE(queue.full());
    EXPECT_EQ(drained, 1);
    write(kHalf);  // further below: the receiver already goes on
    EXPECT_EQ(drained, 1);

    EXPECT_FALSE(queue.push(QByteArray(2 * kHalf, 'y'), 2 * kHalf));  // full again
    write(2 * kHalf);
    EXPECT_EQ(drained, 2);

    // After finish() the writer gets what was queued before it, then nothing.
    queue.push(QByteArray("last"), 4);
    queue.finish();
    EXPECT_EQ(queue.take(), QByteArray("last"));
    EXPECT_EQ(queue.take(), std::nullopt);
    EXPECT_FALSE(queue.stopping());
}

TEST(WriterQueue, StopEndsAWriterWhereverItWaitsAndNothingItPostedArrives) {
    enum class Wait { ForAnItem, ForARetry, ForTheOwner };
    for (const Wait wait : {Wait::ForAnItem, Wait::ForARetry, Wait::ForTheOwner}) {
        SCOPED_TRACE(static_cast<int>(wait));
        QObject owner;
        int drained = 0;
        int posted = 0;
        WriterQueue<QByteArray> queue(&owner, [&] { ++drained; });
        std::atomic<bool> waiting = false;
        bool goesOn = true;
        const QByteArray chunk(2 * kHalf, 'x');
        EXPECT_FALSE(queue.push(chunk, chunk.size()));
        queue.start([&] {
            queue.written(queue.take()->size());  // posts drained
            queue.post([&] { ++posted; });
            switch (wait) {
                case Wait::ForAnItem:
                    waiting = true;
                    goesOn = queue.take().has_value();
                    break;
                case Wait::ForARetry:
                    waiting = true;
                    goesOn = queue.waitForRetry();
                    break;
                case Wait::ForTheOwner:
                    // Asked under the lock as the wait begins: stop() comes while it waits.
                    goesOn = queue.waitUntil([&] {
                        waiting = true;
                        return false;
                    });
                    break;
            }
        });
        while (!waiting) {
            std::this_thread::yield();
        }
        queue.stop();  // returns only once the writer's thread has ended
        QCoreApplication::sendPostedEvents();
        EXPECT_FALSE(goesOn);
        EXPECT_TRUE(queue.stopping());
        EXPECT_EQ(drained, 0);
        EXPECT_EQ(posted, 0);
    }
}

TEST(WriterQueue, ARetryBeforeTheWriterWaitsIsKeptForThatWaitAlone) {
    QObject owner;
    WriterQueue<QByteArray> queue(&owner, [] {});
    // The receiver may answer a full disk before the writer that reported it waits.
    queue.retry();
    EXPECT_TRUE(queue.waitForRetry());
    // Taken: the next wait is for another retry, and only stop() ends it here.
    bool goesOn = true;
    queue.start([&] { goesOn = queue.waitForRetry(); });
    queue.stop();
    EXPECT_FALSE(goesOn);
}

}  // namespace
