#pragma once
// The shared pieces of the sound manager and its channel objects: intrusive lists, the tag kit objects
// carry as user data, and `SoundHandle`, the counted handle to one loaded kit sound.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Host/Audio/Audio.h"
#include "Runtime/Foundation/Containers/WeakPtr.h"

class SoundChannel;

// A list node that knows its owner; a node is in at most one list and unlinks itself when it dies.
template<class T>
struct AudioListNode
{
    AudioListNode() = default;
    AudioListNode(const AudioListNode&) = delete;
    AudioListNode& operator=(const AudioListNode&) = delete;
    ~AudioListNode() { Unlink(); }

    bool IsLinked() const { return next != this; }
    void Unlink()
    {
        prev->next = next;
        next->prev = prev;
        prev = next = this;
    }
    void InsertBefore(AudioListNode& at)
    {
        Unlink();
        prev = at.prev;
        next = &at;
        at.prev->next = this;
        at.prev = this;
    }

    AudioListNode* prev = this;
    AudioListNode* next = this;
    T* owner = nullptr;
};

// Doubly linked with a sentinel; insertion at the end, iteration from the front with the next node saved
// before each step, so the visited element may leave the list.
template<class T>
struct AudioList
{
    AudioList() = default;
    AudioList(const AudioList&) = delete;
    AudioList& operator=(const AudioList&) = delete;
    ~AudioList() { Clear(); }

    bool Empty() const { return root.next == &root; }
    void PushBack(AudioListNode<T>& node) { node.InsertBefore(root); }
    T* Front() const { return Empty() ? nullptr : root.next->owner; }
    size_t Size() const
    {
        size_t count = 0;
        for (const AudioListNode<T>* node = root.next; node != &root; node = node->next)
            ++count;
        return count;
    }
    // Unlinks every node without touching the owners.
    void Clear()
    {
        while (!Empty())
            root.next->Unlink();
    }
    template<class Function>
    void ForEach(Function function)
    {
        for (AudioListNode<T>* node = root.next; node != &root;)
        {
            AudioListNode<T>* next = node->next;
            function(*node->owner);
            node = next;
        }
    }

    AudioListNode<T> root;
};

// What a kit object's user data points at. The hash is the CRC-32 of the type text, so a callback can tell
// whose object it holds before it touches the owner.
template<class T>
struct SoundUserDataGeneric
{
    uint32_t typeHash;
    T* owner;
    const char* typeText;
};
uint32_t SoundUserDataHash(const char* typeText);

// Checks that an audio operation runs on the main thread: a call from another thread is reported and stops
// at a breakpoint trap. Before the engine has named its main thread every thread passes.
bool AudioCheckMainThread(const char* signature);

class SoundHandle
{
public:
    class Instance;
    enum LoadState : int32_t
    {
        kLoadNone = 0,
        kLoadingContainer = 1,
        kLoadingSubSound = 2,
        kLoaded = 3,
        kLoadFailed = 4,
    };
    // Label Audio; the instance holds one reference of its own.
    typedef WeakPtr<Instance>::SharedData SharedData;

    SoundHandle() = default;
    SoundHandle(const SoundHandle& other);
    SoundHandle& operator=(const SoundHandle& other);
    ~SoundHandle();
    void Release();

    Instance* Get() const { return m_Shared ? m_Shared->Get() : nullptr; }
    Instance* operator->() const { return Get(); }
    bool IsValid() const { return Get() != nullptr; }
    explicit operator bool() const { return IsValid(); }

    // kLoadNone for an empty handle.
    LoadState GetLoadState() const;
    // The sound that plays, null until it is known.
    FMOD::Sound* GetSound() const;
    // A new channel object paused as asked; empty when there is nothing to play. A stream that already plays
    // is cloned, and this handle then refers to the clone.
    SoundChannel CreateChannel(bool paused);

private:
    explicit SoundHandle(SharedData* shared) : m_Shared(shared) {}
    void Drop();
    SharedData* m_Shared = nullptr;
    friend class SoundManager;
};
