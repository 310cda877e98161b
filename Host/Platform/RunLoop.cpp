#include "Host/Platform/RunLoop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "Host/Platform/AutoreleasePool.h"
#include "Host/Platform/HostClock.h"

namespace host
{
namespace
{
uint64_t SecondsToNanoseconds(double seconds)
{
    if (!(seconds > 0.0))
        return 0;
    if (seconds > 1e9)
        return UINT64_MAX / 2;
    return static_cast<uint64_t>(seconds * 1e9 + 0.5);
}

std::atomic<std::thread::id> g_MainThread;
std::atomic<bool> g_MainThreadSet{false};

// A one-shot delayed call.
class DelayedCall : public RunLoopTimedSource
{
public:
    DelayedCall(uint64_t id, uint64_t fireTime, Block block, uint32_t modes) : id(id), fireTime(fireTime), block(std::move(block)), modes(modes) {}
    uint64_t NextFireTime() const override { return done ? UINT64_MAX : fireTime; }
    void Fire(uint64_t) override
    {
        done = true;
        Block run = std::move(block);
        block = nullptr;
        if (run)
            run();
    }
    uint32_t Modes() const override { return modes; }

    uint64_t id;
    uint64_t fireTime;
    Block block;
    uint32_t modes;
    bool done = false;
};
} // namespace

Timer::Timer(double interval, bool repeats, std::function<void(Timer&)> action, uint32_t modes)
    : m_Interval(interval), m_Repeats(repeats), m_Modes(modes), m_Action(std::move(action))
{
    m_FireTime = HostMonotonicNanoseconds() + SecondsToNanoseconds(interval);
}

void Timer::Invalidate()
{
    m_Valid = false;
    m_Action = nullptr;
}

void Timer::FireNow()
{
    if (m_Valid)
        m_FireTime = std::min(m_FireTime, HostMonotonicNanoseconds());
}

void Timer::Fire(uint64_t now)
{
    if (!m_Valid)
        return;
    std::shared_ptr<Timer> self = shared_from_this();
    uint64_t step = SecondsToNanoseconds(m_Interval);
    if (m_Repeats && step > 0)
    {
        // Missed fires are skipped, not stacked: the next one is the first on the schedule after now.
        uint64_t missed = (now - m_FireTime) / step + 1;
        m_FireTime += missed * step;
    }
    else
        m_Valid = false;
    auto action = m_Action;
    if (action)
        action(*this);
    if (!m_Valid)
        m_Action = nullptr;
}

struct RunLoop::State
{
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Block> blocks;
    std::deque<Block> input;
    std::atomic<bool> stop{false};

    struct Attached
    {
        std::shared_ptr<RunLoopTimedSource> source;
        uint64_t order;
    };
    std::vector<Attached> sources;
    std::vector<std::shared_ptr<DelayedCall>> delayed;
    std::vector<std::pair<uint64_t, Block>> observers;
    uint64_t nextId = 1;
    uint64_t nextOrder = 0;
    std::atomic<uint64_t> passes{0};
};

RunLoop::RunLoop() : m_State(new State)
{
}

RunLoop::~RunLoop() = default;

void RunLoop::MarkMainThread()
{
    g_MainThread.store(std::this_thread::get_id());
    g_MainThreadSet.store(true);
}

bool RunLoop::IsMainThread()
{
    return g_MainThreadSet.load() && g_MainThread.load() == std::this_thread::get_id();
}

RunLoop& RunLoop::Main()
{
    static RunLoop* loop = [] {
        if (!g_MainThreadSet.load())
            MarkMainThread();
        return new RunLoop;
    }();
    return *loop;
}

RunLoop& RunLoop::Current()
{
    if (IsMainThread() || !g_MainThreadSet.load())
        return Main();
    thread_local std::unique_ptr<RunLoop> loop(new RunLoop);
    return *loop;
}

void RunLoop::PerformBlock(Block block)
{
    {
        std::lock_guard<std::mutex> lock(m_State->mutex);
        m_State->blocks.push_back(std::move(block));
    }
    m_State->wake.notify_all();
}

void RunLoop::PostInputEvent(Block event)
{
    {
        std::lock_guard<std::mutex> lock(m_State->mutex);
        m_State->input.push_back(std::move(event));
    }
    m_State->wake.notify_all();
}

uint64_t RunLoop::PerformAfterDelay(double seconds, Block block, uint32_t modes)
{
    uint64_t id = m_State->nextId++;
    auto call = std::make_shared<DelayedCall>(id, HostMonotonicNanoseconds() + SecondsToNanoseconds(seconds), std::move(block), modes);
    m_State->delayed.push_back(call);
    AddTimedSource(call);
    return id;
}

bool RunLoop::CancelPerform(uint64_t id)
{
    auto& delayed = m_State->delayed;
    for (auto it = delayed.begin(); it != delayed.end(); ++it)
        if ((*it)->id == id)
        {
            bool pending = !(*it)->done;
            (*it)->done = true;
            (*it)->block = nullptr;
            RemoveTimedSource(it->get());
            delayed.erase(it);
            return pending;
        }
    return false;
}

std::shared_ptr<Timer> RunLoop::ScheduleTimer(double interval, bool repeats, std::function<void(Timer&)> action, uint32_t modes)
{
    auto timer = std::make_shared<Timer>(interval, repeats, std::move(action), modes);
    AddTimedSource(timer);
    return timer;
}

void RunLoop::AddTimedSource(std::shared_ptr<RunLoopTimedSource> source)
{
    for (const auto& attached : m_State->sources)
        if (attached.source == source)
            return;
    m_State->sources.push_back({std::move(source), m_State->nextOrder++});
}

void RunLoop::RemoveTimedSource(const RunLoopTimedSource* source)
{
    auto& sources = m_State->sources;
    sources.erase(std::remove_if(sources.begin(), sources.end(), [&](const State::Attached& a) { return a.source.get() == source; }),
                  sources.end());
}

uint64_t RunLoop::AddPassObserver(Block observer)
{
    uint64_t id = m_State->nextId++;
    m_State->observers.emplace_back(id, std::move(observer));
    return id;
}

void RunLoop::RemovePassObserver(uint64_t id)
{
    auto& observers = m_State->observers;
    observers.erase(std::remove_if(observers.begin(), observers.end(), [&](const auto& o) { return o.first == id; }), observers.end());
}

uint64_t RunLoop::NextFireTime(uint32_t mode) const
{
    uint64_t next = UINT64_MAX;
    for (const auto& attached : m_State->sources)
        if (attached.source->Modes() & mode)
            next = std::min(next, attached.source->NextFireTime());
    return next;
}

uint64_t RunLoop::PassCount() const
{
    return m_State->passes.load();
}

bool RunLoop::AcceptInput(uint32_t)
{
    std::deque<Block> input;
    {
        std::lock_guard<std::mutex> lock(m_State->mutex);
        input.swap(m_State->input);
    }
    for (auto& event : input)
        event();
    return !input.empty();
}

bool RunLoop::RunOnce(uint32_t mode, bool mayWait)
{
    // What a pass autoreleases is given up when the pass ends.
    AutoreleasePoolScope pool;
    m_State->passes.fetch_add(1);
    bool ran = AcceptInput(mode);

    std::deque<Block> blocks;
    {
        std::lock_guard<std::mutex> lock(m_State->mutex);
        blocks.swap(m_State->blocks);
    }
    for (auto& block : blocks)
        block();
    ran = ran || !blocks.empty();

    // Due sources fire once each, earliest first, ties in the order they were attached.
    uint64_t now = HostMonotonicNanoseconds();
    std::vector<std::pair<uint64_t, State::Attached>> due;
    for (const auto& attached : m_State->sources)
    {
        uint64_t fire = attached.source->NextFireTime();
        if ((attached.source->Modes() & mode) && fire <= now)
            due.emplace_back(fire, attached);
    }
    std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first != b.first ? a.first < b.first : a.second.order < b.second.order; });
    for (auto& entry : due)
    {
        // A callback may have removed or rescheduled a later one.
        if (entry.second.source->NextFireTime() <= now)
            entry.second.source->Fire(now);
    }
    ran = ran || !due.empty();

    // Spent one-shot calls and invalid timers leave the loop.
    auto& delayed = m_State->delayed;
    for (auto it = delayed.begin(); it != delayed.end();)
    {
        if ((*it)->done)
        {
            RemoveTimedSource(it->get());
            it = delayed.erase(it);
        }
        else
            ++it;
    }
    auto& sources = m_State->sources;
    sources.erase(std::remove_if(sources.begin(), sources.end(),
                                 [](const State::Attached& a) {
                                     auto* timer = dynamic_cast<Timer*>(a.source.get());
                                     return timer && !timer->IsValid();
                                 }),
                  sources.end());

    if (ran)
    {
        auto observers = m_State->observers;
        for (auto& observer : observers)
            observer.second();
        return true;
    }
    if (!mayWait || m_State->stop.load())
        return false;

    uint64_t next = NextFireTime(mode);
    HostClock& clock = HostClock::Get();
    std::unique_lock<std::mutex> lock(m_State->mutex);
    if (!m_State->blocks.empty() || !m_State->input.empty())
        return false;
    if (clock.Mode() == ClockMode::Virtual && next != UINT64_MAX)
    {
        lock.unlock();
        clock.AdvanceTo(next);
        return false;
    }
    auto ready = [&] { return !m_State->blocks.empty() || !m_State->input.empty() || m_State->stop.load(); };
    if (next == UINT64_MAX)
    {
        // Nothing timed: sleep until something is queued, waking now and then so a caller's guard holds.
        m_State->wake.wait_for(lock, std::chrono::milliseconds(100), ready);
    }
    else
    {
        uint64_t current = clock.MonotonicNanoseconds();
        if (next > current)
            m_State->wake.wait_for(lock, std::chrono::nanoseconds(next - current), ready);
    }
    return false;
}

void RunLoop::Run(uint32_t mode)
{
    m_State->stop.store(false);
    while (!m_State->stop.load())
        RunOnce(mode, true);
    m_State->stop.store(false);
}

bool RunLoop::RunUntil(const std::function<bool()>& condition, double realSecondsLimit, uint32_t mode)
{
    auto limit = std::chrono::steady_clock::now() + std::chrono::nanoseconds(SecondsToNanoseconds(realSecondsLimit));
    m_State->stop.store(false);
    while (!condition())
    {
        if (m_State->stop.load() || std::chrono::steady_clock::now() > limit)
        {
            m_State->stop.store(false);
            return condition();
        }
        RunOnce(mode, true);
    }
    return true;
}

void RunLoop::Stop()
{
    m_State->stop.store(true);
    m_State->wake.notify_all();
}

void RunLoop::RemoveAll()
{
    {
        std::lock_guard<std::mutex> lock(m_State->mutex);
        m_State->blocks.clear();
        m_State->input.clear();
    }
    m_State->sources.clear();
    m_State->delayed.clear();
    m_State->observers.clear();
    m_State->stop.store(false);
}
} // namespace host
