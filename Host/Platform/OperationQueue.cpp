/*
 * Runs queued operations on threads that are created as work arrives and joined by the destructor.
 * Adding puts an operation at the back of a deque; workers take from the front, run it with the
 * mutex released and then report completion. One condition variable serves both the workers
 * waiting for work and the callers waiting for the queue to drain.
 */
#include "Host/Platform/OperationQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace host
{
namespace
{
// Set once per worker, since a worker serves a single queue for its whole life; null on other
// threads.
thread_local const void* t_CurrentQueue = nullptr;
}

struct OperationQueue::State
{
    std::string name;
    int maxConcurrent;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> pending;
    std::vector<std::thread> workers;
    int idle = 0;
    int running = 0;
    bool stopping = false;

    void Work()
    {
        t_CurrentQueue = this;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;)
        {
            ++idle;
            changed.wait(lock, [&] { return stopping || !pending.empty(); });
            --idle;
            // An empty deque after the wait means stopping, so operations still pending at
            // shutdown are run before the worker exits.
            if (pending.empty())
                return;
            auto operation = std::move(pending.front());
            pending.pop_front();
            ++running;
            lock.unlock();
            operation();
            lock.lock();
            --running;
            // Wakes everyone because a drain waiter may be among the sleepers.
            changed.notify_all();
        }
    }
};

OperationQueue::OperationQueue(std::string name, int maxConcurrentOperations) : m_State(new State)
{
    m_State->name = std::move(name);
    m_State->maxConcurrent = maxConcurrentOperations < 1 ? 1 : maxConcurrentOperations;
}

OperationQueue::~OperationQueue()
{
    {
        std::lock_guard<std::mutex> lock(m_State->mutex);
        m_State->stopping = true;
    }
    m_State->changed.notify_all();
    for (auto& w : m_State->workers)
        w.join();
}

const std::string& OperationQueue::Name() const
{
    return m_State->name;
}

int OperationQueue::MaxConcurrentOperationCount() const
{
    return m_State->maxConcurrent;
}

void OperationQueue::AddOperation(std::function<void()> operation)
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    // A woken worker counts as idle until it retakes the lock, so idle is compared with the
    // backlog and not with zero: one idle worker and two pending operations start another thread.
    m_State->pending.push_back(std::move(operation));
    // Threads are made on demand, up to the limit, and then kept.
    if (m_State->idle < static_cast<int>(m_State->pending.size()) && static_cast<int>(m_State->workers.size()) < m_State->maxConcurrent)
        m_State->workers.emplace_back([state = m_State.get()] { state->Work(); });
    m_State->changed.notify_one();
}

void OperationQueue::WaitUntilAllOperationsAreFinished()
{
    std::unique_lock<std::mutex> lock(m_State->mutex);
    m_State->changed.wait(lock, [&] { return m_State->pending.empty() && m_State->running == 0; });
}

bool OperationQueue::IsCurrent() const
{
    return t_CurrentQueue == m_State.get();
}
} // namespace host
