#include "Runtime/Objects/GameObjects/DelayedCallManager.h"

#include <algorithm>
#include <cfloat>
#include <set>

#include "Runtime/Objects/Core/LabelledAllocator.h"

namespace
{
const DelayedCallTimeSource* s_Time = nullptr;

double ActiveTime() { return s_Time && s_Time->activeTime ? s_Time->activeTime() : 0.0; }
double FixedTime() { return s_Time && s_Time->fixedTime ? s_Time->fixedTime() : 0.0; }
double FrameTime() { return s_Time && s_Time->frameTime ? s_Time->frameTime() : 0.0; }
int32_t FrameCount() { return s_Time && s_Time->frameCount ? s_Time->frameCount() : 0; }

struct ByTime
{
    bool operator()(const DelayedCall& a, const DelayedCall& b) const
    {
        return a.time < b.time || (a.time == b.time && a.sequence < b.sequence);
    }
};
} // namespace

void SetDelayedCallTimeSource(const DelayedCallTimeSource* source) { s_Time = source; }

// Equal times keep scheduling order. Calls scheduled while a pass runs (none of which that pass may run) wait
// in `pending` and join the queue after it, so that the pass walks only the calls it can run; a node a run
// call leaves is kept to hold the next call scheduled, which spares an allocation per rescheduled call.
struct DelayedCallManager::Queue
{
    typedef std::multiset<DelayedCall, ByTime, LabelledAllocator<DelayedCall, kMemManager>> Calls;
    Calls calls;
    Calls pending;
    Calls::iterator next;
    Calls::node_type spare;
    uint64_t sequence = 0;
    bool inPass = false;

    Queue() : next(calls.end()) {}
    // Every removal from `calls` goes through these so the pass cursor stays valid.
    Calls::iterator Erase(Calls::iterator it)
    {
        if (it == next)
            ++next;
        return calls.erase(it);
    }
    void Retire(Calls::iterator it)
    {
        if (it == next)
            ++next;
        spare = calls.extract(it);
    }
    void Schedule(DelayedCall call)
    {
        call.sequence = ++sequence;
        Calls& target = inPass ? pending : calls;
        if (spare.empty())
            target.insert(call);
        else
        {
            spare.value() = call;
            target.insert(std::move(spare));
        }
    }
    void JoinPending()
    {
        if (!pending.empty())
            calls.merge(pending);
    }
    template<class Visit>
    void ForEach(Visit visit) const
    {
        for (const DelayedCall& call : calls)
            if (!visit(call))
                return;
        for (const DelayedCall& call : pending)
            if (!visit(call))
                return;
    }
};

DelayedCallManager::DelayedCallManager(MemoryLabel label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), m_Queue(OrvixNew<Queue>(kMemManager)), m_UpdateCount(0)
{
}

DelayedCallManager::~DelayedCallManager() { OrvixDelete(m_Queue, kMemManager); }

void DelayedCallManager::ReleaseBeforeDestroy()
{
    ClearAll();
    Super::ReleaseBeforeDestroy();
}

void DelayedCallManager::CallDelayed(DelayedCallFunction callback, int32_t instanceID, float delay, void* userData, float repeatRate,
    DelayedCallCleanupFunction cleanup, int32_t mode)
{
    double base = DBL_MAX;
    if (mode & kRunAfterFixedUpdate)
        base = FixedTime();
    if (mode & kRunDynamicFrameRate)
        base = std::min(base, FrameTime());
    if ((mode & (kRunAfterFixedUpdate | kRunDynamicFrameRate)) == 0)
        base = ActiveTime();
    DelayedCall call;
    call.time = static_cast<double>(delay) + base;
    call.frame = (mode & kWaitForNextFrame) ? FrameCount() + 1 : -1;
    call.repeatRate = repeatRate;
    call.userData = userData;
    call.callback = callback;
    call.cleanup = cleanup;
    call.objectInstanceID = instanceID;
    call.mode = mode;
    call.createdInUpdate = m_UpdateCount;
    call.repeat = repeatRate != 0.0f;
    m_Queue->Schedule(call);
}

void DelayedCallManager::Update(int32_t modeMask)
{
    const double now = ActiveTime();
    const int32_t frameCount = FrameCount();
    ++m_UpdateCount;
    Queue& q = *m_Queue;
    // A pass started from a callback of another sees what the outer pass scheduled, as the queue holds it.
    q.JoinPending();
    const bool outerPass = !q.inPass;
    q.inPass = true;
    Queue::Calls::iterator it = q.calls.begin();
    while (it != q.calls.end() && it->time <= now)
    {
        q.next = std::next(it);
        const DelayedCall call = *it;
        if ((call.mode & modeMask) != 0 && call.createdInUpdate != m_UpdateCount && frameCount >= call.frame)
        {
            Object* object = FindRegisteredObject(call.objectInstanceID);
            if (object && call.repeat)
            {
                // Goes straight back into the queue: a repeat still due runs again in this pass.
                DelayedCall again = call;
                again.time += call.repeatRate;
                if (call.mode & kWaitForNextFrame)
                    again.frame = frameCount + 1;
                q.Retire(it);
                again.sequence = ++q.sequence;
                q.spare.value() = again;
                q.calls.insert(std::move(q.spare));
                call.callback(object, call.userData);
            }
            else if (object)
            {
                q.Retire(it);
                if (call.callback(object, call.userData) == 1 && call.cleanup)
                    call.cleanup(call.userData);
            }
            else
            {
                q.Retire(it);
                if (call.cleanup)
                    call.cleanup(call.userData);
            }
        }
        it = q.next;
    }
    q.next = q.calls.end();
    if (outerPass)
    {
        q.inPass = false;
        q.JoinPending();
    }
}

void DelayedCallManager::Cancel(int32_t instanceID, DelayedCallFunction callback, DelayedCallMatchFunction match, void* matchData)
{
    m_Queue->JoinPending(); // keeps the cleanups in queue order; a running pass skips the joined calls
    for (Queue::Calls::iterator it = m_Queue->calls.begin(); it != m_Queue->calls.end();)
    {
        if (it->objectInstanceID == instanceID && it->callback == callback && (match == nullptr || match(it->userData, matchData)))
        {
            const DelayedCall call = *it;
            it = m_Queue->Erase(it);
            if (call.cleanup)
                call.cleanup(call.userData);
            continue;
        }
        ++it;
    }
}

void DelayedCallManager::Cancel2(int32_t instanceID, DelayedCallFunction a, DelayedCallFunction b)
{
    m_Queue->JoinPending();
    for (Queue::Calls::iterator it = m_Queue->calls.begin(); it != m_Queue->calls.end();)
    {
        if (it->objectInstanceID == instanceID && (it->callback == a || it->callback == b))
        {
            const DelayedCall call = *it;
            it = m_Queue->Erase(it);
            if (call.cleanup)
                call.cleanup(call.userData);
            continue;
        }
        ++it;
    }
}

void DelayedCallManager::ClearAll()
{
    // Take the calls out first: a callback may schedule or cancel while the queue is cleared.
    m_Queue->JoinPending();
    Queue::Calls calls;
    calls.swap(m_Queue->calls);
    m_Queue->next = m_Queue->calls.end();
    for (const DelayedCall& call : calls)
    {
        if (call.mode & kCallOnClearAll)
            if (Object* object = FindRegisteredObject(call.objectInstanceID))
                call.callback(object, call.userData);
        if (call.cleanup)
            call.cleanup(call.userData);
    }
}

size_t DelayedCallManager::GetCallCount() const { return m_Queue->calls.size() + m_Queue->pending.size(); }

bool DelayedCallManager::HasDelayedCall(int32_t instanceID, DelayedCallFunction callback, DelayedCallMatchFunction match, void* matchData) const
{
    bool found = false;
    m_Queue->ForEach([&](const DelayedCall& call) {
        found = call.objectInstanceID == instanceID && call.callback == callback && (match == nullptr || match(call.userData, matchData));
        return !found;
    });
    return found;
}

DelayedCallManager* GetDelayedCallManager() { return static_cast<DelayedCallManager*>(GetGameManagerByIndex(kDelayedCallManagerSlot)); }

void CallDelayed(DelayedCallFunction callback, int32_t instanceID, float delay, void* userData, float repeatRate, DelayedCallCleanupFunction cleanup,
    int32_t mode)
{
    if (DelayedCallManager* manager = GetDelayedCallManager())
        manager->CallDelayed(callback, instanceID, delay, userData, repeatRate, cleanup, mode);
    else if (cleanup)
        cleanup(userData);
}

void CancelCallDelayed(int32_t instanceID, DelayedCallFunction callback, DelayedCallMatchFunction match, void* matchData)
{
    if (DelayedCallManager* manager = GetDelayedCallManager())
        manager->Cancel(instanceID, callback, match, matchData);
}

void CancelCallDelayed2(int32_t instanceID, DelayedCallFunction a, DelayedCallFunction b)
{
    if (DelayedCallManager* manager = GetDelayedCallManager())
        manager->Cancel2(instanceID, a, b);
}

// The destructor frees the queue's memory only (ClearAll ran in ReleaseBeforeDestroy).
ORVIX_IMPLEMENT_CLASS(DelayedCallManager, true)
