/*
 * Runs blocks on the main run loop or on three serial worker queues, and fires repeating timers
 * onto either. A worker thread starts at its queue's first push and runs blocks one at a time in
 * push order. One more thread watches the timers and passes due handlers to DispatchAsync instead
 * of calling them. All of this state sits in a single static Dispatcher. Shutdown stops the timers
 * before the queues they feed, and later use starts the threads again.
 */
#include "Host/Media/Dispatch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "Host/Platform/RunLoop.h"

namespace host
{
namespace
{
// m_Mutex guards the deque, the counters and the stop flag. m_Wake tells the worker about new
// blocks or a stop, and m_Idle tells Drain that a block has finished.
class SerialQueue
{
public:
    ~SerialQueue()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // Set under the lock, so the worker cannot miss it between testing its condition and
            // going to sleep.
            m_Stop = true;
        }
        m_Wake.notify_all();
        if (m_Thread.joinable())
            m_Thread.join();
    }

    void Push(DispatchBlock block)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_Stop)
                return;
            m_Blocks.push_back(std::move(block));
            ++m_Queued;
            // Also true after Shutdown, which is how a stopped queue comes back to life.
            if (!m_Thread.joinable())
                m_Thread = std::thread([this] { Run(); });
        }
        m_Wake.notify_all();
    }

    void Drain()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // Only blocks pushed before this point are waited for: with 5 queued and 3 run, the wait
        // ends at 5 even if a sixth arrives. Calling this from the queue's own block would wait on
        // itself, since a block counts only after it returns.
        const uint64_t target = m_Queued;
        m_Idle.wait(lock, [&] { return m_Stop || m_Ran >= target; });
    }

    bool IsCurrent() const { return std::this_thread::get_id() == m_ThreadId; }

    void Shutdown()
    {
        std::thread thread;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Stop = true;
            // The handle is taken out so the join happens unlocked; the worker needs m_Mutex to
            // finish.
            thread.swap(m_Thread);
        }
        m_Wake.notify_all();
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
            thread.join();
        else if (thread.joinable())
            thread.detach();
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stop = false;
        m_Ran = m_Queued = 0;
        m_Blocks.clear();
    }

private:
    void Run()
    {
        // Stored before any block runs, so IsCurrent is right inside the first one. It is atomic
        // because other threads read it without the lock.
        m_ThreadId = std::this_thread::get_id();
        std::unique_lock<std::mutex> lock(m_Mutex);
        for (;;)
        {
            m_Wake.wait(lock, [&] { return m_Stop || !m_Blocks.empty(); });
            // A stop alone does not end the loop: blocks still queued are run first.
            if (m_Blocks.empty())
                return;
            DispatchBlock block = std::move(m_Blocks.front());
            m_Blocks.pop_front();
            // Unlocked while the block runs, so the block can push to this same queue.
            lock.unlock();
            block();
            // Captures are released before the lock is retaken and the block is counted, so their
            // destructors may push too, and Drain returns only once they are gone.
            block = nullptr;
            lock.lock();
            ++m_Ran;
            m_Idle.notify_all();
        }
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Wake, m_Idle;
    std::deque<DispatchBlock> m_Blocks;
    std::thread m_Thread;
    std::atomic<std::thread::id> m_ThreadId{};
    uint64_t m_Queued = 0, m_Ran = 0;
    bool m_Stop = false;
};

class TimerImpl;

// One thread waits for the earliest due timer and queues its handler.
class TimerThread
{
public:
    ~TimerThread()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Stop = true;
        }
        m_Wake.notify_all();
        if (m_Thread.joinable())
            m_Thread.join();
    }
    void Add(const std::shared_ptr<TimerImpl>& timer);
    void Wake() { m_Wake.notify_all(); }
    void Shutdown()
    {
        std::thread thread;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Stop = true;
            thread.swap(m_Thread);
        }
        m_Wake.notify_all();
        if (thread.joinable())
            thread.join();
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stop = false;
        // Timers still held by their owners are no longer watched and will not fire again.
        m_Timers.clear();
    }
    std::mutex& Mutex() { return m_Mutex; }

private:
    void Run();

    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::vector<std::weak_ptr<TimerImpl>> m_Timers;
    std::thread m_Thread;
    bool m_Stop = false;
};

// Members are destroyed in reverse order, so the timer thread is joined while the queues it pushes
// to still exist. Keep timers last.
struct Dispatcher
{
    SerialQueue high, normal, low;
    TimerThread timers;

    SerialQueue& Global(DispatchQueue queue)
    {
        switch (queue)
        {
        case DispatchQueue::GlobalHigh:
            return high;
        case DispatchQueue::GlobalLow:
            return low;
        // Main would land here as well, so callers deal with it first.
        default:
            return normal;
        }
    }
};

Dispatcher& GetDispatcher()
{
    // Declared first among the media statics that queue work, so it is destroyed (and joined) last.
    static Dispatcher s_Dispatcher;
    return s_Dispatcher;
}

class TimerImpl : public DispatchTimer
{
public:
    TimerImpl(DispatchQueue queue, uint64_t start, uint64_t interval, uint64_t leeway, DispatchBlock handler)
        : m_Queue(queue), m_Interval(interval), m_Leeway(leeway), m_Handler(std::move(handler)),
          m_Next(std::chrono::steady_clock::now() + std::chrono::nanoseconds(start))
    {
    }
    // Only sets a flag. A handler already queued checks it before running, but one already running
    // is neither stopped nor waited for. The timer thread drops the entry on its next pass.
    void Cancel() override
    {
        std::lock_guard<std::mutex> lock(GetDispatcher().timers.Mutex());
        m_Cancelled = true;
    }
    bool IsCancelled() const override
    {
        std::lock_guard<std::mutex> lock(GetDispatcher().timers.Mutex());
        return m_Cancelled;
    }
    uint64_t IntervalNanoseconds() const override { return m_Interval; }
    // Reported back only; the leeway plays no part in scheduling.
    uint64_t LeewayNanoseconds() const override { return m_Leeway; }
    DispatchQueue Queue() const override { return m_Queue; }

    // Under the timer thread's lock.
    DispatchQueue m_Queue;
    uint64_t m_Interval, m_Leeway;
    DispatchBlock m_Handler;
    std::chrono::steady_clock::time_point m_Next;
    bool m_Cancelled = false;
};

void TimerThread::Add(const std::shared_ptr<TimerImpl>& timer)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Stop)
            return;
        m_Timers.push_back(timer);
        if (!m_Thread.joinable())
            m_Thread = std::thread([this] { Run(); });
    }
    // The new timer may be due before the one the thread is sleeping for, so it has to work out
    // its wait again.
    m_Wake.notify_all();
}

void TimerThread::Run()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (!m_Stop)
    {
        auto next = std::chrono::steady_clock::time_point::max();
        const auto now = std::chrono::steady_clock::now();
        for (size_t i = 0; i < m_Timers.size();)
        {
            std::shared_ptr<TimerImpl> timer = m_Timers[i].lock();
            if (!timer || timer->m_Cancelled)
            {
                m_Timers.erase(m_Timers.begin() + static_cast<long>(i));
                continue;
            }
            if (timer->m_Next <= now)
            {
                // A weak reference, so a queued firing does not keep the timer alive and does
                // nothing if its owner has let go.
                const std::weak_ptr<TimerImpl> weak = timer;
                // Called with m_Mutex held. The block takes the same mutex through IsCancelled, so
                // it must not run inline here.
                DispatchAsync(timer->m_Queue, [weak] {
                    std::shared_ptr<TimerImpl> fired = weak.lock();
                    if (fired && !fired->IsCancelled())
                        fired->m_Handler();
                });
                // Counted from now, not from the missed due time, so late ticks are not made up:
                // due at 100 ms with a 10 ms interval but seen at 135, it fires once and is next
                // due at 145. An interval of 0 becomes 1 ns.
                timer->m_Next = now + std::chrono::nanoseconds(std::max<uint64_t>(timer->m_Interval, 1));
            }
            next = std::min(next, timer->m_Next);
            ++i;
        }
        // No timer is left, so sleep without a deadline until Add or Shutdown notifies.
        if (next == std::chrono::steady_clock::time_point::max())
            m_Wake.wait(lock);
        else
            m_Wake.wait_until(lock, next);
    }
}
} // namespace

void DispatchAsync(DispatchQueue queue, DispatchBlock block)
{
    if (!block)
        return;
    if (queue == DispatchQueue::Main)
    {
        RunLoop::Main().PerformBlock(std::move(block));
        return;
    }
    SerialQueue& serial = GetDispatcher().Global(queue);
    serial.Push(std::move(block));
}

void DispatchSync(DispatchQueue queue, DispatchBlock block)
{
    if (!block)
        return;
    // Waiting here would deadlock, since the queue cannot reach the new block until the current
    // one returns.
    if (DispatchIsOnQueue(queue))
    {
        block();
        return;
    }
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    // Capturing locals by reference works because this function does not return until finished is
    // set.
    DispatchAsync(queue, [&] {
        block();
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        // Notified with the lock still held, so the waiter cannot return and destroy done and
        // mutex during the call.
        done.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&] { return finished; });
}

bool DispatchIsOnQueue(DispatchQueue queue)
{
    if (queue == DispatchQueue::Main)
        return RunLoop::IsMainThread();
    return GetDispatcher().Global(queue).IsCurrent();
}

void DispatchDrainGlobalQueues()
{
    Dispatcher& dispatcher = GetDispatcher();
    // A block may queue on another global queue: two rounds cover one hop each way.
    for (int round = 0; round < 2; ++round)
    {
        dispatcher.high.Drain();
        dispatcher.normal.Drain();
        dispatcher.low.Drain();
    }
}

void DispatchShutdown()
{
    Dispatcher& dispatcher = GetDispatcher();
    // Timers go first: one firing into a queue already shut down would start its thread again.
    dispatcher.timers.Shutdown();
    dispatcher.high.Shutdown();
    dispatcher.normal.Shutdown();
    dispatcher.low.Shutdown();
}

// The caller must keep the returned pointer. The timer thread holds only a weak one, so dropping
// the last reference ends the timer.
std::shared_ptr<DispatchTimer> DispatchTimer::Create(DispatchQueue queue, uint64_t startNanoseconds, uint64_t intervalNanoseconds,
    uint64_t leewayNanoseconds, DispatchBlock handler)
{
    auto timer = std::make_shared<TimerImpl>(queue, startNanoseconds, intervalNanoseconds, leewayNanoseconds, std::move(handler));
    GetDispatcher().timers.Add(timer);
    return timer;
}
} // namespace host
