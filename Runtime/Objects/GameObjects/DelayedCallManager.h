#pragma once
// The engine's timer queue: calls (function, object, user data) due at a time, optionally repeating, run
// at the frame points selected by their mode bits. Delayed destruction, "Invoke", coroutine continuation
// and the first-frame start call of scripts are built on it.
#include <cstddef>
#include <cstdint>

#include "Runtime/Objects/Managers/GameManager.h"

class Object;

typedef int32_t (*DelayedCallFunction)(Object* object, void* userData);
typedef void (*DelayedCallCleanupFunction)(void* userData);
// What a callback returns: 1 runs the call's clean-up; anything else leaves it to whoever holds the user data
// now. kDelayedCallAgainNextFrame, from the call of the entry the pass is running (RunningEntry()) while that
// entry is not queued again, schedules the same call in the same entry as CallNextFrameWithEntry would, with
// no clean-up.
constexpr int32_t kDelayedCallAgainNextFrame = 2;
typedef bool (*DelayedCallMatchFunction)(void* callUserData, void* matchData);

enum DelayedCallMode : int32_t
{
    kRunAfterFixedUpdate = 1 << 0,
    kRunDynamicFrameRate = 1 << 1,
    kRunStartupFrame = 1 << 2,
    kWaitForNextFrame = 1 << 3,
    kAfterLoadingCompleted = 1 << 4,
    kEndOfFrame = 1 << 5,
    kCallOnClearAll = 1 << 6,
};

// The clocks delayed calls are scheduled against; the time manager installs it. Without one every time
// and the frame count read 0.
struct DelayedCallTimeSource
{
    double (*activeTime)();
    double (*fixedTime)();
    double (*frameTime)();
    int32_t (*frameCount)();
};
void SetDelayedCallTimeSource(const DelayedCallTimeSource* source);

// The removal count an entry's resolved object was never kept under.
constexpr uint64_t kNeverResolved = ~uint64_t(0);

// What a call's run reads first (its user data, function, clean-up and object), so that they share a cache
// line with the entry's fields a pass reads; the rest by size.
struct DelayedCall
{
    void* userData;
    DelayedCallFunction callback;
    DelayedCallCleanupFunction cleanup;
    int32_t objectInstanceID;
    int32_t frame;
    double time;
    uint64_t sequence; // scheduling order, which decides between equal times
    float repeatRate;
    int32_t mode;
    int32_t createdInUpdate;
    bool repeat;
};

// An entry of the queue. The queue takes entries from chunks of its own; a record that never has more than
// one call pending may lend one of its own instead (CallDelayedWithEntry), which saves the queue a node and
// keeps the call beside the record it continues. What a pass over the next-frame ring reads of an entry lies
// in its first kDelayedCallEntryRunBytes, so that a record can keep its own step fields on the
// same two cache lines.
struct DelayedCallEntry
{
    // The object a pass last found for resolvedID, while the registry's removal count is still resolvedStamp:
    // an entry scheduled again for the same object (a coroutine's next step) skips the registry. Only a found
    // object is kept, a stamp the count never reaches marks none, and a call given another object drops it.
    Object* resolved = nullptr;
    uint64_t resolvedStamp = kNeverResolved;
    int32_t resolvedID = 0;
    bool lent;                // the caller's, never put on the queue's free list
    bool linked;              // a lent entry while the queue holds it
    bool inFrameRing = false; // while linked: held by the queue's next-frame ring, not its list
    // Memory besides the entry that the call reads (null: none): a pass over the next-frame ring asks for it
    // some calls ahead, as it asks for the entries themselves, since each would otherwise wait for memory.
    const void* touches[2] = {nullptr, nullptr};
    // While the queue's next-frame ring holds the entry, the ring keeps the call's time, frame, pass and
    // sequence (createdInUpdate, sequence) for it, and the entry's own may be stale.
    DelayedCall call;
    DelayedCallEntry* previous;
    DelayedCallEntry* next;
};
constexpr size_t kDelayedCallEntryRunBytes = offsetof(DelayedCallEntry, call) + offsetof(DelayedCall, frame);

class DelayedCallManager : public GlobalGameManager
{
    ORVIX_DECLARE_OBJECT(DelayedCallManager, GlobalGameManager)
    ~DelayedCallManager() override;

    // Clears the queue: calls with kCallOnClearAll run once for a live object, every cleanup runs.
    void ReleaseBeforeDestroy() override;
    virtual void Update(int32_t modeMask);

    // The scheduled call, valid until it runs, is cancelled or the queue is cleared.
    const DelayedCall* CallDelayed(DelayedCallFunction callback, int32_t instanceID, float delay, void* userData, float repeatRate,
        DelayedCallCleanupFunction cleanup, int32_t mode);
    // The same call in the caller's entry, which must stay valid until the call has run or its clean-up has
    // run. An entry the queue still holds is not reused: the call then takes a node of the queue's.
    void CallDelayedWithEntry(DelayedCallEntry& entry, DelayedCallFunction callback, int32_t instanceID, float delay, void* userData,
        DelayedCallCleanupFunction cleanup, int32_t mode);
    // CallDelayedWithEntry with no delay and the modes kRunDynamicFrameRate | kWaitForNextFrame (a coroutine that
    // yielded null), from a callback of this manager's running pass. False, scheduling nothing, when the entry
    // is still queued.
    bool CallNextFrameWithEntry(DelayedCallEntry& entry, DelayedCallFunction callback, int32_t instanceID, void* userData,
        DelayedCallCleanupFunction cleanup);
    // The manager whose pass is running on this thread (the main thread's), or null.
    static DelayedCallManager* RunningPass() { return s_RunningPass; }
    // The lent entry whose callback the running pass is calling; null for a call in one of the queue's own
    // entries, a repeating call, or outside a pass.
    static const DelayedCallEntry* RunningEntry() { return s_RunningEntry; }
    void Cancel(int32_t instanceID, DelayedCallFunction callback, DelayedCallMatchFunction match, void* matchData);
    void Cancel2(int32_t instanceID, DelayedCallFunction a, DelayedCallFunction b);
    void ClearAll();
    size_t GetCallCount() const;
    bool HasDelayedCall(int32_t instanceID, DelayedCallFunction callback, DelayedCallMatchFunction match, void* matchData) const;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { Super::Transfer(transfer); }

private:
    struct Clocks;
    void Schedule(DelayedCallEntry* entry, const Clocks& clocks, DelayedCallFunction callback, int32_t instanceID, float delay, void* userData,
        float repeatRate, DelayedCallCleanupFunction cleanup, int32_t mode);
    __attribute__((noinline)) void LinkNextFrame(DelayedCallEntry& entry);
    void ScheduleAgainNextFrame(DelayedCallEntry& entry);
    void RunRing(DelayedCallEntry* node, const DelayedCallEntry* listNext, double againTime, int32_t againFrame);
    __attribute__((noinline)) void CallDelayedWithEntryFallback(DelayedCallEntry& entry, DelayedCallFunction callback, int32_t instanceID,
        float delay, void* userData, DelayedCallCleanupFunction cleanup, int32_t mode);

    struct Queue;
    Queue* m_Queue;
    int32_t m_UpdateCount;
    // The clocks stand still while the queue runs its calls, so a pass reads them once and the calls its
    // callbacks schedule take them from here.
    struct Clocks
    {
        double active, fixed, frame;
        int32_t frameCount;
    };
    Clocks m_PassClocks;
    int32_t m_PassDepth;
    static Clocks CurrentClocks();
    static inline DelayedCallManager* s_RunningPass = nullptr;
    static inline const DelayedCallEntry* s_RunningEntry = nullptr;
};

DelayedCallManager* GetDelayedCallManager();
// Null when there is no manager (the clean-up has then run at once).
const DelayedCall* CallDelayed(DelayedCallFunction callback, int32_t instanceID, float delay = 0.0f, void* userData = nullptr, float repeatRate = 0.0f,
    DelayedCallCleanupFunction cleanup = nullptr, int32_t mode = kRunDynamicFrameRate | kRunAfterFixedUpdate);
// The manager's CallDelayedWithEntry; without a manager the clean-up runs at once.
inline void CallDelayedWithEntry(DelayedCallEntry& entry, DelayedCallFunction callback, int32_t instanceID, float delay, void* userData,
    DelayedCallCleanupFunction cleanup, int32_t mode)
{
    if (DelayedCallManager* manager = GetDelayedCallManager())
        manager->CallDelayedWithEntry(entry, callback, instanceID, delay, userData, cleanup, mode);
    else if (cleanup)
        cleanup(userData);
}
void CancelCallDelayed(int32_t instanceID, DelayedCallFunction callback, DelayedCallMatchFunction match = nullptr, void* matchData = nullptr);
void CancelCallDelayed2(int32_t instanceID, DelayedCallFunction a, DelayedCallFunction b);
inline void DelayedCallManagerUpdate(DelayedCallManager& manager, int32_t modeMask) { manager.Update(modeMask); }
inline void DelayedCallManagerClearAll(DelayedCallManager& manager) { manager.ClearAll(); }
