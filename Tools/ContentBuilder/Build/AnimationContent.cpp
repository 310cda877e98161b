/*
 * Turns keyframe descriptions into animation clips, and controller descriptions into controllers
 * that play those clips by index. A clip description is checked, gathered into one CurveGroup per
 * track or property, and split into varying and steady groups. Samples, constants, deltas, stored
 * curves and bindings are then written in that one order, varying before steady, which is what
 * lets them refer to the same curve. The functions that add to an ObjectFileWriter create the
 * object and leave the filling to the compile functions. Clips have to exist before the controller
 * that lists them, and the controller before its animator.
 */
#include "Tools/ContentBuilder/Build/AnimationContent.h"

#include <algorithm>
#include <cmath>

#include "Modules/Animation/AnimationBindingCache.h"
#include "Modules/Animation/Animator.h"
#include "Modules/Animation/AnimatorController.h"
#include "Modules/Animation/Kinetra/ValueArrayOps.h"
#include "Runtime/Foundation/Config/CRC32.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Objects/GameObjects/GameObject.h"

namespace
{
constexpr int32_t kTransformClassID = 4;

// Interpolates linearly and holds the end values outside the keys. Needs at least one key, which
// RefusalOf checks beforehand. With x going from 0 at 0 s to 4 at 2 s, time 0.5 gives u = 0.25 and
// x = 1.
Vector3f SampleTrack(const AnimationTrackDescription& track, float time)
{
    const std::vector<AnimationTrackKey>& keys = track.keys;
    if (time <= keys.front().time)
        return keys.front().value;
    if (time >= keys.back().time)
        return keys.back().value;
    // The first key at or after the time closes the segment. Where two inner keys share a time,
    // sampling exactly there gives the earlier key's value, and any later time starts from the
    // later key, so a step stays a step.
    for (size_t i = 1; i < keys.size(); ++i)
        if (time <= keys[i].time)
        {
            const float span = keys[i].time - keys[i - 1].time;
            const float u = span > 0.0f ? (time - keys[i - 1].time) / span : 1.0f;
            return keys[i - 1].value + (keys[i].value - keys[i - 1].value) * u;
        }
    return keys.back().value;
}

// Compares each key with the first one, so a track with a single key is steady and costs one
// constant per component instead of a row of samples.
bool Steady(const AnimationTrackDescription& track)
{
    for (const AnimationTrackKey& key : track.keys)
        if (!(key.value == track.keys.front().value))
            return false;
    return true;
}

const char* RefusalOf(const AnimationClipDescription& d)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative rates;
    // the frame times are later divided by this rate.
    if (!(d.sampleRate > 0.0f))
        return "a sample rate that is not positive";
    for (const AnimationTrackDescription& t : d.tracks)
    {
        if (t.keys.empty())
            return "a track without keys";
        if (t.channel != kBindTransformPosition && t.channel != kBindTransformScale)
            return "a track of a channel other than position or scale";
        // Only a step back in time is refused. Equal times pass, which is how a sudden jump is
        // authored.
        for (size_t i = 1; i < t.keys.size(); ++i)
            if (t.keys[i].time < t.keys[i - 1].time)
                return "keys out of time order";
    }
    return nullptr;
}

// Gives each key the slopes of the straight segments on either side of it, so the stored curve
// follows the same lines that SampleTrack samples. Keys of 0 at 0 s and 2 at 0.5 s get a slope of
// 4 between them. The outer sides of the first and last key, and segments of zero length, keep
// slope 0, which also avoids a division by zero.
void FillStoredCurve(const AnimationTrackDescription& track, Vector3Curve& curve)
{
    curve.path = track.path.c_str();
    const std::vector<AnimationTrackKey>& keys = track.keys;
    for (size_t i = 0; i < keys.size(); ++i)
    {
        Vector3f in(0, 0, 0), out(0, 0, 0);
        if (i > 0 && keys[i].time > keys[i - 1].time)
            in = (keys[i].value - keys[i - 1].value) / (keys[i].time - keys[i - 1].time);
        if (i + 1 < keys.size() && keys[i + 1].time > keys[i].time)
            out = (keys[i + 1].value - keys[i].value) / (keys[i + 1].time - keys[i].time);
        curve.curve.m_Curve.push_back(KeyframeVector3{keys[i].time, keys[i].value, in, out});
    }
}
// Checks the indices a controller description holds against the lists they point into. State and
// transition indices are local to their layer, while clip indices refer to the one list shared by
// all layers.
const char* RefusalOf(const orvix::animation::ControllerDesc& d, size_t clips)
{
    if (d.layers.empty())
        return "no layer";
    for (const orvix::animation::ControllerLayerDesc& layer : d.layers)
    {
        if (layer.states.empty() || layer.defaultState >= layer.states.size())
            return "a layer without its default state";
        for (const orvix::animation::ControllerStateDesc& state : layer.states)
        {
            // The count is cast to signed so that a negative index is not compared as a huge
            // unsigned number. With two clips, 2 is refused and -1 passes.
            if (state.clip >= static_cast<int32_t>(clips))
                return "a state playing a clip it does not list";
            for (const orvix::animation::ControllerTransitionDesc& t : state.transitions)
                if (t.destination >= layer.states.size())
                    return "a transition to a state its layer does not have";
        }
    }
    return nullptr;
}
} // namespace

namespace
{
// The scalar counterpart of SampleTrack, with the same clamping and the same need for at least one
// key. Keys of 1 at 0 s and 3 at 4 s give 1.5 at 1 s.
float SampleProperty(const AnimationPropertyTrackDescription& track, float time)
{
    const std::vector<AnimationFloatKey>& keys = track.keys;
    if (time <= keys.front().time)
        return keys.front().value;
    if (time >= keys.back().time)
        return keys.back().value;
    for (size_t i = 1; i < keys.size(); ++i)
        if (time <= keys[i].time)
        {
            const float span = keys[i].time - keys[i - 1].time;
            const float u = span > 0.0f ? (time - keys[i - 1].time) / span : 1.0f;
            return keys[i - 1].value + (keys[i].value - keys[i - 1].value) * u;
        }
    return keys.back().value;
}

// One binding's curves: a transform track's three or a property's one.
struct CurveGroup
{
    // One of these two pointers is set and decides the group's kind; a set track wins. Both point
    // into the description, which has to outlive the group.
    const AnimationTrackDescription* track = nullptr;
    const AnimationPropertyTrackDescription* property = nullptr;
    GenericBinding binding;

    uint32_t Count() const { return track ? 3u : 1u; }
    // Writes Count() floats, so the caller needs room for three when the group is a track.
    void Sample(float time, float* out) const
    {
        if (track)
        {
            const Vector3f v = SampleTrack(*track, time);
            out[0] = v.x;
            out[1] = v.y;
            out[2] = v.z;
        }
        else
            out[0] = SampleProperty(*property, time);
    }
    // First and last key stand for the earliest and latest time only because the refusal checks
    // have ruled out empty and unordered keys.
    float Start() const { return track ? track->keys.front().time : property->keys.front().time; }
    float Stop() const { return track ? track->keys.back().time : property->keys.back().time; }
    bool IsSteady() const
    {
        if (track)
            return Steady(*track);
        for (const AnimationFloatKey& key : property->keys)
            if (key.value != property->keys.front().value)
                return false;
        return true;
    }
};

// Looks at the keys alone. Whether the class has such an attribute is settled later, when
// CompileAnimationClip asks the binding cache.
const char* PropertyRefusalOf(const AnimationPropertyTrackDescription& p)
{
    if (p.keys.empty())
        return "a property track without keys";
    for (size_t i = 1; i < p.keys.size(); ++i)
        if (p.keys[i].time < p.keys[i - 1].time)
            return "keys out of time order";
    return nullptr;
}

// Uses the same slopes as FillStoredCurve, and also stores the attribute and class, since a path
// alone does not say which property the curve drives.
void FillStoredFloatCurve(const AnimationPropertyTrackDescription& track, FloatCurve& curve)
{
    curve.path = track.path.c_str();
    curve.attribute = track.attribute.c_str();
    curve.classID = track.type;
    const std::vector<AnimationFloatKey>& keys = track.keys;
    for (size_t i = 0; i < keys.size(); ++i)
    {
        float in = 0.0f, out = 0.0f;
        if (i > 0 && keys[i].time > keys[i - 1].time)
            in = (keys[i].value - keys[i - 1].value) / (keys[i].time - keys[i - 1].time);
        if (i + 1 < keys.size() && keys[i + 1].time > keys[i].time)
            out = (keys[i + 1].value - keys[i].value) / (keys[i + 1].time - keys[i].time);
        curve.curve.m_Curve.push_back(Keyframe{keys[i].time, keys[i].value, in, out});
    }
}
} // namespace

bool CompileAnimationClip(const AnimationClipDescription& d, AnimationClip& clip)
{
    // The first refusal found is kept: the loops below stop as soon as it is set, and a single
    // message reports it.
    const char* wrong = RefusalOf(d);
    for (size_t i = 0; wrong == nullptr && i < d.properties.size(); ++i)
        wrong = PropertyRefusalOf(d.properties[i]);
    // Property curves keep the binding their class's animation binding generates from the attribute path.
    std::vector<CurveGroup> groups;
    for (const AnimationTrackDescription& t : d.tracks)
    {
        CurveGroup g;
        g.track = &t;
        // The binding carries a CRC32 of the path's bytes rather than the text, so the path has to
        // match the hierarchy to the letter.
        g.binding.path = CRC32Compute(t.path.data(), t.path.size());
        g.binding.attribute = t.channel;
        g.binding.typeID = kTransformClassID;
        groups.push_back(g);
    }
    const AnimationBindingCache* cache = GetAnimationBindingCache();
    for (size_t i = 0; wrong == nullptr && i < d.properties.size(); ++i)
    {
        const AnimationPropertyTrackDescription& p = d.properties[i];
        CurveGroup g;
        g.property = &p;
        g.binding.path = CRC32Compute(p.path.data(), p.path.size());
        if (cache == nullptr || !cache->GenerateCustomBinding(p.type, p.attribute.c_str(), false, g.binding))
            wrong = "a property no animation binding accepts";
        groups.push_back(g);
    }
    // No group has been sampled up to here, so tracks or properties without keys never reach the
    // calls that read their first or last key.
    if (wrong)
    {
        ErrorStringFormat("Animation clip '%s' has %s.", d.name.c_str(), wrong);
        return false;
    }
    // The clip ends at the latest key of any group. Starting from 0 keeps the length from going
    // negative and gives a clip without tracks a length of 0; events do not extend it.
    float stop = 0.0f;
    for (const CurveGroup& g : groups)
        stop = std::max(stop, g.Stop());

    // Varying curves are sampled densely and come first; steady ones follow as constants.
    std::vector<const CurveGroup*> dense, steady;
    uint32_t denseCurves = 0, constantCurves = 0;
    // The two lists hold pointers into groups, so nothing may be added to groups from here on: a
    // reallocation would leave them dangling.
    for (const CurveGroup& g : groups)
    {
        (g.IsSteady() ? steady : dense).push_back(&g);
        (g.IsSteady() ? constantCurves : denseCurves) += g.Count();
    }
    // One frame per sample step plus one for the end. At 60 samples a second a 1 s clip gets
    // ceil(59.9999) + 1 = 61 frames. The small subtraction keeps a product such as 60.00001, a
    // rounding error, from adding a frame. If the varying keys all lie at 0 s there is still one
    // frame.
    const int32_t frames = dense.empty() ? 0 : static_cast<int32_t>(std::ceil(stop * d.sampleRate - 1e-4f)) + 1;
    const uint32_t samples = static_cast<uint32_t>(frames) * denseCurves;
    const uint32_t curves = denseCurves + constantCurves;

    // Every record of the constant with room for its alignment.
    const uint64_t size = sizeof(kinetra::ClipMuscleConstant) + 16 + sizeof(kinetra::Clip) + 8 + sizeof(kinetra::ValueArrayConstant) + 8 +
        uint64_t(samples) * 4 + 4 + uint64_t(constantCurves) * 4 + 4 + uint64_t(curves) * sizeof(kinetra::ValueDelta) + 4;
    clip.m_MuscleClip = nullptr;
    clip.GetClipAllocator().Release();
    if (!clip.CreateDefaultMuscleClip(size))
        return false;
    clip.SetName(d.name.c_str());
    clip.m_SampleRate = d.sampleRate;
    clip.m_Compressed = false;
    clip.m_MuscleClipSize = static_cast<uint32_t>(size);
    // The records and arrays below come out of this allocator, so a new one needs its bytes and
    // alignment added to the size computed above.
    kinetra::memory::Allocator& a = clip.GetClipAllocator();
    kinetra::ClipMuscleConstant& c = *clip.m_MuscleClip;
    c.m_StartTime = 0.0f;
    c.m_StopTime = stop;
    c.m_LoopTime = d.loop;
    kinetra::Clip* data = a.Construct<kinetra::Clip>();
    kinetra::ValueArrayConstant* binding = a.Construct<kinetra::ValueArrayConstant>();
    if (!data || !binding)
        return false;
    c.m_Clip.Set(data);
    data->m_Binding.Set(binding);
    data->m_DenseClip.m_FrameCount = frames;
    data->m_DenseClip.m_CurveCount = denseCurves;
    data->m_DenseClip.m_SampleRate = d.sampleRate;
    data->m_DenseClip.m_BeginTime = 0.0f;
    if (samples > 0)
    {
        float* values = a.ConstructArray<float>(samples);
        if (!values)
            return false;
        // Samples are stored frame by frame: curve k of frame f lies at f * denseCurves + k. One
        // varying position track over 61 frames fills 183 floats.
        for (int32_t f = 0; f < frames; ++f)
        {
            // The last frame can fall past the end and is pulled back to it. At 10 samples a
            // second and a stop of 0.51 s, frame 6 would lie at 0.6 s and is sampled at 0.51 s.
            const float time = std::min(static_cast<float>(f) / d.sampleRate, stop);
            float* at = values + static_cast<size_t>(f) * denseCurves;
            for (const CurveGroup* g : dense)
            {
                g->Sample(time, at);
                at += g->Count();
            }
        }
        data->m_DenseClip.m_SampleArray.Set(values);
        data->m_DenseClip.m_SampleArraySize = samples;
    }
    if (constantCurves > 0)
    {
        float* values = a.ConstructArray<float>(constantCurves);
        if (!values)
            return false;
        float* at = values;
        // A steady group has the same value at each key, so one sample at its first key is enough.
        for (const CurveGroup* g : steady)
        {
            g->Sample(g->Start(), at);
            at += g->Count();
        }
        data->m_ConstantClip.data.Set(values);
        data->m_ConstantClip.dataSize = constantCurves;
    }
    if (curves > 0)
    {
        kinetra::ValueDelta* deltas = a.ConstructArray<kinetra::ValueDelta>(curves);
        if (!deltas)
            return false;
        uint32_t k = 0;
        // Each curve gets its value at the group's own first and last key, not at the clip's. An x
        // going from 0 to 4 stores {0, 4}; a steady curve stores the same number twice. The
        // counter k runs on from the varying groups into the steady ones, matching the curve
        // order.
        for (const std::vector<const CurveGroup*>* group : {&dense, &steady})
            for (const CurveGroup* g : *group)
            {
                float starts[3], stops[3];
                g->Sample(g->Start(), starts);
                g->Sample(g->Stop(), stops);
                for (uint32_t j = 0; j < g->Count(); ++j, ++k)
                    deltas[k] = kinetra::ValueDelta{starts[j], stops[j]};
            }
        c.m_ValueArrayDelta.Set(deltas);
        c.m_ValueArrayDeltaCount = curves;
    }

    // Stored curves and bindings, in curve order.
    clip.m_PositionCurves.clear();
    // The lists are emptied before filling, so compiling into a clip that already holds curves
    // replaces them instead of appending.
    clip.m_ScaleCurves.clear();
    clip.m_FloatCurves.clear();
    clip.m_ClipBindingConstant.genericBindings.clear();
    for (const std::vector<const CurveGroup*>* group : {&dense, &steady})
        for (const CurveGroup* g : *group)
        {
            if (g->track)
            {
                Vector3Curve curve;
                FillStoredCurve(*g->track, curve);
                (g->track->channel == kBindTransformPosition ? clip.m_PositionCurves : clip.m_ScaleCurves).push_back(curve);
            }
            else
            {
                FloatCurve curve;
                FillStoredFloatCurve(*g->property, curve);
                clip.m_FloatCurves.push_back(curve);
            }
            // One binding per group, not per float. A varying position track and a steady property
            // make two bindings but four curves, so finding a binding's first curve means adding
            // up the widths before it.
            clip.m_ClipBindingConstant.genericBindings.push_back(g->binding);
        }
    clip.m_Events.clear();
    for (const AnimationEventDescription& e : d.events)
    {
        AnimationEvent event;
        event.time = e.time;
        event.functionName = e.function.c_str();
        clip.m_Events.push_back(event);
    }
    // The sort is stable, so events at the same time keep the order they were authored in.
    std::stable_sort(clip.m_Events.begin(), clip.m_Events.end(), [](const AnimationEvent& x, const AnimationEvent& y) { return x.time < y.time; });
    return true;
}

AnimationClip* AddAnimationClip(ObjectFileWriter& file, int64_t identifier, const AnimationClipDescription& description)
{
    // Runs before CreateObject, so a refused track or sample rate leaves no object at the
    // identifier.
    if (RefusalOf(description))
    {
        ErrorStringFormat("Animation clip '%s' has %s.", description.name.c_str(), RefusalOf(description));
        return nullptr;
    }
    AnimationClip* clip = file.CreateObject<AnimationClip>(identifier);
    if (clip && !CompileAnimationClip(description, *clip))
        return nullptr;
    return clip;
}

bool CompileAnimatorController(const orvix::animation::ControllerDesc& d, const std::vector<AnimationClip*>& clips, AnimatorController& controller)
{
    // AddAnimationClip returns null for a clip it refuses, so its results can be passed straight
    // in and a failed one is caught here.
    for (AnimationClip* clip : clips)
        if (clip == nullptr)
        {
            ErrorStringFormat("Animator controller '%s' lists a clip that was not built.", controller.GetName());
            return false;
        }
    if (const char* wrong = RefusalOf(d, clips.size()))
    {
        ErrorStringFormat("Animator controller '%s' has %s.", controller.GetName(), wrong);
        return false;
    }
    kinetra::memory::ChainedAllocator scratch(4096, kMemAnimation);
    std::map<uint32_t, std::string> names;
    const kinetra::ControllerConstant* constant = orvix::animation::BuildControllerConstant(d, scratch, names);
    if (constant == nullptr || !controller.SetControllerConstant(*constant, names))
    {
        ErrorStringFormat("Animator controller '%s' could not be built.", controller.GetName());
        return false;
    }
    // The list is replaced in the order of clips, because the states refer to it by index: a state
    // with clip 1 plays clips[1].
    controller.AnimationClips().clear();
    for (AnimationClip* clip : clips)
        controller.AnimationClips().push_back(PPtr<AnimationClip>(clip));
    return true;
}

AnimatorController* AddAnimatorController(ObjectFileWriter& file, int64_t identifier, const char* name, const orvix::animation::ControllerDesc& d,
    const std::vector<AnimationClip*>& clips)
{
    // Checked here as well as in CompileAnimatorController, so that a bad description is turned
    // down before an object is created.
    if (const char* wrong = RefusalOf(d, clips.size()))
    {
        ErrorStringFormat("Animator controller '%s' has %s.", name, wrong);
        return nullptr;
    }
    AnimatorController* controller = file.CreateObject<AnimatorController>(identifier);
    if (controller == nullptr)
        return nullptr;
    // Named before compiling, because the error messages of CompileAnimatorController read the
    // name from the controller.
    controller->SetName(name);
    return CompileAnimatorController(d, clips, *controller) ? controller : nullptr;
}

Animator* AddAnimator(ObjectFileWriter& file, int64_t identifier, GameObject& go, AnimatorController& controller)
{
    Animator* animator = file.CreateObject<Animator>(identifier);
    if (animator == nullptr)
        return nullptr;
    // Comes ahead of SetController so that nothing it resets can undo the controller given next.
    animator->Reset();
    // Given before the component joins its game object, so the build binds nothing.
    animator->SetController(&controller);
    go.AddComponentNoAwake(animator);
    return animator;
}
