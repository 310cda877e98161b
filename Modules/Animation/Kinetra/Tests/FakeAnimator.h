/*
 * Builds an in-memory playable graph and serves it through the AnimatorServices interface, so code
 * written against that interface can be driven without a real animator. MakeStateMachineMixer lays
 * out the graph, and the overrides then read and change it through raw Playable pointers. Clip
 * changes, freezes and releases also open a trace entry, which a test collects with TakeTrace. The
 * fake owns every playable and clip it makes, so it must outlive the pointers it hands out.
 */
#pragma once
// A recording fake of the animator's playables: state-machine mixers over two state mixers (plus the frozen
// interrupted input), state mixers over clip playables and a default-pose input. Every mixer operation is
// appended to a trace so that tests can compare frame-by-frame traces.
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Modules/Animation/Kinetra/AnimatorServices.h"
#include "Modules/Animation/Kinetra/ConstantsClip.h"

namespace kinetra
{
struct Playable
{
    enum Kind
    {
        kClip,
        kDefaultPose,
        kStateMixer,
        kStateMachineMixer
    } kind = kClip;
    std::string name;
    std::vector<Playable*> inputs;
    // Runs parallel to inputs: Add grows both together, so weights[i] belongs to inputs[i].
    std::vector<float> weights;
    ClipPlayableFields fields;
    AnimationClip* clip = nullptr;
    double time = 0.0;
    bool frozen = false;
    bool defaultPoseActive = false;
    int interruptedIndex = 0;
};

struct AnimationClip
{
    ClipMuscleConstant muscle;
    // Clearing this makes ClipMuscle return null for a clip that exists, which also gives it a
    // length of 0.
    bool hasMuscle = true;
};
} // namespace kinetra

namespace kinetra::test
{
class FakeAnimator final : public AnimatorServices
{
public:
    // A state-machine mixer with two state mixers of `leaves` clip inputs and a default-pose input each.
    Playable* MakeStateMachineMixer(int leaves)
    {
        // The sides become inputs 0, 1 and 2 in the order listed. With leaves = 2, "cur" gets
        // cur.clip0, cur.clip1 and then cur.default. The default pose must be added last, because
        // SetDefaultPoseActive finds it with inputs.back().
        Playable* m = Make(Playable::kStateMachineMixer, "sm");
        for (const char* side : {"cur", "next", "int"})
        {
            Playable* s = Make(Playable::kStateMixer, side);
            for (int i = 0; i < leaves; ++i)
                Add(s, Make(Playable::kClip, std::string(side) + ".clip" + std::to_string(i)));
            Add(s, Make(Playable::kDefaultPose, std::string(side) + ".default"));
            Add(m, s);
        }
        // Add starts each weight at 0, so the mixer begins as {1, 0, 0} and the state mixers' own
        // weights are all 0.
        m->weights[0] = 1.0f;
        m->interruptedIndex = 2;
        return m;
    }
    AnimationClip* MakeClip(float length)
    {
        m_Clips.emplace_back(new AnimationClip());
        m_Clips.back()->muscle.m_StartTime = 0.0f;
        m_Clips.back()->muscle.m_StopTime = length;
        return m_Clips.back().get();
    }

    const ClipMuscleConstant* ClipMuscle(AnimationClip* clip) override { return clip && clip->hasMuscle ? &clip->muscle : nullptr; }
    // Points straight into the vector, so writes land in the playable. Adding an input later could
    // reallocate the vector and leave the pointer dangling.
    InputWeights Weights(Playable* p) override { return {p->weights.data(), 1, int(p->weights.size())}; }
    Playable* Input(Playable* p, int i) override { return i >= 0 && i < int(p->inputs.size()) ? p->inputs[i] : nullptr; }
    ClipPlayableFields* ClipFields(Playable* p) override { return p && p->kind == Playable::kClip ? &p->fields : nullptr; }
    AnimationClip* GetClip(Playable* p) override { return p->clip; }
    void SetClip(Playable* p, AnimationClip* clip) override
    {
        // Only a change of pointer is traced; setting the same clip again leaves no entry.
        if (p->clip != clip)
            Trace() << "clip " << p->name << (clip ? " set" : " cleared");
        p->clip = clip;
    }
    void SetTime(Playable* p, double seconds) override { p->time = seconds; }
    float ClipLength(Playable* p) override
    {
        const ClipMuscleConstant* m = ClipMuscle(p->clip);
        return m ? m->m_StopTime - m->m_StartTime : 0.0f;
    }
    void SetDefaultPoseActive(Playable* stateMixer) override { stateMixer->inputs.back()->defaultPoseActive = true; }
    Playable* StateMachineMixerSide(Playable* m, StateSide side) override { return m->inputs[side]; }
    int StateMachineMixerInterruptedIndex(Playable* m) override { return m->interruptedIndex; }
    void StateMachineMixerFreezeInterrupted(Playable* m, bool ik) override
    {
        // The bool prints as a digit, so the entry reads "freeze ik 1" or "freeze ik 0".
        Trace() << "freeze ik " << ik;
        // The blend of the interrupted transition is kept at input 0; the new transition plays from it.
        std::swap(m->inputs[0], m->inputs[2]);
        // Names travel with the playables: inputs {cur, next, int} become {int, next, cur}, and
        // the interrupted input is now "int". The weights stay in their slots.
        m->interruptedIndex = 0;
    }
    Playable* StateMachineMixerInterruptedInput(Playable* m) override { return m->inputs[m->interruptedIndex]; }
    void SetFrozen(Playable* p) override { p->frozen = true; }
    void StateMachineMixerReleaseTransition(Playable* m) override
    {
        Trace() << "release";
        std::swap(m->inputs[0], m->inputs[1]);
        // After a freeze, {int, next, cur} is released to {next, int, cur}, and the index goes
        // back to 2, away from the slot that now plays at full weight.
        if (m->interruptedIndex == 0)
            m->interruptedIndex = 2;
        m->weights[0] = 1.0f;
        m->weights[1] = 0.0f;
    }

    std::ostringstream& Trace()
    {
        m_Trace.emplace_back();
        // Each call starts a new entry, so one entry must be written in a single chained
        // expression. Holding the streams by pointer keeps the returned reference valid while the
        // vector grows, until TakeTrace destroys them.
        m_TraceStreams.emplace_back(new std::ostringstream());
        return *m_TraceStreams.back();
    }
    std::vector<std::string> TakeTrace()
    {
        std::vector<std::string> out;
        for (auto& s : m_TraceStreams)
            out.push_back(s->str());
        m_TraceStreams.clear();
        m_Trace.clear();
        return out;
    }

private:
    Playable* Make(Playable::Kind kind, std::string name)
    {
        m_Playables.emplace_back(new Playable());
        m_Playables.back()->kind = kind;
        m_Playables.back()->name = std::move(name);
        return m_Playables.back().get();
    }
    static void Add(Playable* parent, Playable* child)
    {
        parent->inputs.push_back(child);
        parent->weights.push_back(0.0f);
    }
    std::vector<std::unique_ptr<Playable>> m_Playables;
    std::vector<std::unique_ptr<AnimationClip>> m_Clips;
    std::vector<std::string> m_Trace;
    std::vector<std::unique_ptr<std::ostringstream>> m_TraceStreams;
};
} // namespace kinetra::test
