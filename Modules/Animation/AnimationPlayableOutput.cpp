/*
 * Ties a graph output to the target that consumes its animation. Target and source are set
 * separately, and the output binds itself only when both are there: each setter detaches, makes
 * its change and attaches again, so that the target sees the new state as a fresh binding. For the
 * frame, the output reports two callbacks whose phases depend on the target's update mode and on
 * whether the world plays.
 */
#include "Modules/Animation/AnimationPlayableOutput.h"
#include "Modules/Animation/AnimationPlayable.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Runtime/Foundation/Config/CRC32.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/Managers/GameManager.h"

AnimationPlayableOutput* CreateAnimationPlayableOutput(PlayableGraph& graph, const char* name)
{
    const uint32_t hash = name != nullptr ? CRC32Compute(name, std::strlen(name)) : CRC32Compute("", 0);
    // Outputs are 16-aligned like the graph's playables.
    static_assert(alignof(AnimationPlayableOutput) <= 16, "outputs are 16-aligned");
    void* memory = graph.TakeOutputRoom(sizeof(AnimationPlayableOutput), alignof(AnimationPlayableOutput));
    if (memory == nullptr)
        memory = AllocateWithLabel(sizeof(AnimationPlayableOutput), 16, kMemDirector, kAllocateOptionNone, __FILE__, __LINE__);
    if (memory == nullptr)
        return nullptr;
    AnimationPlayableOutput* output = new (memory) AnimationPlayableOutput(hash, graph);
    // Creating A and then B leaves B in front of A.
    graph.InsertOutputAtHead(output);
    return output;
}

// The base's construction word takes the name's hash; sources are matched through GetKind.
AnimationPlayableOutput::AnimationPlayableOutput(uint32_t nameHash, PlayableGraph& graph)
    : PlayableOutput(static_cast<int32_t>(nameHash), graph), m_NameHash(nameHash)
{
}

AnimationPlayableOutput::~AnimationPlayableOutput() = default;

void AnimationPlayableOutput::OnDestroy()
{
    // The destructor does not detach, so this call is what takes the output off its target.
    Detach();
}

void AnimationPlayableOutput::Detach()
{
    // A source marked destroyed is still attached until its handle goes.
    if (m_Target && HasSourceHandle())
        m_Target->RemoveOutputBinding(*this);
}

void AnimationPlayableOutput::Attach()
{
    if (m_Target && GetSourcePlayable())
        m_Target->AddOutputBinding(*this);
}

void AnimationPlayableOutput::SetTarget(AnimationOutputTarget* target)
{
    // Has to come first, because Detach works on m_Target: after the assignment it would ask the
    // new target to remove a binding that the old one holds.
    Detach();
    m_Target = target;
    Attach();
}

void AnimationPlayableOutput::TargetDestroyed(AnimationOutputTarget* target)
{
    // A notice from a target that has since been replaced is ignored. Otherwise Detach still calls
    // into the target, which must therefore send this while it can take that call.
    if (target != m_Target)
        return;
    Detach();
    m_Target = nullptr;
}

bool AnimationPlayableOutput::SetSourcePlayable(Playable* playable)
{
    Detach();
    const bool accepted = PlayableOutput::SetSourcePlayable(playable);
    Attach();
    return accepted;
}

void AnimationPlayableOutput::SetSourcePort(int32_t port)
{
    Detach();
    PlayableOutput::SetSourcePort(port);
    // Set before Attach, so that a target reading GetSourcePort while it binds sees the new port.
    m_SourcePortValue = port;
    Attach();
}

void AnimationPlayableOutput::PrefetchFrame() const
{
    if (AnimationPlayable* source = AsAnimationPlayable(GetSourcePlayable()))
        source->PrefetchFrame();
}

void AnimationPlayableOutput::OnConnectionsChanged()
{
    if (m_Target)
        m_Target->OnOutputSourceChanged(GetSourcePlayable(), m_SourcePortValue);
}

void AnimationOutputCallbackPhases(int32_t updateMode, bool playing, int32_t& preparePhase, int32_t& processPhase)
{
    // The playing flag is tested first: a world that is not playing gets 2 and 5 even for update
    // mode 1. When playing, mode 2 shares 3 and 4 with mode 0. In each case the prepare phase has
    // the lower number.
    if (!playing)
    {
        preparePhase = 2;
        processPhase = 5;
    }
    else if (updateMode == 1)
    {
        preparePhase = 0;
        processPhase = 1;
    }
    else
    {
        preparePhase = 3;
        processPhase = 4;
    }
}

// The room check by example: size 4 and capacity 5 leave one place, so max(6, 10) = 10 is
// reserved; a list without storage gets 2.
void AnimationPlayableOutput::GetStageCallbacks(dynamic_array<PlayableStageCallbackEntry>& out) const
{
    int32_t prepare = 0, process = 0;
    AnimationOutputCallbackPhases(m_Target ? m_Target->GetUpdateMode() : 0, GetWorldPlayingFlag(), prepare, process);
    // Both entries at once: growing by one entry at a time takes the list's storage twice. The list still
    // doubles, since many outputs of one graph add their entries to it in turn.
    if (out.capacity() - out.size() < 2)
        out.reserve(std::max(out.size() + 2, out.capacity() * 2));
    // The callbacks are weak symbols, whose address is null when nothing defines them; without the
    // test a null callback would be pushed.
    if (&AnimatorPrepareCallback != nullptr)
        out.push_back(PlayableStageCallbackEntry{&AnimatorPrepareCallback, prepare});
    if (&AnimatorProcessCallback != nullptr)
        out.push_back(PlayableStageCallbackEntry{&AnimatorProcessCallback, process});
}
