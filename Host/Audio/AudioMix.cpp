// The unit graph and the mix: channels render their block first (so every playing channel advances once,
// heard or not), then the sound card pulls the graph from the master group down.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Host/Audio/AudioDecode.h"
#include "Host/Audio/AudioMixer.h"

namespace FMOD
{
namespace
{
// Turns playing channels into blocks of interleaved stereo and carries the handle methods that
// change what is mixed. MixBlock picks the voices to be heard, renders the channels, pulls the
// unit graph, hands the result to capture, server and listener, and then moves the clock on. The
// handle methods cast to their implementation objects and mostly change fields or links under the
// system lock. Some call others with that lock already held, so its own thread must be able to
// take it again. The mix just marks a finished channel; DeliverEnds stops and frees it.
typedef std::lock_guard<SystemLock> Guard;

// A loop count of 0 turns looping off even when the mode asks for it. A count of -1 loops without
// end, because Render counts down only from values above 0.
bool Loops(const ChannelImpl& c) { return (c.mode & (FMOD_LOOP_NORMAL | FMOD_LOOP_BIDI)) && c.loopCount != 0; }

// A pause anywhere up the group tree holds the channel, while its own flag stays as it was.
// Resuming a group therefore leaves channels paused that were paused by themselves. The walk ends
// because addGroup refuses to close a ring of parents.
bool EffectivelyPaused(const ChannelImpl& c)
{
    if (c.paused)
        return true;
    for (const GroupImpl* g = c.group; g; g = g->parent)
        if (g->paused)
            return true;
    return false;
}

// Pitches multiply up the tree: a group at 2.0 inside one at 0.5 plays at 1.0. A 0 anywhere gives
// a step of 0 in Render, so the channel stays on its frame.
float GroupPitch(const ChannelImpl& c)
{
    float pitch = 1.0f;
    for (const GroupImpl* g = c.group; g; g = g->parent)
        pitch *= g->pitch;
    return pitch;
}

// Voice selection uses this product to judge loudness. Render must not apply it as well, because
// Pull scales the signal at each group head it passes and the volume would then count twice.
float GroupGain(const ChannelImpl& c)
{
    float gain = 1.0f;
    for (const GroupImpl* g = c.group; g; g = g->parent)
        gain *= g->mute ? 0.0f : g->volume;
    return gain;
}

// What the groups' audibility factors say of a channel: voice selection weighs it, the mix does not (the
// engine sets it beside a gain it applies itself).
float GroupAudibility(const ChannelImpl& c)
{
    float audibility = 1.0f;
    for (const GroupImpl* g = c.group; g; g = g->parent)
        audibility *= g->audibility;
    return audibility;
}

float Length(FMOD_VECTOR v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// The 3D part of a channel: its distance gain and its pan towards the listener's right.
void Spatialise(SystemImpl& sys, ChannelImpl& c, float& gain, float& pan)
{
    const bool is3D = (c.mode & FMOD_3D) != 0;
    if (!is3D)
        return;
    FMOD_VECTOR rel{c.pos.x - sys.listenerPos.x, c.pos.y - sys.listenerPos.y, c.pos.z - sys.listenerPos.z};
    const float distance = Length(rel);
    float rolloff;
    if (sys.rolloffCallback)
        rolloff = sys.rolloffCallback(&c, distance);
    else
    {
        // The distance is held between minDistance and maxDistance, so the gain is full inside the
        // first and stops falling past the second. With 1 and 100, a distance of 4 gives 1/4 =
        // 0.25 and a distance of 500 gives 0.01. The test for d above 0 covers a minimum of 0 with
        // the listener on the spot.
        float d = std::max(distance, c.minDistance);
        d = std::min(d, c.maxDistance);
        rolloff = d > 0.0f ? c.minDistance / d : 1.0f;
    }
    // A callback can return anything. A value that is not finite counts as no attenuation, and the
    // clamp below keeps the rest from boosting or inverting the sound.
    if (!Finite(rolloff))
        rolloff = 1.0f;
    rolloff = std::max(0.0f, std::min(1.0f, rolloff));
    // Right = up x forward in the listener's left-handed frame.
    const FMOD_VECTOR f = sys.listenerForward, u = sys.listenerUp;
    // With up (0,1,0) and forward (0,0,1) this gives (1,0,0), so positive x is heard on the right.
    FMOD_VECTOR right{u.y * f.z - u.z * f.y, u.z * f.x - u.x * f.z, u.x * f.y - u.y * f.x};
    const float rightLength = Length(right);
    float pan3D = 0.0f;
    // The dot product divided by both lengths is the cosine between the source direction and
    // right: 1 fully right, 0 ahead or behind, -1 left. A source at the listener's place, or
    // forward and up in one line, has no such angle, so the pan stays centred rather than dividing
    // by zero.
    if (distance > 1e-6f && rightLength > 1e-6f)
        pan3D = (rel.x * right.x + rel.y * right.y + rel.z * right.z) / (distance * rightLength);
    // Spread pulls the source towards the centre: 0 keeps the full pan, 180 halves it and 360
    // leaves none.
    pan3D *= 1.0f - c.spread / 360.0f;
    // panLevel blends between the 2D and 3D result. With a rolloff of 0.25 and a level of 0.5 the
    // gain is scaled by 1 - 0.75 * 0.5 = 0.625, and the pan is half the channel's own and half the
    // 3D one.
    gain *= 1.0f + (rolloff - 1.0f) * c.panLevel;
    pan = pan * (1.0f - c.panLevel) + pan3D * c.panLevel;
}

// Sample at a frame of the sound, following the loop or running into silence.
inline float SoundSample(const SoundImpl& s, const ChannelImpl& c, int64_t frame, int channel)
{
    if (frame >= static_cast<int64_t>(s.frames) || frame > static_cast<int64_t>(s.loopEnd))
    {
        // A loop whose end lies before its start would make the span 0 or negative, so it is
        // treated as silence before the modulo below can divide by it.
        if (!Loops(c) || s.loopEnd < s.loopStart)
            return 0.0f;
        // loopEnd is the last frame inside the loop, hence the + 1. For a loop from 100 to 199 the
        // span is 100, so frame 200 becomes 100 and frame 250 becomes 150.
        const int64_t span = int64_t(s.loopEnd) - s.loopStart + 1;
        frame = s.loopStart + (frame - s.loopStart) % span;
        // The loop end may lie past the samples there are; a frame wrapped into that gap is silent
        // instead of reading beyond pcm.
        if (frame >= static_cast<int64_t>(s.frames))
            return 0.0f;
    }
    return s.pcm[static_cast<size_t>(frame) * s.channels + channel];
}

// True for sources that deliver samples in order instead of holding them all. Their frames pass
// through c.window, a sliding buffer whose first entry is source frame windowBase.
bool Windowed(const ChannelImpl& c) { return c.generator || (c.sound && c.sound->feed); }

// Gives the interleaving of the window, and for a plain sound that of its pcm. A generator that
// names no channel count is run as stereo. Without a generator the channel must have a sound.
int WindowChannels(const ChannelImpl& c)
{
    if (c.generator)
        return c.generator->desc.channels > 0 ? c.generator->desc.channels : 2;
    return c.sound->channels;
}

// Makes sure a generator's or a feed's window holds source frames up to and including last.
void FillWindow(ChannelImpl& c, int64_t last)
{
    const int channels = WindowChannels(c);
    // The first source frame not held yet. With windowBase 1000 and 512 frames in the window this
    // is 1512, so asking for frame 1600 pulls 89 more.
    const int64_t have = c.windowBase + static_cast<int64_t>(c.window.size() / channels);
    if (last < have)
        return;
    const unsigned int frames = static_cast<unsigned int>(last - have + 1);
    const size_t base = c.window.size();
    // The new part is zeroed and in place before the source is asked. Whatever a generator or feed
    // does not fill is therefore silence, and the caller can index up to `last` even after the
    // feed has ended.
    c.window.resize(base + static_cast<size_t>(frames) * channels, 0.0f);
    if (c.generator)
    {
        DSPImpl* g = c.generator;
        // A unit playing as a channel's sound has nothing feeding it, so its read gets a silent
        // input of the same size and layout as its output.
        std::vector<float> input(static_cast<size_t>(frames) * channels, 0.0f);
        g->desc.read(&g->state, input.data(), c.window.data() + base, frames, channels, channels);
        return;
    }
    if (c.feedEnd >= 0)
        return; // past the end: silence
    SoundFeed& feed = *c.sound->feed;
    unsigned int got = 0;
    while (got < frames)
    {
        const unsigned int n = feed.Read(c.window.data() + base + static_cast<size_t>(got) * channels, frames - got);
        // After a rewind the next read continues right behind the last frame delivered, so the
        // loop joins without a gap. The test on n and Position() stops the loop for an empty
        // source: no frames from position 0 would otherwise mean seeking and reading for ever.
        got += n;
        // A looping feed starts again; one that gives nothing even from its start is over.
        if (got < frames && !(Loops(c) && (n > 0 || feed.Position() > 0) && feed.Seek(0)))
            break;
    }
    // feedEnd is the first source frame past the end, on the same scale as position, while -1
    // means the end has not been met. With 1512 frames held before and 40 delivered now, it
    // becomes 1552.
    if (got < frames)
        c.feedEnd = have + got;
}

// Lets go of frames behind the play position. The frame under the position stays, since the next
// block still interpolates from it: at position 1100.5 with windowBase 1000, 100 frames go and
// frame 1100 becomes the first.
void DropWindow(ChannelImpl& c)
{
    if (!Windowed(c))
        return;
    const int channels = WindowChannels(c);
    const int64_t keep = static_cast<int64_t>(std::floor(c.position));
    // A position beyond what is held drops just the held frames. windowBase then still names the
    // next frame the source will deliver, which FillWindow relies on.
    const int64_t drop = std::min<int64_t>(keep - c.windowBase, static_cast<int64_t>(c.window.size() / channels));
    if (drop > 0)
    {
        c.window.erase(c.window.begin(), c.window.begin() + static_cast<size_t>(drop) * channels);
        c.windowBase += drop;
    }
}

// Advances a channel without output (a virtual voice).
void Advance(ChannelImpl& c, double step, unsigned int frames)
{
    if (c.sound && c.sound->feed)
    {
        // A feed cannot skip ahead: what a virtual voice passes over is pulled and let go.
        FillWindow(c, static_cast<int64_t>(c.position + step * frames) + 1);
        c.position += step * frames;
        DropWindow(c);
        if (c.feedEnd >= 0 && c.position >= c.feedEnd)
            c.ended = true;
        return;
    }
    c.position += step * frames;
    if (c.sound)
    {
        const SoundImpl& s = *c.sound;
        if (c.position > s.loopEnd && Loops(c) && s.loopEnd >= s.loopStart)
        {
            const double span = double(s.loopEnd) - s.loopStart + 1;
            // The fraction survives the wrap. With a loop from 100 to 199, position 200.25 becomes
            // 100.25, while 199.5 stays as it is, between the last frame and the loop start.
            c.position = s.loopStart + std::fmod(c.position - s.loopStart, span);
        }
        else if (c.position >= s.frames)
            c.ended = true;
    }
}

// Renders one block of a channel into c.out from frame `from` to `to` of the block.
void Render(SystemImpl& sys, ChannelImpl& c, unsigned int from, unsigned int to)
{
    float* out = c.out.data();
    // Source frames per output frame: a 22050 Hz channel in a 44100 Hz system steps by 0.5, and
    // each source frame serves two output frames. The value is held at 0 or above, so the position
    // cannot run backwards.
    const double step = std::max(0.0f, c.frequency * GroupPitch(c)) / sys.rate;
    if (c.isVirtual)
    {
        Advance(c, step, to - from);
        return;
    }
    // Mute works as a gain of 0 instead of skipping the render, so a muted channel still advances
    // and reaches its end on time.
    float gain = c.mute ? 0.0f : c.volume;
    float pan = c.pan;
    Spatialise(sys, c, gain, pan);
    // Rounding in the 3D pan could step just past 1, and the square roots below would then get a
    // negative number.
    pan = std::max(-1.0f, std::min(1.0f, pan));
    const int channels = WindowChannels(c);
    float left, right;
    if (channels == 1)
    {
        // Mono is panned at constant power: both sides get 0.707 in the centre, and full right
        // gives 0 and 1. The squares of the two gains add up to the square of `gain`.
        left = gain * std::sqrt((1.0f - pan) * 0.5f);
        right = gain * std::sqrt((1.0f + pan) * 0.5f);
    }
    else
    {
        // Stereo is balanced rather than moved: the centre leaves both sides at full gain, and a
        // pan of 0.5 gives left 0.5 and right 1.
        left = gain * std::min(1.0f, 1.0f - pan);
        right = gain * std::min(1.0f, 1.0f + pan);
    }
    if (Windowed(c))
    {
        // The whole block is fetched up front, so the pointer taken below holds through the loop.
        // The + 2 covers the right-hand neighbour and rounding: from 10.5 at a step of 0.5, four
        // frames need source frame 13 at most, and 14 is asked for.
        FillWindow(c, static_cast<int64_t>(c.position + step * (to - from)) + 2);
        const float* w = c.window.data();
        for (unsigned int i = from; i < to; ++i)
        {
            const int64_t at = static_cast<int64_t>(c.position);
            // Past feedEnd the window holds zero padding, so the channel ends here instead of
            // playing silence on.
            if (c.feedEnd >= 0 && at >= c.feedEnd)
            {
                c.ended = true;
                break;
            }
            // The part of the position after the point is the weight of the next frame: 12.25
            // gives 0.75 of frame 12 and 0.25 of frame 13.
            const float t = static_cast<float>(c.position - at);
            const size_t k0 = static_cast<size_t>(at - c.windowBase) * channels;
            const size_t k1 = k0 + channels;
            const float l = w[k0] + (w[k1] - w[k0]) * t;
            const float r = channels > 1 ? w[k0 + 1] + (w[k1 + 1] - w[k0 + 1]) * t : l;
            out[2 * i] += l * (channels > 1 ? gain : left);
            out[2 * i + 1] += r * (channels > 1 ? gain : right);
            c.position += step;
        }
        DropWindow(c);
        return;
    }
    const SoundImpl& s = *c.sound;
    // The last frame of the sound or of the loop, whichever comes first. Positions before it have
    // both neighbours in memory. The sum is done in 64 bits, so the largest loopEnd does not wrap
    // to 0.
    const int64_t fastEnd = std::min<int64_t>(s.frames, int64_t(s.loopEnd) + 1) - 1;
    const float* pcm = s.pcm.data();
    unsigned int i = from;
    while (i < to)
    {
        // A run of frames whose two neighbours both lie inside the sound: the plain path.
        const double room = static_cast<double>(fastEnd) - c.position;
        unsigned int run = 0;
        // Counts the output frames whose position stays below fastEnd. With fastEnd 99, position
        // 96.5 and a step of 0.5, the room is 2.5 and the run is 5: 96.5, 97, 97.5, 98 and 98.5.
        // Position 99 falls to the slow path. With a step of 0 the position stays put, so the rest
        // of the block qualifies.
        if (room > 0.0)
            run = step > 0.0 ? static_cast<unsigned int>(std::min<double>(to - i, std::ceil(room / step))) : to - i;
        if (run > 0)
        {
            double p = c.position;
            if (channels == 1)
                for (unsigned int k = i; k < i + run; ++k)
                {
                    const int64_t at = static_cast<int64_t>(p);
                    const float t = static_cast<float>(p - at);
                    const float v = pcm[at] + (pcm[at + 1] - pcm[at]) * t;
                    out[2 * k] += v * left;
                    out[2 * k + 1] += v * right;
                    p += step;
                }
            else
                for (unsigned int k = i; k < i + run; ++k)
                {
                    const int64_t at = static_cast<int64_t>(p);
                    const float t = static_cast<float>(p - at);
                    // f points at one frame and f[channels] is the same channel one frame later. A
                    // sound with more than two channels is heard through its first two.
                    const float* f = pcm + static_cast<size_t>(at) * channels;
                    out[2 * k] += (f[0] + (f[channels] - f[0]) * t) * left;
                    out[2 * k + 1] += (f[1] + (f[channels + 1] - f[1]) * t) * right;
                    p += step;
                }
            c.position = p;
            i += run;
            continue;
        }
        // At the last frame: the neighbour comes from the loop start or is silence.
        const int64_t at = static_cast<int64_t>(c.position);
        const float t = static_cast<float>(c.position - at);
        // Also the way out for an empty sound that does not loop: position 0 is already at its
        // end.
        if (at >= static_cast<int64_t>(s.frames) && !Loops(c))
        {
            c.ended = true;
            return;
        }
        const float l0 = SoundSample(s, c, at, 0), l1 = SoundSample(s, c, at + 1, 0);
        const float l = l0 + (l1 - l0) * t;
        float r = l;
        if (channels > 1)
        {
            const float r0 = SoundSample(s, c, at, 1), r1 = SoundSample(s, c, at + 1, 1);
            r = r0 + (r1 - r0) * t;
        }
        out[2 * i] += l * left;
        out[2 * i + 1] += r * right;
        c.position += step;
        ++i;
        if (c.position > s.loopEnd && Loops(c) && s.loopEnd >= s.loopStart)
        {
            const double span = double(s.loopEnd) - s.loopStart + 1;
            c.position = s.loopStart + std::fmod(c.position - s.loopStart, span);
            if (c.loopCount > 0)
                --c.loopCount;
        }
        if (step == 0.0)
            break;
    }
    // Marks the end in the block that reached it, so the owner need not wait for one more block to
    // hear of it.
    if (c.position >= s.frames && !Loops(c))
        c.ended = true;
}

// Mixes a unit by first pulling whatever feeds it, always in interleaved stereo. The returned
// pointer leads into the unit's or channel's own buffer and holds until that is mixed again.
const float* Pull(SystemImpl& sys, DSPImpl* unit, unsigned int frames)
{
    const size_t samples = static_cast<size_t>(frames) * 2;
    if (unit->stamp == sys.blockStamp)
        return unit->buffer.data();
    // The stamp is set before the inputs are pulled. addInput does not look for rings, so if a
    // unit feeds itself through others, the inner pull finds the stamp and returns instead of
    // recursing without end.
    unit->stamp = sys.blockStamp;
    // MixBlock sizes `out` for active channels only. The checks on `active` and on the size keep
    // an old block, or one of another length, from being copied.
    const bool channelBlock = unit->kind == UnitKind::ChannelHead && unit->channel && unit->channel->active &&
                              unit->channel->out.size() == samples;
    // A channel's head with nothing else feeding it is the channel's own block.
    if (channelBlock && unit->inputs.empty() && unit->active)
        return unit->channel->out.data();
    unit->buffer.assign(samples, 0.0f);
    // An inactive unit is silent and does not pull its inputs, so its whole branch falls away for
    // this block. Bypass differs: it skips the unit's read but lets the input through.
    if (!unit->active)
        return unit->buffer.data();
    if (channelBlock)
        std::memcpy(unit->buffer.data(), unit->channel->out.data(), samples * sizeof(float));
    // Inputs are summed, so two connections from the same unit make it count twice.
    for (ConnectionImpl* connection : unit->inputs)
    {
        const float* in = Pull(sys, connection->input, frames);
        const float mix = connection->mix;
        float* dst = unit->buffer.data();
        for (size_t i = 0; i < samples; ++i)
            dst[i] += in[i] * mix;
    }
    if (unit->kind == UnitKind::GroupHead && unit->group)
    {
        const GroupImpl& g = *unit->group;
        // Group volume acts at the head, ahead of the units in the group's chain, which therefore
        // receive the signal already scaled. Nested groups multiply because the signal passes one
        // head after another.
        const float gain = g.mute ? 0.0f : g.volume;
        if (gain != 1.0f)
            for (float& v : unit->buffer)
                v *= gain;
    }
    else if (unit->kind == UnitKind::Custom && !unit->bypass && unit->desc.read)
    {
        // The output starts as a copy of the input: a read that writes nothing passes the sound on.
        unit->scratch = unit->buffer;
        unit->desc.read(&unit->state, unit->scratch.data(), unit->buffer.data(), frames, 2, 2);
    }
    return unit->buffer.data();
}

// A channel that may sound in the coming block, with the loudness it is ranked by.
struct Candidate
{
    ChannelImpl* channel;
    float audibility;
};

// Decides before rendering which channels are heard. The first softwareChannels in the ranking
// become real and the rest virtual: with 32 allowed and 40 playing, the last 8 advance silently.
void SelectVoices(SystemImpl& sys, uint64_t clockStart, unsigned int frames)
{
    std::vector<Candidate> playing;
    for (ChannelImpl* c : sys.channels)
    {
        if (!c->active || c->ended || EffectivelyPaused(*c))
            continue;
        // A channel that starts after this block takes no voice yet, so it cannot push out one
        // that sounds now.
        if (c->Delay(FMOD_DELAYTYPE_DSPCLOCK_START) >= clockStart + frames)
            continue;
        // Selection needs the loudness as heard, so group gain goes in here, although Render
        // leaves it to the graph.
        float gain = c->mute ? 0.0f : c->volume * GroupGain(*c);
        float pan = 0.0f;
        Spatialise(sys, *c, gain, pan);
        playing.push_back({c, gain * GroupAudibility(*c)});
    }
    // A lower priority number wins, and loudness decides between equals. The sort is stable, so
    // full ties keep the order of the channel list and voices do not swap from block to block.
    std::stable_sort(playing.begin(), playing.end(), [](const Candidate& a, const Candidate& b) {
        if (a.channel->priority != b.channel->priority)
            return a.channel->priority < b.channel->priority;
        return a.audibility > b.audibility;
    });
    for (size_t i = 0; i < playing.size(); ++i)
        playing[i].channel->isVirtual = static_cast<int>(i) >= sys.softwareChannels;
}
} // namespace

// The connection is listed at both ends, and Disconnect is what frees it. Nothing checks for an
// existing link between the two units, so a second call makes a second one.
ConnectionImpl* Connect(DSPImpl* input, DSPImpl* output)
{
    ConnectionImpl* connection = new ConnectionImpl();
    connection->input = input;
    connection->output = output;
    input->outputs.push_back(connection);
    output->inputs.push_back(connection);
    return connection;
}

// Both lists must lose the connection before it is deleted, or the next Pull would follow a dead
// pointer. A DSPConnection handle given to a caller is invalid from here on.
void Disconnect(ConnectionImpl* connection)
{
    auto& outs = connection->input->outputs;
    outs.erase(std::remove(outs.begin(), outs.end(), connection), outs.end());
    auto& ins = connection->output->inputs;
    ins.erase(std::remove(ins.begin(), ins.end(), connection), ins.end());
    delete connection;
}

// Disconnect erases from the list this loop looks at, so it takes the last entry until none is
// left instead of iterating.
void DisconnectOutputs(DSPImpl* unit)
{
    while (!unit->outputs.empty())
        Disconnect(unit->outputs.back());
}

void DisconnectInputs(DSPImpl* unit)
{
    while (!unit->inputs.empty())
        Disconnect(unit->inputs.back());
}

namespace
{
// The unit nearest the output of a group's or channel's chain.
DSPImpl* Top(DSPImpl* head, const std::vector<DSPImpl*>& chain) { return chain.empty() ? head : chain.back(); }

// Puts a unit between `below` and everything `below` fed.
void InsertAbove(DSPImpl* below, DSPImpl* unit)
{
    for (ConnectionImpl* connection : below->outputs)
    {
        connection->input = unit;
        unit->outputs.push_back(connection);
    }
    // The moved connections belong to `unit` now. Clearing has to come before Connect, which adds
    // the new link to this same list.
    below->outputs.clear();
    Connect(below, unit);
}

// Takes a unit out of whatever chain holds it, joining its inputs to its outputs.
void Splice(DSPImpl* unit)
{
    // The neighbours are noted first, because disconnecting deletes the connections that name
    // them.
    std::vector<DSPImpl*> ins, outs;
    for (ConnectionImpl* c : unit->inputs)
        ins.push_back(c->input);
    for (ConnectionImpl* c : unit->outputs)
        outs.push_back(c->output);
    DisconnectInputs(unit);
    DisconnectOutputs(unit);
    for (DSPImpl* in : ins)
        for (DSPImpl* out : outs)
            Connect(in, out);
    if (unit->kind == UnitKind::Custom || unit->kind == UnitKind::Mixer)
    {
        if (unit->group)
        {
            auto& chain = unit->group->chain;
            chain.erase(std::remove(chain.begin(), chain.end(), unit), chain.end());
            unit->group = nullptr;
        }
        // A unit that is the channel's sound is not in its chain and keeps its channel pointer,
        // which DSP::release and FreeChannel work with.
        if (unit->channel && unit->channel->generator != unit)
        {
            auto& chain = unit->channel->chain;
            chain.erase(std::remove(chain.begin(), chain.end(), unit), chain.end());
            unit->channel = nullptr;
        }
    }
}
} // namespace

// The steps depend on each other: voices are chosen before rendering, which reads isVirtual, and
// channel blocks are complete before the graph is pulled, since Pull copies them.
void SystemImpl::MixBlock(unsigned int frames)
{
    if (frames == 0)
        return;
    // A new stamp makes the units' buffers count as old, so Pull mixes them afresh.
    ++blockStamp;
    const uint64_t clockStart = dspClock;
    SelectVoices(*this, clockStart, frames);
    for (ChannelImpl* c : channels)
    {
        if (!c->active)
            continue;
        // Cleared before the checks below, so a paused or waiting channel offers silence of the
        // right length instead of repeating its last block.
        c->out.assign(static_cast<size_t>(frames) * 2, 0.0f);
        if (c->ended || EffectivelyPaused(*c))
            continue;
        unsigned int from = 0, to = frames;
        const uint64_t start = c->Delay(FMOD_DELAYTYPE_DSPCLOCK_START);
        if (start >= clockStart + frames)
            continue;
        // Starts are exact to the frame: with the clock at 10000, blocks of 512 and a start at
        // 10200, the first 200 frames stay silent.
        if (start > clockStart)
            from = static_cast<unsigned int>(start - clockStart);
        const uint64_t end = c->Delay(FMOD_DELAYTYPE_DSPCLOCK_END);
        bool endsHere = false;
        // An end of 0 means none is set. One that falls exactly on the next block's start is left
        // to that block, which renders nothing and ends the channel. One already passed gives a
        // `to` of 0.
        if (end && end < clockStart + frames)
        {
            to = end > clockStart ? static_cast<unsigned int>(end - clockStart) : 0;
            endsHere = true;
        }
        const uint64_t pause = c->Delay(FMOD_DELAYTYPE_DSPCLOCK_PAUSE);
        bool pausesHere = false;
        // An end in the same block takes precedence over a pause.
        if (pause && pause < clockStart + frames && !endsHere)
        {
            to = pause > clockStart ? static_cast<unsigned int>(pause - clockStart) : 0;
            pausesHere = true;
        }
        // An end or pause at or before the start leaves nothing to render, and the flags below are
        // still applied.
        if (from < to)
            Render(*this, *c, from, to);
        if (endsHere)
            c->ended = true;
        if (pausesHere)
        {
            c->paused = true;
            // The pause point is used up. If it stayed, it would lie in the past and pause the
            // channel again in the block after each resume.
            c->delayHi[FMOD_DELAYTYPE_DSPCLOCK_PAUSE] = c->delayLo[FMOD_DELAYTYPE_DSPCLOCK_PAUSE] = 0;
        }
    }
    const float* mix = Pull(*this, soundCard, frames);
    WriteCapture(mix, frames);
    // Capture and the listener get the block whether or not the system is playing; the server gets
    // it only while it is.
    if (playing)
        server->Write(mix, frames);
    if (mixListener)
        mixListener(mix, frames, 2, mixListenerContext);
    // Moved last, so the delays above were measured against the start of this block.
    dspClock += frames;
}

// Cuts a request into blocks of at most bufferLength: 2000 frames at 1024 become 1024 and 976.
// bufferLength must be above 0, or the loop would not end.
void SystemImpl::Mix(uint64_t frames)
{
    while (frames > 0)
    {
        const unsigned int block = static_cast<unsigned int>(std::min<uint64_t>(frames, bufferLength));
        MixBlock(block);
        frames -= block;
    }
}

// Takes the channel out of its group and the graph but does not delete it. A handle still held
// elsewhere finds `active` false and gets FMOD_ERR_INVALID_HANDLE. Calling this on an inactive
// channel does nothing.
void SystemImpl::FreeChannel(ChannelImpl* c)
{
    if (!c->active)
        return;
    c->active = false;
    c->ended = false;
    if (c->group)
    {
        auto& list = c->group->channels;
        list.erase(std::remove(list.begin(), list.end(), c), list.end());
    }
    c->group = nullptr;
    // Units the caller added stay theirs; they only leave the graph.
    for (DSPImpl* unit : c->chain)
    {
        DisconnectInputs(unit);
        DisconnectOutputs(unit);
        unit->channel = nullptr;
    }
    c->chain.clear();
    DisconnectOutputs(c->head);
    DisconnectInputs(c->head);
    // The generator and the sound outlive the channel; only the links between them are cut.
    if (c->generator)
        c->generator->channel = nullptr;
    c->generator = nullptr;
    c->sound = nullptr;
    c->window.clear();
    c->windowBase = 0;
    // Together with the empty window and a base of 0, this leaves no trace of the last feed for
    // the next use of the channel.
    c->feedEnd = -1;
}

// Ends a channel now, telling its owner first.
void SystemImpl::StopChannel(ChannelImpl* c)
{
    if (!c->active)
        return;
    FMOD_CHANNEL_CALLBACK callback = c->callback;
    // Cleared before the call, so a callback that stops the channel itself does not get a second
    // END. The inner stop frees the channel, and FreeChannel below then finds it inactive. During
    // the callback the channel is still active, so its owner can query it.
    c->callback = nullptr;
    c->ended = true;
    if (callback)
        callback(c, FMOD_CHANNEL_CALLBACKTYPE_END, nullptr, nullptr);
    FreeChannel(c);
}

// Stops the channels that reached their end in a mix. Callbacks thus run from here and not in the
// middle of rendering a block.
void SystemImpl::DeliverEnds()
{
    for (ChannelImpl* c : channels)
        if (c->active && c->ended)
            StopChannel(c);
}

void SystemImpl::StopAll()
{
    for (ChannelImpl* c : channels)
        StopChannel(c);
}

// ---- Channel ----

namespace
{
// Locks the channel's system for as long as the object lives. `c` has to be declared before
// `guard`, because members are built in that order and the lock is reached through `c`. Valid() is
// asked with the lock held, so the answer holds for the rest of the call.
struct ChannelCall
{
    ChannelImpl* c;
    Guard guard;
    explicit ChannelCall(Channel* channel) : c(static_cast<ChannelImpl*>(channel)), guard(c->sys->lock) {}
    bool Valid() const { return c->active; }
};
} // namespace

// Leaves the calling method when the channel has stopped; otherwise `c` and the lock last to its
// end. Checks placed before it run without the lock and win over the handle error: a NaN volume on
// a stopped channel answers FMOD_ERR_INVALID_FLOAT.
#define ORVIX_CHANNEL_CALL                                                                                             \
    ChannelCall call(this);                                                                                            \
    if (!call.Valid())                                                                                                 \
        return FMOD_ERR_INVALID_HANDLE;                                                                                \
    ChannelImpl& c = *call.c

FMOD_RESULT Channel::getSystemObject(System** system)
{
    if (!system)
        return FMOD_ERR_INVALID_PARAM;
    *system = static_cast<ChannelImpl*>(this)->sys;
    return FMOD_OK;
}

// The owner's END callback runs inside this call, with the lock held, before it returns.
FMOD_RESULT Channel::stop()
{
    ChannelCall call(this);
    if (!call.Valid())
        return FMOD_ERR_INVALID_HANDLE;
    call.c->sys->StopChannel(call.c);
    return FMOD_OK;
}

// Sets the channel's own flag only. A paused group above still holds the channel after it is
// resumed here, and getPaused does not report that.
FMOD_RESULT Channel::setPaused(bool paused)
{
    ORVIX_CHANNEL_CALL;
    c.paused = paused;
    return FMOD_OK;
}

FMOD_RESULT Channel::getPaused(bool* paused)
{
    ORVIX_CHANNEL_CALL;
    if (!paused)
        return FMOD_ERR_INVALID_PARAM;
    *paused = c.paused;
    return FMOD_OK;
}

FMOD_RESULT Channel::setVolume(float volume)
{
    if (!Finite(volume))
        return FMOD_ERR_INVALID_FLOAT;
    ORVIX_CHANNEL_CALL;
    // A channel cannot amplify, so 1.5 becomes 1. Group volume has no such upper limit.
    c.volume = std::max(0.0f, std::min(1.0f, volume));
    return FMOD_OK;
}

FMOD_RESULT Channel::getVolume(float* volume)
{
    ORVIX_CHANNEL_CALL;
    if (!volume)
        return FMOD_ERR_INVALID_PARAM;
    *volume = c.volume;
    return FMOD_OK;
}

FMOD_RESULT Channel::setFrequency(float frequency)
{
    if (!Finite(frequency))
        return FMOD_ERR_INVALID_FLOAT;
    ORVIX_CHANNEL_CALL;
    // A frequency of 0 is allowed and freezes the position without ending the channel.
    c.frequency = std::max(0.0f, frequency);
    return FMOD_OK;
}

FMOD_RESULT Channel::getFrequency(float* frequency)
{
    ORVIX_CHANNEL_CALL;
    if (!frequency)
        return FMOD_ERR_INVALID_PARAM;
    *frequency = c.frequency;
    return FMOD_OK;
}

FMOD_RESULT Channel::setPan(float pan)
{
    if (!Finite(pan))
        return FMOD_ERR_INVALID_FLOAT;
    ORVIX_CHANNEL_CALL;
    c.pan = std::max(-1.0f, std::min(1.0f, pan));
    return FMOD_OK;
}

FMOD_RESULT Channel::getPan(float* pan)
{
    ORVIX_CHANNEL_CALL;
    if (!pan)
        return FMOD_ERR_INVALID_PARAM;
    *pan = c.pan;
    return FMOD_OK;
}

FMOD_RESULT Channel::setDelay(FMOD_DELAYTYPE delaytype, unsigned int delayhi, unsigned int delaylo)
{
    // The type is used as an index into delayHi and delayLo, so the range check also guards those
    // arrays.
    if (delaytype < FMOD_DELAYTYPE_END_MS || delaytype > FMOD_DELAYTYPE_DSPCLOCK_PAUSE)
        return FMOD_ERR_INVALID_PARAM;
    ORVIX_CHANNEL_CALL;
    // A clock value is handed over as two halves, and MixBlock reads it back joined through
    // Delay(). Clearing both halves removes an end or a pause.
    c.delayHi[delaytype] = delayhi;
    c.delayLo[delaytype] = delaylo;
    return FMOD_OK;
}

FMOD_RESULT Channel::getDelay(FMOD_DELAYTYPE delaytype, unsigned int* delayhi, unsigned int* delaylo)
{
    if (delaytype < FMOD_DELAYTYPE_END_MS || delaytype > FMOD_DELAYTYPE_DSPCLOCK_PAUSE)
        return FMOD_ERR_INVALID_PARAM;
    ORVIX_CHANNEL_CALL;
    if (delayhi)
        *delayhi = c.delayHi[delaytype];
    if (delaylo)
        *delaylo = c.delayLo[delaytype];
    return FMOD_OK;
}

FMOD_RESULT Channel::setMute(bool mute)
{
    ORVIX_CHANNEL_CALL;
    c.mute = mute;
    return FMOD_OK;
}

FMOD_RESULT Channel::getMute(bool* mute)
{
    ORVIX_CHANNEL_CALL;
    if (!mute)
        return FMOD_ERR_INVALID_PARAM;
    *mute = c.mute;
    return FMOD_OK;
}

FMOD_RESULT Channel::setPriority(int priority)
{
    // Lower numbers are kept first when voices run short: 0 outranks the rest and 256 yields
    // first.
    if (priority < 0 || priority > 256)
        return FMOD_ERR_INVALID_PARAM;
    ORVIX_CHANNEL_CALL;
    c.priority = priority;
    return FMOD_OK;
}

FMOD_RESULT Channel::getPriority(int* priority)
{
    ORVIX_CHANNEL_CALL;
    if (!priority)
        return FMOD_ERR_INVALID_PARAM;
    *priority = c.priority;
    return FMOD_OK;
}

FMOD_RESULT Channel::setPosition(unsigned int position, FMOD_TIMEUNIT postype)
{
    ORVIX_CHANNEL_CALL;
    // A channel playing a unit has no position of its own to move.
    if (!c.sound)
        return FMOD_OK;
    // Times are turned into frames by the sound's own rate, not the channel's current frequency:
    // 1500 ms at 44100 Hz is frame 66150. In bytes, 4000 of 16-bit stereo at 4 bytes a frame is
    // frame 1000. A sound with 0 bits has no byte position.
    double frames;
    if (postype == FMOD_TIMEUNIT_PCM)
        frames = position;
    else if (postype == FMOD_TIMEUNIT_MS)
        frames = position * double(c.sound->frequency) / 1000.0;
    else if (postype == FMOD_TIMEUNIT_PCMBYTES && c.sound->bits)
        frames = position / double(c.sound->channels * c.sound->bits / 8);
    else
        return FMOD_ERR_INVALID_PARAM;
    // The frame just past the end is refused too, while Sound::seekData accepts it.
    if (frames >= c.sound->frames && c.sound->frames > 0)
        return FMOD_ERR_INVALID_POSITION;
    if (c.sound->feed)
    {
        // The feed goes there itself; what the window held is from before.
        const unsigned int frame = static_cast<unsigned int>(frames);
        // The seek comes first, so a feed that cannot go there leaves the window and position as
        // they were.
        if (!c.sound->feed->Seek(frame))
            return FMOD_ERR_INVALID_POSITION;
        c.window.clear();
        // FillWindow counts on from windowBase, so it must name the frame the feed delivers next.
        // For the same reason the position drops its fraction: 100.7 becomes 100 for both.
        c.windowBase = frame;
        c.feedEnd = -1;
        frames = frame;
    }
    c.position = frames;
    return FMOD_OK;
}

FMOD_RESULT Channel::getPosition(unsigned int* position, FMOD_TIMEUNIT postype)
{
    ORVIX_CHANNEL_CALL;
    if (!position)
        return FMOD_ERR_INVALID_PARAM;
    // A channel playing a unit has no sound to take a rate from, so its time is counted at the
    // system rate.
    const float rate = c.sound ? c.sound->frequency : static_cast<float>(c.sys->rate);
    if (postype == FMOD_TIMEUNIT_PCM)
        *position = static_cast<unsigned int>(c.position);
    else if (postype == FMOD_TIMEUNIT_MS)
        *position = static_cast<unsigned int>(c.position * 1000.0 / rate);
    else if (postype == FMOD_TIMEUNIT_PCMBYTES && c.sound)
        *position = static_cast<unsigned int>(c.position) * c.sound->channels * (c.sound->bits / 8);
    else
        return FMOD_ERR_INVALID_PARAM;
    return FMOD_OK;
}

FMOD_RESULT Channel::setReverbProperties(const FMOD_REVERB_CHANNELPROPERTIES* prop)
{
    if (!prop)
        return FMOD_ERR_INVALID_PARAM;
    ORVIX_CHANNEL_CALL;
    c.reverb = *prop;
    return FMOD_OK;
}

FMOD_RESULT Channel::getReverbProperties(FMOD_REVERB_CHANNELPROPERTIES* prop)
{
    if (!prop)
        return FMOD_ERR_INVALID_PARAM;
    ORVIX_CHANNEL_CALL;
    *prop = c.reverb;
    return FMOD_OK;
}

// Null means the master group. The channel's own units move along, because the link that changes
// is the one above its whole chain.
FMOD_RESULT Channel::setChannelGroup(ChannelGroup* channelgroup)
{
    ORVIX_CHANNEL_CALL;
    GroupImpl* group = channelgroup ? static_cast<GroupImpl*>(channelgroup) : c.sys->master;
    if (c.group)
    {
        auto& list = c.group->channels;
        list.erase(std::remove(list.begin(), list.end(), &c), list.end());
    }
    DSPImpl* top = Top(c.head, c.chain);
    // Cuts all outputs of the chain's top, including connections a caller added by hand, before
    // the link to the new group is made.
    DisconnectOutputs(top);
    Connect(top, group->head);
    c.group = group;
    group->channels.push_back(&c);
    return FMOD_OK;
}

FMOD_RESULT Channel::getChannelGroup(ChannelGroup** channelgroup)
{
    ORVIX_CHANNEL_CALL;
    if (!channelgroup)
        return FMOD_ERR_INVALID_PARAM;
    *channelgroup = c.group;
    return FMOD_OK;
}

FMOD_RESULT Channel::setCallback(FMOD_CHANNEL_CALLBACK callback)
{
    ORVIX_CHANNEL_CALL;
    c.callback = callback;
    return FMOD_OK;
}

FMOD_RESULT Channel::set3DAttributes(const FMOD_VECTOR* pos, const FMOD_VECTOR* vel)
{
    // Both vectors are checked before either is stored, so a bad velocity does not leave a new
    // position behind. A null one keeps its old value.
    for (const FMOD_VECTOR* v : {pos, vel})
        if (v && (!Finite(v->x) || !Finite(v->y) || !Finite(v->z)))
            return FMOD_ERR_INVALID_FLOAT;
    ORVIX_CHANNEL_CALL;
    if (pos)
        c.pos = *pos;
    if (vel)
        c.vel = *vel;
    return FMOD_OK;
}

FMOD_RESULT Channel::get3DAttributes(FMOD_VECTOR* pos, FMOD_VECTOR* vel)
{
    ORVIX_CHANNEL_CALL;
    if (pos)
        *pos = c.pos;
    if (vel)
        *vel = c.vel;
    return FMOD_OK;
}

FMOD_RESULT Channel::set3DMinMaxDistance(float mindistance, float maxdistance)
{
    if (!Finite(mindistance) || !Finite(maxdistance))
        return FMOD_ERR_INVALID_FLOAT;
    // Spatialise clamps the distance between the two, which needs the minimum not to exceed the
    // maximum.
    if (mindistance < 0.0f || maxdistance < mindistance)
        return FMOD_ERR_INVALID_PARAM;
    ORVIX_CHANNEL_CALL;
    c.minDistance = mindistance;
    c.maxDistance = maxdistance;
    return FMOD_OK;
}

FMOD_RESULT Channel::get3DMinMaxDistance(float* mindistance, float* maxdistance)
{
    ORVIX_CHANNEL_CALL;
    if (mindistance)
        *mindistance = c.minDistance;
    if (maxdistance)
        *maxdistance = c.maxDistance;
    return FMOD_OK;
}

FMOD_RESULT Channel::set3DConeOrientation(FMOD_VECTOR* orientation)
{
    if (!orientation)
        return FMOD_ERR_INVALID_PARAM;
    if (!Finite(orientation->x) || !Finite(orientation->y) || !Finite(orientation->z))
        return FMOD_ERR_INVALID_FLOAT;
    ORVIX_CHANNEL_CALL;
    c.cone = *orientation;
    return FMOD_OK;
}

FMOD_RESULT Channel::get3DConeOrientation(FMOD_VECTOR* orientation)
{
    if (!orientation)
        return FMOD_ERR_INVALID_PARAM;
    ORVIX_CHANNEL_CALL;
    *orientation = c.cone;
    return FMOD_OK;
}

FMOD_RESULT Channel::set3DPanLevel(float level)
{
    if (!Finite(level))
        return FMOD_ERR_INVALID_FLOAT;
    // 0 ignores the 3D position for both gain and pan, and 1 follows it fully.
    if (level < 0.0f || level > 1.0f)
        return FMOD_ERR_INVALID_PARAM;
    ORVIX_CHANNEL_CALL;
    c.panLevel = level;
    return FMOD_OK;
}

FMOD_RESULT Channel::get3DPanLevel(float* level)
{
    ORVIX_CHANNEL_CALL;
    if (!level)
        return FMOD_ERR_INVALID_PARAM;
    *level = c.panLevel;
    return FMOD_OK;
}

FMOD_RESULT Channel::set3DSpread(float angle)
{
    if (!Finite(angle))
        return FMOD_ERR_INVALID_FLOAT;
    if (angle < 0.0f || angle > 360.0f)
        return FMOD_ERR_INVALID_PARAM;
    ORVIX_CHANNEL_CALL;
    c.spread = angle;
    return FMOD_OK;
}

FMOD_RESULT Channel::get3DSpread(float* angle)
{
    ORVIX_CHANNEL_CALL;
    if (!angle)
        return FMOD_ERR_INVALID_PARAM;
    *angle = c.spread;
    return FMOD_OK;
}

FMOD_RESULT Channel::addDSP(DSP* dsp, DSPConnection** connection)
{
    DSPImpl* unit = static_cast<DSPImpl*>(dsp);
    if (!unit || unit->kind != UnitKind::Custom)
        return FMOD_ERR_INVALID_PARAM;
    ORVIX_CHANNEL_CALL;
    // A unit can be in one chain at a time, so it leaves the old one first. This has to precede
    // Top(): if the unit is already this channel's top, it would otherwise be inserted above
    // itself.
    if (unit->group || unit->channel)
        Splice(unit);
    InsertAbove(Top(c.head, c.chain), unit);
    unit->channel = &c;
    c.chain.push_back(unit);
    // InsertAbove adds the link from below last, so the back of the inputs is the connection just
    // made.
    if (connection)
        *connection = unit->inputs.empty() ? nullptr : unit->inputs.back();
    return FMOD_OK;
}

FMOD_RESULT Channel::isPlaying(bool* isplaying)
{
    if (!isplaying)
        return FMOD_ERR_INVALID_PARAM;
    // The macro is not used here because a stopped channel must still get `false` written before
    // the error is returned. A paused channel counts as playing.
    ChannelCall call(this);
    if (!call.Valid())
    {
        *isplaying = false;
        return FMOD_ERR_INVALID_HANDLE;
    }
    *isplaying = !call.c->ended;
    return FMOD_OK;
}

FMOD_RESULT Channel::isVirtual(bool* isvirtual)
{
    ORVIX_CHANNEL_CALL;
    if (!isvirtual)
        return FMOD_ERR_INVALID_PARAM;
    *isvirtual = c.isVirtual;
    return FMOD_OK;
}

FMOD_RESULT Channel::getCurrentSound(Sound** sound)
{
    ORVIX_CHANNEL_CALL;
    if (!sound)
        return FMOD_ERR_INVALID_PARAM;
    *sound = c.sound;
    return FMOD_OK;
}

FMOD_RESULT Channel::setMode(FMOD_MODE mode)
{
    ORVIX_CHANNEL_CALL;
    // Loop bits and 2D/3D bits are separate sets, and a set is replaced only if the caller names
    // one of it. FMOD_LOOP_NORMAL alone leaves a 3D channel 3D, and bits outside both sets are
    // ignored.
    const FMOD_MODE loopBits = FMOD_LOOP_OFF | FMOD_LOOP_NORMAL | FMOD_LOOP_BIDI;
    if (mode & loopBits)
        c.mode = (c.mode & ~loopBits) | (mode & loopBits);
    if (mode & (FMOD_2D | FMOD_3D))
        c.mode = (c.mode & ~(FMOD_2D | FMOD_3D)) | (mode & (FMOD_2D | FMOD_3D));
    return FMOD_OK;
}

FMOD_RESULT Channel::getMode(FMOD_MODE* mode)
{
    ORVIX_CHANNEL_CALL;
    if (!mode)
        return FMOD_ERR_INVALID_PARAM;
    *mode = c.mode;
    return FMOD_OK;
}

FMOD_RESULT Channel::setLoopCount(int loopcount)
{
    if (loopcount < -1)
        return FMOD_ERR_INVALID_PARAM;
    ORVIX_CHANNEL_CALL;
    c.loopCount = loopcount;
    return FMOD_OK;
}

FMOD_RESULT Channel::setUserData(void* userdata)
{
    ORVIX_CHANNEL_CALL;
    c.userData = userdata;
    return FMOD_OK;
}

FMOD_RESULT Channel::getUserData(void** userdata)
{
    ORVIX_CHANNEL_CALL;
    if (!userdata)
        return FMOD_ERR_INVALID_PARAM;
    *userdata = c.userData;
    return FMOD_OK;
}

#undef ORVIX_CHANNEL_CALL

// ---- ChannelGroup ----

namespace
{
// Holds the system lock for one group call. There is no validity check as for channels, because
// release deletes the group: a handle must not be used after that.
struct GroupCall
{
    GroupImpl* g;
    Guard guard;
    explicit GroupCall(ChannelGroup* group) : g(static_cast<GroupImpl*>(group)), guard(g->sys->lock) {}
};

// Stops the channels of a group and of the groups below it. The list is copied because StopChannel
// erases from g->channels while the loop runs.
void StopGroup(GroupImpl* g)
{
    std::vector<ChannelImpl*> channels = g->channels;
    for (ChannelImpl* c : channels)
        g->sys->StopChannel(c);
    for (GroupImpl* child : g->children)
        StopGroup(child);
}
} // namespace

// Hands the group's channels and child groups to the master group, frees its units from the chain
// and deletes it with its head. The units stay with the caller. The master group itself cannot be
// released.
FMOD_RESULT ChannelGroup::release()
{
    GroupCall call(this);
    GroupImpl* g = call.g;
    SystemImpl* sys = g->sys;
    if (g == sys->master)
        return FMOD_ERR_INVALID_PARAM;
    GroupImpl* fallback = sys->master;
    // What played through the group plays through the master group from now on.
    for (ChannelImpl* c : std::vector<ChannelImpl*>(g->channels))
        c->setChannelGroup(fallback);
    for (GroupImpl* child : std::vector<GroupImpl*>(g->children))
    {
        if (fallback)
            fallback->addGroup(child);
        else
        {
            // A closed system has no master group: the children hang free until added again.
            DisconnectOutputs(Top(child->head, child->chain));
            child->parent = nullptr;
        }
    }
    // On this path the children were not moved by addGroup, so they are still listed here.
    if (!fallback)
        g->children.clear();
    for (DSPImpl* unit : std::vector<DSPImpl*>(g->chain))
        Splice(unit);
    if (g->parent)
    {
        auto& siblings = g->parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), g), siblings.end());
    }
    DisconnectInputs(g->head);
    DisconnectOutputs(g->head);
    auto& units = sys->units;
    units.erase(std::remove(units.begin(), units.end(), g->head), units.end());
    delete g->head;
    auto& groups = sys->groups;
    groups.erase(std::remove(groups.begin(), groups.end(), g), groups.end());
    // The guard refers to the system's lock, not to the group, so it can still let go after the
    // group is deleted.
    delete g;
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getSystemObject(System** system)
{
    if (!system)
        return FMOD_ERR_INVALID_PARAM;
    *system = static_cast<GroupImpl*>(this)->sys;
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::setVolume(float volume)
{
    if (!Finite(volume))
        return FMOD_ERR_INVALID_FLOAT;
    GroupCall call(this);
    // Has no upper limit, so 2.0 doubles the signal at the group's head.
    call.g->volume = std::max(0.0f, volume);
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getVolume(float* volume)
{
    if (!volume)
        return FMOD_ERR_INVALID_PARAM;
    GroupCall call(this);
    *volume = call.g->volume;
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::setPitch(float pitch)
{
    if (!Finite(pitch))
        return FMOD_ERR_INVALID_FLOAT;
    GroupCall call(this);
    // Pitch does not touch the graph. Render reads it through GroupPitch, so it takes effect in
    // the next block for all channels below.
    call.g->pitch = std::max(0.0f, pitch);
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getPitch(float* pitch)
{
    if (!pitch)
        return FMOD_ERR_INVALID_PARAM;
    GroupCall call(this);
    *pitch = call.g->pitch;
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::setPaused(bool paused)
{
    GroupCall call(this);
    call.g->paused = paused;
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getPaused(bool* paused)
{
    if (!paused)
        return FMOD_ERR_INVALID_PARAM;
    GroupCall call(this);
    *paused = call.g->paused;
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::setMute(bool mute)
{
    GroupCall call(this);
    call.g->mute = mute;
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getMute(bool* mute)
{
    if (!mute)
        return FMOD_ERR_INVALID_PARAM;
    GroupCall call(this);
    *mute = call.g->mute;
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::setAudibilityFactor(float factor)
{
    if (!Finite(factor))
        return FMOD_ERR_INVALID_FLOAT;
    GroupCall call(this);
    call.g->audibility = std::max(0.0f, std::min(1.0f, factor));
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::stop()
{
    GroupCall call(this);
    StopGroup(call.g);
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::addGroup(ChannelGroup* group)
{
    GroupCall call(this);
    GroupImpl* child = static_cast<GroupImpl*>(group);
    if (!child || child == call.g)
        return FMOD_ERR_INVALID_PARAM;
    // If B is inside A, adding A to B is refused. A ring would make the walks up through `parent`
    // endless.
    for (GroupImpl* up = call.g; up; up = up->parent)
        if (up == child)
            return FMOD_ERR_INVALID_PARAM; // would close a loop
    if (child->parent)
    {
        auto& siblings = child->parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), child), siblings.end());
    }
    DSPImpl* top = Top(child->head, child->chain);
    // The child's units move with it, since the link that changes lies above its whole chain.
    DisconnectOutputs(top);
    Connect(top, call.g->head);
    child->parent = call.g;
    call.g->children.push_back(child);
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getNumGroups(int* numgroups)
{
    if (!numgroups)
        return FMOD_ERR_INVALID_PARAM;
    GroupCall call(this);
    *numgroups = static_cast<int>(call.g->children.size());
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getGroup(int index, ChannelGroup** group)
{
    GroupCall call(this);
    if (!group || index < 0 || index >= static_cast<int>(call.g->children.size()))
        return FMOD_ERR_INVALID_PARAM;
    *group = call.g->children[index];
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getParentGroup(ChannelGroup** group)
{
    if (!group)
        return FMOD_ERR_INVALID_PARAM;
    GroupCall call(this);
    *group = call.g->parent;
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getNumChannels(int* numchannels)
{
    if (!numchannels)
        return FMOD_ERR_INVALID_PARAM;
    GroupCall call(this);
    *numchannels = static_cast<int>(call.g->channels.size());
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getChannel(int index, Channel** channel)
{
    GroupCall call(this);
    if (!channel || index < 0 || index >= static_cast<int>(call.g->channels.size()))
        return FMOD_ERR_INVALID_PARAM;
    *channel = call.g->channels[index];
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getDSPHead(DSP** dsp)
{
    if (!dsp)
        return FMOD_ERR_INVALID_PARAM;
    GroupCall call(this);
    *dsp = call.g->head;
    return FMOD_OK;
}

// Works as Channel::addDSP does, but accepts mixer units too. The new unit sits nearest the
// group's output and hears the signal after the units added before it.
FMOD_RESULT ChannelGroup::addDSP(DSP* dsp, DSPConnection** connection)
{
    DSPImpl* unit = static_cast<DSPImpl*>(dsp);
    if (!unit || (unit->kind != UnitKind::Custom && unit->kind != UnitKind::Mixer))
        return FMOD_ERR_INVALID_PARAM;
    GroupCall call(this);
    if (unit->group || unit->channel)
        Splice(unit);
    InsertAbove(Top(call.g->head, call.g->chain), unit);
    unit->group = call.g;
    call.g->chain.push_back(unit);
    if (connection)
        *connection = unit->inputs.empty() ? nullptr : unit->inputs.back();
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getName(char* name, int namelen)
{
    if (!name || namelen <= 0)
        return FMOD_ERR_INVALID_PARAM;
    GroupCall call(this);
    // A long name is cut and still terminated: with namelen 8, at most 7 characters are copied.
    std::snprintf(name, static_cast<size_t>(namelen), "%s", call.g->name.c_str());
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::setUserData(void* userdata)
{
    GroupCall call(this);
    call.g->userData = userdata;
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getUserData(void** userdata)
{
    if (!userdata)
        return FMOD_ERR_INVALID_PARAM;
    GroupCall call(this);
    *userdata = call.g->userData;
    return FMOD_OK;
}

// ---- DSP ----

namespace
{
// The same lock scope for a unit. DSP::release deletes the unit, so its handle is dead afterwards.
struct UnitCall
{
    DSPImpl* u;
    Guard guard;
    explicit UnitCall(DSP* dsp) : u(static_cast<DSPImpl*>(dsp)), guard(u->sys->lock) {}
};
} // namespace

FMOD_RESULT DSP::release()
{
    UnitCall call(this);
    DSPImpl* u = call.u;
    // Heads and the sound card belong to their group, channel or system and go with it.
    if (u->kind == UnitKind::GroupHead || u->kind == UnitKind::ChannelHead || u->kind == UnitKind::SoundCard)
        return FMOD_ERR_INVALID_PARAM;
    // A unit playing as a channel's sound ends that channel first.
    if (u->channel && u->channel->generator == u)
        u->sys->StopChannel(u->channel);
    // The unit leaves the graph and its chain before its release callback frees its state, and its
    // neighbours are joined so that the sound still passes.
    Splice(u);
    if (u->desc.release)
        u->desc.release(&u->state);
    auto& units = u->sys->units;
    units.erase(std::remove(units.begin(), units.end(), u), units.end());
    delete u;
    return FMOD_OK;
}

FMOD_RESULT DSP::getSystemObject(System** system)
{
    if (!system)
        return FMOD_ERR_INVALID_PARAM;
    *system = static_cast<DSPImpl*>(this)->sys;
    return FMOD_OK;
}

// Makes a bare link and does not enter the unit into a group's or channel's chain. Adding the same
// input twice makes it count twice in the sum.
FMOD_RESULT DSP::addInput(DSP* target, DSPConnection** connection)
{
    UnitCall call(this);
    DSPImpl* input = static_cast<DSPImpl*>(target);
    if (!input || input == call.u)
        return FMOD_ERR_INVALID_PARAM;
    ConnectionImpl* made = Connect(input, call.u);
    if (connection)
        *connection = made;
    return FMOD_OK;
}

// A null target matches all neighbours on both sides. Unlike remove(), nothing is joined
// afterwards, so what passed through this unit stops there.
FMOD_RESULT DSP::disconnectFrom(DSP* target)
{
    UnitCall call(this);
    DSPImpl* other = static_cast<DSPImpl*>(target);
    // Copies are walked because Disconnect erases from the unit's own lists.
    for (ConnectionImpl* c : std::vector<ConnectionImpl*>(call.u->inputs))
        if (!other || c->input == other)
            Disconnect(c);
    for (ConnectionImpl* c : std::vector<ConnectionImpl*>(call.u->outputs))
        if (!other || c->output == other)
            Disconnect(c);
    return FMOD_OK;
}

FMOD_RESULT DSP::disconnectAll(bool inputs, bool outputs)
{
    UnitCall call(this);
    if (inputs)
        DisconnectInputs(call.u);
    if (outputs)
        DisconnectOutputs(call.u);
    return FMOD_OK;
}

// Takes the unit out but keeps it alive for use elsewhere, with its neighbours joined directly.
FMOD_RESULT DSP::remove()
{
    UnitCall call(this);
    if (call.u->kind != UnitKind::Custom && call.u->kind != UnitKind::Mixer)
        return FMOD_ERR_INVALID_PARAM;
    Splice(call.u);
    return FMOD_OK;
}

FMOD_RESULT DSP::getNumInputs(int* numinputs)
{
    if (!numinputs)
        return FMOD_ERR_INVALID_PARAM;
    UnitCall call(this);
    *numinputs = static_cast<int>(call.u->inputs.size());
    return FMOD_OK;
}

FMOD_RESULT DSP::getNumOutputs(int* numoutputs)
{
    if (!numoutputs)
        return FMOD_ERR_INVALID_PARAM;
    UnitCall call(this);
    *numoutputs = static_cast<int>(call.u->outputs.size());
    return FMOD_OK;
}

FMOD_RESULT DSP::getInput(int index, DSP** input, DSPConnection** inputconnection)
{
    UnitCall call(this);
    if (index < 0 || index >= static_cast<int>(call.u->inputs.size()))
        return FMOD_ERR_INVALID_PARAM;
    if (input)
        *input = call.u->inputs[index]->input;
    if (inputconnection)
        *inputconnection = call.u->inputs[index];
    return FMOD_OK;
}

FMOD_RESULT DSP::getOutput(int index, DSP** output, DSPConnection** outputconnection)
{
    UnitCall call(this);
    if (index < 0 || index >= static_cast<int>(call.u->outputs.size()))
        return FMOD_ERR_INVALID_PARAM;
    if (output)
        *output = call.u->outputs[index]->output;
    if (outputconnection)
        *outputconnection = call.u->outputs[index];
    return FMOD_OK;
}

FMOD_RESULT DSP::setActive(bool active)
{
    UnitCall call(this);
    call.u->active = active;
    return FMOD_OK;
}

FMOD_RESULT DSP::getActive(bool* active)
{
    if (!active)
        return FMOD_ERR_INVALID_PARAM;
    UnitCall call(this);
    *active = call.u->active;
    return FMOD_OK;
}

FMOD_RESULT DSP::setBypass(bool bypass)
{
    UnitCall call(this);
    call.u->bypass = bypass;
    return FMOD_OK;
}

FMOD_RESULT DSP::getBypass(bool* bypass)
{
    if (!bypass)
        return FMOD_ERR_INVALID_PARAM;
    UnitCall call(this);
    *bypass = call.u->bypass;
    return FMOD_OK;
}

FMOD_RESULT DSP::reset()
{
    UnitCall call(this);
    if (call.u->desc.reset)
        return call.u->desc.reset(&call.u->state);
    return FMOD_OK;
}

FMOD_RESULT DSP::setParameter(int index, float value)
{
    if (!Finite(value))
        return FMOD_ERR_INVALID_FLOAT;
    UnitCall call(this);
    DSPImpl* u = call.u;
    if (index < 0 || index >= static_cast<int>(u->params.size()))
        return FMOD_ERR_INVALID_PARAM;
    const FMOD_DSP_PARAMETERDESC& d = u->desc.paramdesc[index];
    // The value is held to the range the unit declares: 1.5 in a range of 0 to 1 is stored and
    // passed on as 1. It is stored before the callback runs and stays stored if the callback
    // reports an error.
    value = std::max(d.min, std::min(d.max, value));
    u->params[index] = value;
    if (u->desc.setparameter)
        return u->desc.setparameter(&u->state, index, value);
    return FMOD_OK;
}

FMOD_RESULT DSP::getParameter(int index, float* value, char* valuestr, int valuestrlen)
{
    UnitCall call(this);
    DSPImpl* u = call.u;
    if (index < 0 || index >= static_cast<int>(u->params.size()))
        return FMOD_ERR_INVALID_PARAM;
    // Starts from the stored value, which the unit's callback may replace and describe in text.
    // The callback has to stay within the 32 characters of `text`. If it fails, the caller's
    // outputs are not written.
    float v = u->params[index];
    char text[32] = {0};
    if (u->desc.getparameter)
    {
        FMOD_RESULT result = u->desc.getparameter(&u->state, index, &v, text);
        if (result != FMOD_OK)
            return result;
    }
    if (value)
        *value = v;
    if (valuestr && valuestrlen > 0)
        std::snprintf(valuestr, static_cast<size_t>(valuestrlen), "%s", text);
    return FMOD_OK;
}

FMOD_RESULT DSP::getNumParameters(int* numparams)
{
    if (!numparams)
        return FMOD_ERR_INVALID_PARAM;
    UnitCall call(this);
    *numparams = static_cast<int>(call.u->params.size());
    return FMOD_OK;
}

FMOD_RESULT DSP::getInfo(char* name, unsigned int* version, int* channels, int* configwidth, int* configheight)
{
    UnitCall call(this);
    if (name)
        std::memcpy(name, call.u->desc.name, sizeof call.u->desc.name);
    if (version)
        *version = call.u->desc.version;
    if (channels)
        *channels = call.u->desc.channels;
    if (configwidth)
        *configwidth = 0;
    if (configheight)
        *configheight = 0;
    return FMOD_OK;
}

FMOD_RESULT DSP::getType(FMOD_DSP_TYPE* type)
{
    if (!type)
        return FMOD_ERR_INVALID_PARAM;
    UnitCall call(this);
    *type = call.u->type;
    return FMOD_OK;
}

FMOD_RESULT DSP::setUserData(void* userdata)
{
    UnitCall call(this);
    call.u->userData = userdata;
    return FMOD_OK;
}

FMOD_RESULT DSP::getUserData(void** userdata)
{
    if (!userdata)
        return FMOD_ERR_INVALID_PARAM;
    UnitCall call(this);
    *userdata = call.u->userData;
    return FMOD_OK;
}

// The factor is not clamped: values above 1 amplify and negative ones invert. A connection has no
// system pointer of its own, so the lock is found through its input unit.
FMOD_RESULT DSPConnection::setMix(float volume)
{
    if (!Finite(volume))
        return FMOD_ERR_INVALID_FLOAT;
    ConnectionImpl* c = static_cast<ConnectionImpl*>(this);
    Guard guard(c->input->sys->lock);
    c->mix = volume;
    return FMOD_OK;
}

FMOD_RESULT DSPConnection::getMix(float* volume)
{
    if (!volume)
        return FMOD_ERR_INVALID_PARAM;
    ConnectionImpl* c = static_cast<ConnectionImpl*>(this);
    Guard guard(c->input->sys->lock);
    *volume = c->mix;
    return FMOD_OK;
}

FMOD_RESULT DSPConnection::getInput(DSP** input)
{
    if (!input)
        return FMOD_ERR_INVALID_PARAM;
    *input = static_cast<ConnectionImpl*>(this)->input;
    return FMOD_OK;
}

FMOD_RESULT DSPConnection::getOutput(DSP** output)
{
    if (!output)
        return FMOD_ERR_INVALID_PARAM;
    *output = static_cast<ConnectionImpl*>(this)->output;
    return FMOD_OK;
}

// ---- Sound ----

namespace
{
// The lock scope for sounds. Ready() tells whether loading is done; methods that need the length
// or samples answer FMOD_ERR_NOTREADY until then.
struct SoundCall
{
    SoundImpl* s;
    Guard guard;
    explicit SoundCall(Sound* sound) : s(static_cast<SoundImpl*>(sound)), guard(s->sys->lock) {}
    bool Ready() const { return s->openState == FMOD_OPENSTATE_READY; }
};
} // namespace

FMOD_RESULT Sound::release()
{
    SoundImpl* s = static_cast<SoundImpl*>(this);
    // The loader is waited for before the lock is taken. Waiting with the lock held would block
    // for good if the loader needed it to finish.
    if (s->loader.joinable())
        s->loader.join();
    Guard guard(s->sys->lock);
    // Channels still playing the sound are stopped first, callbacks included, because they read
    // its samples through this pointer.
    for (ChannelImpl* c : s->sys->channels)
        if (c->active && c->sound == s)
            s->sys->StopChannel(c);
    auto& sounds = s->sys->sounds;
    sounds.erase(std::remove(sounds.begin(), sounds.end(), s), sounds.end());
    delete s;
    return FMOD_OK;
}

FMOD_RESULT Sound::getSystemObject(System** system)
{
    if (!system)
        return FMOD_ERR_INVALID_PARAM;
    *system = static_cast<SoundImpl*>(this)->sys;
    return FMOD_OK;
}

FMOD_RESULT Sound::getLength(unsigned int* length, FMOD_TIMEUNIT lengthtype)
{
    if (!length)
        return FMOD_ERR_INVALID_PARAM;
    SoundCall call(this);
    if (!call.Ready())
        return FMOD_ERR_NOTREADY;
    const SoundImpl& s = *call.s;
    if (lengthtype == FMOD_TIMEUNIT_PCM)
        *length = s.frames;
    else if (lengthtype == FMOD_TIMEUNIT_MS)
        *length = s.frequency > 0 ? static_cast<unsigned int>(s.frames * 1000.0 / s.frequency) : 0;
    else if (lengthtype == FMOD_TIMEUNIT_PCMBYTES)
        *length = s.frames * s.channels * (s.bits / 8);
    else
        return FMOD_ERR_INVALID_PARAM;
    return FMOD_OK;
}

FMOD_RESULT Sound::getFormat(FMOD_SOUND_TYPE* type, FMOD_SOUND_FORMAT* format, int* channels, int* bits)
{
    SoundCall call(this);
    if (!call.Ready())
        return FMOD_ERR_NOTREADY;
    if (type)
        *type = call.s->type;
    if (format)
        *format = call.s->format;
    if (channels)
        *channels = call.s->channels;
    if (bits)
        *bits = call.s->bits;
    return FMOD_OK;
}

FMOD_RESULT Sound::getDefaults(float* frequency, float* volume, float* pan, int* priority)
{
    SoundCall call(this);
    if (frequency)
        *frequency = call.s->frequency;
    if (volume)
        *volume = call.s->volume;
    if (pan)
        *pan = call.s->pan;
    if (priority)
        *priority = call.s->priority;
    return FMOD_OK;
}

FMOD_RESULT Sound::setDefaults(float frequency, float volume, float pan, int priority)
{
    if (!Finite(frequency) || !Finite(volume) || !Finite(pan))
        return FMOD_ERR_INVALID_FLOAT;
    if (frequency <= 0.0f || priority < 0 || priority > 256)
        return FMOD_ERR_INVALID_PARAM;
    SoundCall call(this);
    call.s->frequency = frequency;
    call.s->volume = std::max(0.0f, std::min(1.0f, volume));
    call.s->pan = std::max(-1.0f, std::min(1.0f, pan));
    call.s->priority = priority;
    return FMOD_OK;
}

FMOD_RESULT Sound::getNumSubSounds(int* numsubsounds)
{
    if (!numsubsounds)
        return FMOD_ERR_INVALID_PARAM;
    *numsubsounds = 0;
    return FMOD_OK;
}

FMOD_RESULT Sound::getSubSound(int, Sound** subsound)
{
    // There are no subsounds, so any index is invalid, and the output is cleared for callers that
    // do not check the result.
    if (subsound)
        *subsound = nullptr;
    return FMOD_ERR_INVALID_PARAM;
}

FMOD_RESULT Sound::getOpenState(FMOD_OPENSTATE* openstate, unsigned int* percentbuffered, bool* starving, bool* diskbusy)
{
    SoundImpl* s = static_cast<SoundImpl*>(this);
    // Takes no lock, so polling during a load does not wait for a mix. The state is read once so
    // that the answers below agree with each other.
    const int state = s->openState;
    if (openstate)
        *openstate = static_cast<FMOD_OPENSTATE>(state);
    if (percentbuffered)
        *percentbuffered = state == FMOD_OPENSTATE_READY ? 100 : 0;
    if (starving)
        *starving = false;
    if (diskbusy)
        *diskbusy = state == FMOD_OPENSTATE_LOADING;
    return FMOD_OK;
}

// Changes the sound alone. The mix reads the mode of the channel, so channels already playing keep
// theirs.
FMOD_RESULT Sound::setMode(FMOD_MODE mode)
{
    SoundCall call(this);
    const FMOD_MODE loopBits = FMOD_LOOP_OFF | FMOD_LOOP_NORMAL | FMOD_LOOP_BIDI;
    if (mode & loopBits)
        call.s->mode = (call.s->mode & ~loopBits) | (mode & loopBits);
    if (mode & (FMOD_2D | FMOD_3D))
        call.s->mode = (call.s->mode & ~(FMOD_2D | FMOD_3D)) | (mode & (FMOD_2D | FMOD_3D));
    return FMOD_OK;
}

FMOD_RESULT Sound::getMode(FMOD_MODE* mode)
{
    if (!mode)
        return FMOD_ERR_INVALID_PARAM;
    SoundCall call(this);
    *mode = call.s->mode;
    return FMOD_OK;
}

FMOD_RESULT Sound::setLoopPoints(unsigned int loopstart, FMOD_TIMEUNIT loopstarttype, unsigned int loopend,
                                 FMOD_TIMEUNIT loopendtype)
{
    if (loopstarttype != FMOD_TIMEUNIT_PCM || loopendtype != FMOD_TIMEUNIT_PCM)
        return FMOD_ERR_UNSUPPORTED;
    SoundCall call(this);
    if (!call.Ready())
        return FMOD_ERR_NOTREADY;
    // The end is the last frame played, so it must be below the length: 999 is the highest for
    // 1000 frames. An empty sound accepts no loop points. Playing channels read the points from
    // the sound and follow a change at once.
    if (loopstart > loopend || loopend >= call.s->frames)
        return FMOD_ERR_INVALID_PARAM;
    call.s->loopStart = loopstart;
    call.s->loopEnd = loopend;
    return FMOD_OK;
}

FMOD_RESULT Sound::getLoopPoints(unsigned int* loopstart, FMOD_TIMEUNIT loopstarttype, unsigned int* loopend,
                                 FMOD_TIMEUNIT loopendtype)
{
    if (loopstarttype != FMOD_TIMEUNIT_PCM || loopendtype != FMOD_TIMEUNIT_PCM)
        return FMOD_ERR_UNSUPPORTED;
    SoundCall call(this);
    if (loopstart)
        *loopstart = call.s->loopStart;
    if (loopend)
        *loopend = call.s->loopEnd;
    return FMOD_OK;
}

// Decodes a compressed sound in full into pcm and drops the decoder, so it does its work once and
// later calls return at the top. The real length may differ from the promised one, which is why
// the length, loop points and read position are set again.
void Materialize(SoundImpl& s)
{
    if (!s.stream)
        return;
    DecodedSound decoded;
    // Broken data leaves a silent sound, as a failed open would have.
    if (s.stream->DecodeAll(decoded) == FMOD_OK)
        s.pcm.swap(decoded.pcm);
    s.stream.reset();
    const unsigned int length = s.frames;
    s.frames = s.channels ? static_cast<unsigned int>(s.pcm.size() / s.channels) : 0;
    // Loop points set against the length the last page promised keep to the samples there are.
    if (s.loopEnd + 1 == length || s.loopEnd >= s.frames)
        s.loopEnd = s.frames ? s.frames - 1 : 0;
    if (s.loopStart > s.loopEnd)
        s.loopStart = 0;
    if (s.readPosition > s.frames)
        s.readPosition = s.frames;
}

// Delivers 16-bit samples whatever the sound's own format, from one of three sources: the feed,
// the decoder where it stands, or the full pcm. Running short answers FMOD_ERR_FILE_EOF, yet the
// samples read so far are in the buffer and counted in `read`.
FMOD_RESULT Sound::readData(void* buffer, unsigned int lenbytes, unsigned int* read)
{
    if (!buffer)
        return FMOD_ERR_INVALID_PARAM;
    SoundCall call(this);
    if (!call.Ready())
        return FMOD_ERR_NOTREADY;
    SoundImpl& s = *call.s;
    const size_t samples = lenbytes / 2;
    int16_t* out = static_cast<int16_t*>(buffer);
    if (s.feed && s.channels > 0)
    {
        // Rounded down to whole frames: 1001 samples of stereo ask for 500 frames. These come from
        // the same feed a channel's window is filled from, so frames taken here are not delivered
        // there.
        std::vector<float> pulled(samples - samples % s.channels);
        const unsigned int frames = s.feed->Read(pulled.data(), static_cast<unsigned int>(pulled.size() / s.channels));
        const size_t count = static_cast<size_t>(frames) * s.channels;
        for (size_t i = 0; i < count; ++i)
            out[i] = FloatToPcm16(pulled[i]);
        s.readPosition += frames;
        if (read)
            *read = static_cast<unsigned int>(count * 2);
        return count < pulled.size() || count == 0 ? FMOD_ERR_FILE_EOF : FMOD_OK;
    }
    // A stream read from where its decoder stands decodes straight into the caller's buffer.
    if (s.stream && s.readPosition == s.stream->Position() && s.channels > 0)
    {
        const unsigned int frames = s.stream->ReadPcm16(out, static_cast<unsigned int>(samples / s.channels));
        s.readPosition += frames;
        const size_t count = static_cast<size_t>(frames) * s.channels;
        if (read)
            *read = static_cast<unsigned int>(count * 2);
        return count < samples - samples % s.channels || count == 0 ? FMOD_ERR_FILE_EOF : FMOD_OK;
    }
    // Reached when the read position and the decoder no longer agree, as after seekData, or when
    // the samples are in memory already.
    Materialize(s);
    const size_t begin = static_cast<size_t>(s.readPosition) * s.channels;
    // At or past the end nothing is left, and the test keeps the subtraction from wrapping to a
    // huge count.
    const size_t count = std::min(samples, s.pcm.size() > begin ? s.pcm.size() - begin : 0);
    const float* pcm = s.pcm.data() + begin;
    for (size_t i = 0; i < count; ++i)
        out[i] = FloatToPcm16(pcm[i]);
    s.readPosition += static_cast<unsigned int>(count / std::max(1, s.channels));
    if (read)
        *read = static_cast<unsigned int>(count * 2);
    return count < samples ? FMOD_ERR_FILE_EOF : FMOD_OK;
}

FMOD_RESULT Sound::seekData(unsigned int pcm)
{
    SoundCall call(this);
    if (!call.Ready())
        return FMOD_ERR_NOTREADY;
    // The end itself is a valid place; the next read there gives nothing and reports the end of
    // the file. A feed must be able to go there too. For a compressed sound just the read position
    // moves, and the next readData sees the mismatch and decodes the whole sound.
    if (pcm > call.s->frames || (call.s->feed && !call.s->feed->Seek(pcm)))
        return FMOD_ERR_INVALID_POSITION;
    call.s->readPosition = pcm;
    return FMOD_OK;
}

FMOD_RESULT Sound::setUserData(void* userdata)
{
    SoundCall call(this);
    call.s->userData = userdata;
    return FMOD_OK;
}

FMOD_RESULT Sound::getUserData(void** userdata)
{
    if (!userdata)
        return FMOD_ERR_INVALID_PARAM;
    SoundCall call(this);
    *userdata = call.s->userData;
    return FMOD_OK;
}

// ---- Reverb ----

FMOD_RESULT Reverb::release()
{
    ReverbImpl* r = static_cast<ReverbImpl*>(this);
    Guard guard(r->sys->lock);
    auto& reverbs = r->sys->reverbs;
    reverbs.erase(std::remove(reverbs.begin(), reverbs.end(), r), reverbs.end());
    delete r;
    return FMOD_OK;
}

FMOD_RESULT Reverb::set3DAttributes(const FMOD_VECTOR* position, float mindistance, float maxdistance)
{
    if (!Finite(mindistance) || !Finite(maxdistance))
        return FMOD_ERR_INVALID_FLOAT;
    ReverbImpl* r = static_cast<ReverbImpl*>(this);
    Guard guard(r->sys->lock);
    // A null position keeps the old one, while both distances are replaced on each call.
    if (position)
        r->position = *position;
    r->minDistance = mindistance;
    r->maxDistance = maxdistance;
    return FMOD_OK;
}

FMOD_RESULT Reverb::get3DAttributes(FMOD_VECTOR* position, float* mindistance, float* maxdistance)
{
    ReverbImpl* r = static_cast<ReverbImpl*>(this);
    Guard guard(r->sys->lock);
    if (position)
        *position = r->position;
    if (mindistance)
        *mindistance = r->minDistance;
    if (maxdistance)
        *maxdistance = r->maxDistance;
    return FMOD_OK;
}

FMOD_RESULT Reverb::setProperties(const FMOD_REVERB_PROPERTIES* properties)
{
    if (!properties)
        return FMOD_ERR_INVALID_PARAM;
    ReverbImpl* r = static_cast<ReverbImpl*>(this);
    Guard guard(r->sys->lock);
    // The whole structure is copied under the lock, so the caller's own may go out of scope after
    // the call.
    r->properties = *properties;
    return FMOD_OK;
}

FMOD_RESULT Reverb::getProperties(FMOD_REVERB_PROPERTIES* properties)
{
    if (!properties)
        return FMOD_ERR_INVALID_PARAM;
    ReverbImpl* r = static_cast<ReverbImpl*>(this);
    Guard guard(r->sys->lock);
    *properties = r->properties;
    return FMOD_OK;
}

FMOD_RESULT Reverb::setActive(bool active)
{
    ReverbImpl* r = static_cast<ReverbImpl*>(this);
    Guard guard(r->sys->lock);
    r->active = active;
    return FMOD_OK;
}

FMOD_RESULT Reverb::getActive(bool* active)
{
    if (!active)
        return FMOD_ERR_INVALID_PARAM;
    ReverbImpl* r = static_cast<ReverbImpl*>(this);
    Guard guard(r->sys->lock);
    *active = r->active;
    return FMOD_OK;
}

FMOD_RESULT Reverb::setUserData(void* userdata)
{
    ReverbImpl* r = static_cast<ReverbImpl*>(this);
    Guard guard(r->sys->lock);
    r->userData = userdata;
    return FMOD_OK;
}

FMOD_RESULT Reverb::getUserData(void** userdata)
{
    if (!userdata)
        return FMOD_ERR_INVALID_PARAM;
    ReverbImpl* r = static_cast<ReverbImpl*>(this);
    Guard guard(r->sys->lock);
    *userdata = r->userData;
    return FMOD_OK;
}
} // namespace FMOD
