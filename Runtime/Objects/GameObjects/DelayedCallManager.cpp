#include "Runtime/Objects/GameObjects/DelayedCallManager.h"

#include <algorithm>
#include <cfloat>
#include <iterator>
#include <set>
#include <vector>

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
    bool operator()(const DelayedCall& a, const DelayedCall& b) const { return a.time < b.time; }
};
} // namespace

void SetDelayedCallTimeSource(const DelayedCallTimeSource* source) { s_Time = source; }

// Equal times keep insertion order: multiset insertion goes after the equal range.
struct DelayedCallManager::Queue
{
    typedef std::multiset<DelayedCall, ByTime, LabelledAllocator<DelayedCall, kMemManager>> Calls;
    Calls calls;
    Calls::iterator next;
    // Nodes of removed calls, reused by the next insertions: a continuation usually schedules its
    // successor right after its own call left the queue, so a steady queue allocates nothing.
    std::vector<Calls::node_type, LabelledAllocator<Calls::node_type, kMemManager>> spare;
    static constexpr size_t kMaxSpare = 64;

    Queue() : next(calls.end()) {}
    // Every removal goes through here so the pass cursor stays valid.
    Calls::iterator Erase(Calls::iterator it)
    {
        if (it == next)
            ++next;
        Calls::iterator following = std::next(it);
        if (spare.size() < kMaxSpare)
            spare.push_back(calls.extract(it));
        else
            calls.erase(it);
        return following;
    }
    // After every call of equal time; most calls are due no earlier than the last one, so the end is
    // tried first.
    void Insert(const DelayedCall& call)
    {
        if (spare.empty())
        {
            calls.insert(calls.end(), call);
            return;
        }
        Calls::node_type node = std::move(spare.back());
        spare.pop_back();
        node.value() = call;
        calls.insert(calls.end(), std::move(node));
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
    call.repeat = repeatRate != 0.0f;
    call.userData = userData;
    call.callback = callback;
    call.cleanup = cleanup;
    call.objectInstanceID = instanceID;
    call.mode = mode;
    call.createdInUpdate = m_UpdateCount;
    m_Queue->Insert(call);
}

void DelayedCallManager::Update(int32_t modeMask)
{
    const double now = ActiveTime();
    const int32_t frameCount = FrameCount();
    ++m_UpdateCount;
    Queue& q = *m_Queue;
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
                DelayedCall again = call;
                again.time += call.repeatRate;
                if (call.mode & kWaitForNextFrame)
                    again.frame = frameCount + 1;
                q.Insert(again);
                q.Erase(it);
                call.callback(object, call.userData);
            }
            else if (object)
            {
                q.Erase(it);
                if (call.callback(object, call.userData) == 1 && call.cleanup)
                    call.cleanup(call.userData);
            }
            else
            {
                q.Erase(it);
                if (call.cleanup)
                    call.cleanup(call.userData);
            }
        }
        it = q.next;
    }
    q.next = q.calls.end();
}

void DelayedCallManager::Cancel(int32_t instanceID, DelayedCallFunction callback, DelayedCallMatchFunction match, void* matchData)
{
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

size_t DelayedCallManager::GetCallCount() const { return m_Queue->calls.size(); }

bool DelayedCallManager::HasDelayedCall(int32_t instanceID, DelayedCallFunction callback, DelayedCallMatchFunction match, void* matchData) const
{
    for (const DelayedCall& call : m_Queue->calls)
        if (call.objectInstanceID == instanceID && call.callback == callback && (match == nullptr || match(call.userData, matchData)))
            return true;
    return false;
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
