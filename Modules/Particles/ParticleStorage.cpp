/*
 * Keeps the per-particle arrays of one system in step while particles are added, moved and removed
 * and while optional attributes are switched on. The Ensure methods set a flag and create the
 * matching arrays at the capacity and count of positionX; ForEachParticleArray then reads those
 * flags, so later growth, copies and removals include them. Custom data, bit sets and trail rings
 * lie outside that walk and are handled separately in each of these operations. A new per-particle
 * array therefore has to join the walk or be added to each of them by hand.
 */
#include "Modules/Particles/ParticleStorage.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"

// Sizes round up to whole words, so 33 bits take two. m_BitCount changes only at the end, after
// the words are known to be there.
bool ParticleBitSet::Resize(size_t bits)
{
    size_t words = (bits + 31) / 32;
    size_t oldWords = m_Words.size();
    if (words > oldWords)
    {
        m_Words.resize(words, 0u);
        if (m_Words.size() != words)
            return false;
    }
    else
        m_Words.resize(words);
    // Bits past the old size in the last kept word must read clear once the set grows again.
    if (bits < m_BitCount && (bits & 31) != 0)
        m_Words[bits >> 5] &= (1u << (bits & 31)) - 1u;
    // Example for the mask above: shrinking from 40 to 35 bits leaves 35 & 31 = 3, so word 1 keeps
    // its low three bits, 32 to 34.
    m_BitCount = bits;
    return true;
}

void ParticleBitSet::ClearAll()
{
    // memset needs a valid pointer even for zero bytes, so an empty set is skipped.
    if (!m_Words.empty())
        std::memset(m_Words.data(), 0, m_Words.size() * sizeof(uint32_t));
}

void ParticleBitSet::Free()
{
    // The swap hands the buffer to the local, which releases it on leaving the scope.
    dynamic_array<uint32_t> empty(kMemDefault);
    m_Words.swap(empty);
    m_BitCount = 0;
}

namespace
{
template<class Array>
bool ReserveExactly(Array& a, size_t capacity)
{
    a.reserve(capacity);
    // An array that merely refers to memory it does not own counts as a failure, even when that
    // memory is large enough.
    return a.capacity() >= capacity && a.owns_data();
}

// Checks the capacity before touching the size, so a failed reserve leaves the array at its old
// count. Added elements are uninitialised.
template<class Array>
bool ResizeArray(Array& a, size_t count)
{
    if (count > a.capacity())
        a.reserve(count);
    if (count > a.capacity())
        return false;
    a.resize_uninitialized(count);
    return a.size() == count;
}

// A newly switched-on array: capacity as the positions, size the count.
template<class Array>
void AddArray(Array& a, size_t capacity, size_t count)
{
    // Writes no values: the elements mean nothing until the caller or a later step fills them.
    a.reserve(capacity);
    ResizeArray(a, count);
}

template<class Array, class T>
void AddFilled(Array& a, size_t capacity, size_t count, T value)
{
    AddArray(a, capacity, count);
    // Covers the size the array really reached, which stays smaller if the reserve fell short.
    std::fill(a.begin(), a.end(), value);
}

void AddCopy(ParticleFloatArray& a, const ParticleFloatArray& source, size_t capacity)
{
    AddArray(a, capacity, source.size());
    // The size check keeps the copy inside the new array when memory ran short.
    if (a.size() == source.size() && !source.empty())
        std::memcpy(a.data(), source.data(), source.size() * sizeof(float));
}

// Swaps with an empty array of the same memory label, so the buffer is released at once and the
// array can be used again later.
template<class Array>
void FreeArray(Array& a)
{
    Array empty(a.get_label());
    a.swap(empty);
}

// Single-array growth for the custom data streams: doubling unless the caller asks for exact growth.
void GrowCustom(ParticleFloatArray& a, size_t requested, bool exact)
{
    // With a capacity of 64, a request for 65 grows to 128, or to exactly 65 when exact is set; a
    // request for 200 gives 200 either way.
    if (a.capacity() >= requested)
        return;
    a.reserve(exact ? requested : std::max(requested, 2 * a.capacity()));
}
} // namespace

ParticleStorage::ParticleStorage() = default;

ParticleStorage::~ParticleStorage()
{
    // Reverse field order.
    for (int s = 1; s >= 0; --s)
        for (int c = 3; c >= 0; --c)
            FreeArray(customData[s][c]);
    FreeArray(trailCount);
    FreeArray(trailStart);
    FreeArray(trailHead);
    FreeArray(trailPoints);
    insideTriggerBits.Free();
    for (int i = 3; i >= 0; --i)
        FreeArray(triggerLists[i]);
    FreeArray(collisionEvents);
    lightBits.Free();
}

// The smallest capacity decides: one array at 64 among others at 96 gives 64. Bit sets and trail
// rows are not counted.
size_t ParticleStorage::GetCapacity() const
{
    size_t capacity = positionX.capacity();
    // The walk is not const because it hands out mutable arrays; this lambda only reads them.
    const_cast<ParticleStorage*>(this)->ForEachParticleArray([&](auto& a) { capacity = std::min(capacity, a.capacity()); });
    for (int s = 0; s < 2; ++s)
        if (hasCustomData[s])
            for (const ParticleFloatArray& a : customData[s])
                capacity = std::min(capacity, a.capacity());
    return capacity;
}

bool ParticleStorage::Reserve(size_t capacity)
{
    if (positionX.capacity() >= capacity && GetCapacity() >= capacity)
        return true;
    bool ok = true;
    // The &= does not short-circuit, so the remaining arrays are still grown after one has failed.
    ForEachParticleArray([&](auto& a) { ok &= ReserveExactly(a, capacity); });
    if (hasLightBits && lightBits.size() < capacity)
        ok &= lightBits.Resize(capacity);
    if (hasTriggerBits && insideTriggerBits.size() < capacity)
        ok &= insideTriggerBits.Resize(capacity);
    if (hasTrails)
    {
        ResizeTrails(capacity);
        // ResizeTrails returns nothing, so success is read from trailRows, which stays lower after
        // a shortage or when the point limit cuts the rows.
        ok &= trailRows >= capacity;
    }
    for (int s = 0; s < 2; ++s)
        if (hasCustomData[s])
            for (ParticleFloatArray& a : customData[s])
                ok &= ReserveExactly(a, capacity);
    return ok;
}

// Serves growth and shrinking alike. New custom data reads 0, while the other new values are
// uninitialised until emission writes them.
bool ParticleStorage::Resize(size_t count)
{
    size_t old = GetParticleCount();
    if (count == old)
        return true;
    if (count > GetCapacity())
    {
        // Grow every array first so that a shortage leaves all of them at the old count.
        bool ok = true;
        ForEachParticleArray([&](auto& a) {
            if (a.capacity() < count)
                a.reserve(count);
            ok &= a.capacity() >= count;
        });
        for (int s = 0; s < 2; ++s)
            if (hasCustomData[s])
                for (ParticleFloatArray& a : customData[s])
                {
                    GrowCustom(a, count, true);
                    ok &= a.capacity() >= count;
                }
        if (!ok)
            return false;
    }
    // Capacity is secured by now, so these resizes need no further allocation.
    ForEachParticleArray([&](auto& a) { ResizeArray(a, count); });
    for (int s = 0; s < 2; ++s)
        if (hasCustomData[s])
            for (ParticleFloatArray& a : customData[s])
                a.resize(count, 0.0f);
    // Bit sets and trail rows only grow here. When the count drops, the slots above it keep their
    // old contents.
    if (hasLightBits && lightBits.size() < count)
        lightBits.Resize(count);
    if (hasTriggerBits && insideTriggerBits.size() < count)
        insideTriggerBits.Resize(count);
    if (hasTrails && count > trailRows)
        ResizeTrails(count);
    return true;
}

// Overwrites slot to with all that slot from holds in the existing attributes. Both indices must
// be below the particle count.
void ParticleStorage::CopyParticle(size_t to, size_t from)
{
    if (to == from)
        return;
    ForEachParticleArray([&](auto& a) { a[to] = a[from]; });
    if (hasLightBits)
        lightBits.Set(to, lightBits.Test(from));
    if (hasTriggerBits)
        insideTriggerBits.Set(to, insideTriggerBits.Test(from));
    // The ring can have fewer rows than there are particles, so both rows are checked first.
    if (hasTrails && trailColumns != 0 && to < trailRows && from < trailRows)
    {
        trailHead[to] = trailHead[from];
        trailStart[to] = trailStart[from];
        trailCount[to] = trailCount[from];
        // Copies only the columns in use. Both rows share one width, so head and start stay valid
        // unchanged: with 4 columns, start 3 and count 2, columns 3 and 0 are copied.
        for (uint64_t j = 0; j < trailCount[from]; ++j)
        {
            size_t column = static_cast<size_t>((trailStart[from] + j) % trailColumns);
            trailPoints[to * trailColumns + column] = trailPoints[from * trailColumns + column];
        }
    }
    for (int s = 0; s < 2; ++s)
        if (hasCustomData[s])
            for (ParticleFloatArray& a : customData[s])
                a[to] = a[from];
}

// Removing index 1 of 5 moves particle 4 into slot 1. Order is not kept, and a loop that removes
// while walking forward must visit the same index again. An index past the end is ignored.
void ParticleStorage::RemoveParticle(size_t index)
{
    size_t count = GetParticleCount();
    if (index >= count)
        return;
    CopyParticle(index, count - 1);
    Resize(count - 1);
}

// Living particles get the axis (0, 1, 0), the same one ExportParticles reports when these arrays
// do not exist.
void ParticleStorage::EnsureRotationAxis()
{
    if (hasRotationAxis)
        return;
    hasRotationAxis = true;
    size_t capacity = positionX.capacity(), count = GetParticleCount();
    AddFilled(rotationAxisX, capacity, count, 0.0f);
    AddFilled(rotationAxisY, capacity, count, 1.0f);
    AddFilled(rotationAxisZ, capacity, count, 0.0f);
}

void ParticleStorage::EnsureAngularVelocity()
{
    if (hasAngularVelocity)
        return;
    hasAngularVelocity = true;
    size_t capacity = positionX.capacity(), count = GetParticleCount();
    AddArray(angularVelocityZ, capacity, count);
    // The X and Y arrays need both angular velocity and 3D rotation. Whichever of the two is
    // switched on second creates them, here or in Ensure3DRotation, so the calls may come in any
    // order.
    if (has3DRotation)
    {
        AddArray(angularVelocityX, capacity, count);
        AddArray(angularVelocityY, capacity, count);
    }
}

void ParticleStorage::Ensure3DRotation()
{
    if (has3DRotation)
        return;
    has3DRotation = true;
    size_t capacity = positionX.capacity(), count = GetParticleCount();
    AddArray(rotationX, capacity, count);
    AddArray(rotationY, capacity, count);
    if (hasAngularVelocity)
    {
        AddArray(angularVelocityX, capacity, count);
        AddArray(angularVelocityY, capacity, count);
    }
}

// Living particles keep their shape: a size of 2 becomes (2, 2, 2). A current size that already
// exists is widened the same way, and EnsureCurrentSize covers the opposite order of calls.
void ParticleStorage::Ensure3DSize()
{
    if (has3DSize)
        return;
    has3DSize = true;
    size_t capacity = positionX.capacity();
    AddCopy(sizeY, sizeX, capacity);
    AddCopy(sizeZ, sizeX, capacity);
    if (hasCurrentSize)
    {
        AddCopy(currentSizeY, currentSizeX, capacity);
        AddCopy(currentSizeZ, currentSizeX, capacity);
    }
}

void ParticleStorage::EnsureCurrentSize()
{
    if (hasCurrentSize)
        return;
    hasCurrentSize = true;
    size_t capacity = positionX.capacity(), count = GetParticleCount();
    AddArray(currentSizeX, capacity, count);
    if (has3DSize)
    {
        AddArray(currentSizeY, capacity, count);
        AddArray(currentSizeZ, capacity, count);
    }
}

void ParticleStorage::EnsureBirthEmitterVelocity()
{
    if (hasBirthEmitterVelocity)
        return;
    hasBirthEmitterVelocity = true;
    // Particles already alive when the arrays appear were born without a recorded emitter velocity.
    size_t capacity = positionX.capacity(), count = GetParticleCount();
    AddFilled(birthEmitterVelocityX, capacity, count, 0.0f);
    AddFilled(birthEmitterVelocityY, capacity, count, 0.0f);
    AddFilled(birthEmitterVelocityZ, capacity, count, 0.0f);
}

void ParticleStorage::ReleaseBirthEmitterVelocity()
{
    if (!hasBirthEmitterVelocity)
        return;
    // With the flag off, ForEachParticleArray passes over these arrays, so later resizes do not
    // bring them back.
    hasBirthEmitterVelocity = false;
    FreeArray(birthEmitterVelocityX);
    FreeArray(birthEmitterVelocityY);
    FreeArray(birthEmitterVelocityZ);
}

void ParticleStorage::EnsureNoiseSum()
{
    if (hasNoiseSum)
        return;
    hasNoiseSum = true;
    size_t capacity = positionX.capacity(), count = GetParticleCount();
    AddArray(noiseSumX, capacity, count);
    AddArray(noiseSumY, capacity, count);
    AddArray(noiseSumZ, capacity, count);
}

// Starts at zero for living particles, whereas EnsureNoiseSum leaves its arrays unwritten.
void ParticleStorage::EnsureNoiseValue()
{
    if (hasNoiseValue)
        return;
    hasNoiseValue = true;
    size_t capacity = positionX.capacity(), count = GetParticleCount();
    AddFilled(noiseValueX, capacity, count, 0.0f);
    AddFilled(noiseValueY, capacity, count, 0.0f);
    AddFilled(noiseValueZ, capacity, count, 0.0f);
}

void ParticleStorage::EnsureLightBits()
{
    if (hasLightBits)
        return;
    hasLightBits = true;
    // Sized by capacity rather than count, so particles added within that capacity need no resize.
    if (lightBits.size() < positionX.capacity())
        lightBits.Resize(positionX.capacity());
    lightBits.ClearAll();
}

void ParticleStorage::EnsureTrails()
{
    if (hasTrails)
        return;
    hasTrails = true;
    // Without a column count given, the ring keeps its current width, or takes 4 columns if it is
    // narrower.
    ResizeTrails(positionX.capacity());
}

void ParticleStorage::EnsureCustomData(int stream)
{
    // Streams other than 0 and 1 are ignored, as is one that is already on.
    if (stream < 0 || stream > 1 || hasCustomData[stream])
        return;
    hasCustomData[stream] = true;
    size_t capacity = positionX.capacity(), count = GetParticleCount();
    for (ParticleFloatArray& a : customData[stream])
    {
        GrowCustom(a, capacity, false);
        a.resize(count, 0.0f);
    }
}

void ParticleStorage::EnsureSubEmitterAccumulators(int count)
{
    count = std::clamp(count, 0, 2);
    size_t capacity = positionX.capacity(), particles = GetParticleCount();
    // Adds only what is missing: going from 1 to 2 creates the second array and leaves the sums in
    // the first alone. The number never goes down.
    for (int i = subEmitterAccumulatorCount; i < count; ++i)
        AddFilled(subEmitterAccumulator[i], capacity, particles, 0.0f);
    subEmitterAccumulatorCount = std::max(subEmitterAccumulatorCount, count);
}

void ParticleStorage::SetTriggerBits(bool on)
{
    if (on == hasTriggerBits)
        return;
    hasTriggerBits = on;
    if (on)
    {
        // Sized to the current count; Resize extends the set as particles are added.
        insideTriggerBits.Resize(GetParticleCount());
        insideTriggerBits.ClearAll();
    }
    else
        insideTriggerBits.Free();
}

void ParticleStorage::SetRecordCollisionEvents(bool on)
{
    recordCollisionEvents = on;
    // Switching off drops what was recorded; switching on leaves the list as it is.
    if (!on)
        collisionEvents.clear();
}

void ParticleStorage::ClearAllTrails()
{
    for (size_t row = 0; row < trailHead.size(); ++row)
    {
        // Head is the column of the newest point. An empty ring has it in the last column, one
        // step before column 0, where start points.
        trailHead[row] = trailColumns - 1;
        trailStart[row] = 0;
        trailCount[row] = 0;
    }
}

// Grows the ring or changes its width, moving existing points to their new places. Rows are never
// given up: a smaller row count at the same width changes nothing.
void ParticleStorage::ResizeTrails(size_t rows, size_t columns)
{
    if (columns == 0)
        columns = std::max<size_t>(trailColumns, 4);
    if (rows != 0 && rows * columns > kMaxTrailPoints)
    {
        // Data-driven counts could ask for any size: keep the ring bounded, with fewer points per row.
        size_t fitting = std::max<size_t>(kMaxTrailPoints / rows, 1);
        if (!m_TrailCapWarned)
        {
            WarningStringFormat("Particle trails need %zu points but are limited to %zu; trails are shortened to %zu points.",
                rows * columns, kMaxTrailPoints, fitting);
            m_TrailCapWarned = true;
        }
        columns = fitting;
        if (rows * columns > kMaxTrailPoints)
            rows = kMaxTrailPoints / columns;
    }
    size_t oldRows = static_cast<size_t>(trailRows), oldColumns = static_cast<size_t>(trailColumns);
    if (oldRows < rows)
    {
        trailHead.resize(rows, static_cast<uint64_t>(columns - 1));
        trailStart.resize(rows, 0);
        trailCount.resize(rows, 0);
        if (trailHead.size() < rows || trailStart.size() < rows || trailCount.size() < rows)
            return; // out of memory, reported by the memory manager; the ring stays as it was
    }
    if (oldRows >= rows && columns == oldColumns)
        return;
    size_t newRows = std::max(rows, oldRows);
    // The points are laid out in a second buffer, so a shortage leaves the old ring and its
    // dimensions in use.
    dynamic_array<ParticleTrailPoint, 4> fresh(trailPoints.get_label());
    fresh.resize_uninitialized(newRows * columns);
    if (fresh.size() != newRows * columns)
        return;
    // Unrolls each ring so that its oldest point lands in column 0. With 4 old columns, start 3
    // and count 2, columns 3 and 0 move to columns 0 and 1, leaving start 0 and head 1.
    for (size_t row = 0; row < oldRows; ++row)
    {
        size_t count = static_cast<size_t>(std::min<uint64_t>(trailCount[row], columns));
        for (size_t j = 0; j < count; ++j)
            fresh[row * columns + j] = trailPoints[row * oldColumns + (trailStart[row] + j) % oldColumns];
        trailCount[row] = count;
        trailStart[row] = 0;
        // An empty row is handled apart because count - 1 would wrap around.
        trailHead[row] = count == 0 ? columns - 1 : (count - 1) % columns;
    }
    // Needed although the resize above fills new heads: rows left by an earlier attempt that ran
    // out of memory may hold a head for another width.
    for (size_t row = oldRows; row < newRows; ++row)
        trailHead[row] = columns - 1;
    // Points, rows and columns change together, since TrailIndex computes positions from the
    // current width.
    trailPoints.swap(fresh);
    trailRows = newRows;
    trailColumns = columns;
}

void ParticleStorage::UpdateTrailVertexTotal()
{
    uint64_t total = 0;
    // Particles beyond the last trail row have no points to count. Counts of 3, 0 and 5 give 10 +
    // 0 + 14 = 24.
    size_t count = std::min<size_t>(GetParticleCount(), static_cast<size_t>(trailRows));
    for (size_t i = 0; i < count; ++i)
        if (trailCount[i] != 0)
            total += trailCount[i] * 2 + 4;
    trailVertexTotal = total;
}

// Stops at the last particle, leaving any further records untouched. Attributes that do not exist
// are written as defaults, so each record handed out is complete.
void ParticleStorage::ExportParticles(ParticleRecord* records, size_t count, size_t first) const
{
    size_t particles = GetParticleCount();
    for (size_t k = 0; k < count && first + k < particles; ++k)
    {
        size_t i = first + k;
        ParticleRecord& r = records[k];
        r.position[0] = positionX[i], r.position[1] = positionY[i], r.position[2] = positionZ[i];
        r.velocity[0] = velocityX[i], r.velocity[1] = velocityY[i], r.velocity[2] = velocityZ[i];
        r.animatedVelocity[0] = animatedVelocityX[i], r.animatedVelocity[1] = animatedVelocityY[i], r.animatedVelocity[2] = animatedVelocityZ[i];
        if (hasBirthEmitterVelocity)
            r.birthEmitterVelocity[0] = birthEmitterVelocityX[i], r.birthEmitterVelocity[1] = birthEmitterVelocityY[i],
            r.birthEmitterVelocity[2] = birthEmitterVelocityZ[i];
        else
            r.birthEmitterVelocity[0] = r.birthEmitterVelocity[1] = r.birthEmitterVelocity[2] = 0.0f;
        if (hasRotationAxis)
            r.rotationAxis[0] = rotationAxisX[i], r.rotationAxis[1] = rotationAxisY[i], r.rotationAxis[2] = rotationAxisZ[i];
        else
            r.rotationAxis[0] = 0.0f, r.rotationAxis[1] = 1.0f, r.rotationAxis[2] = 0.0f;
        r.rotation[0] = has3DRotation ? rotationX[i] : 0.0f;
        r.rotation[1] = has3DRotation ? rotationY[i] : 0.0f;
        r.rotation[2] = rotationZ[i];
        if (hasAngularVelocity)
        {
            r.angularVelocity[0] = has3DRotation ? angularVelocityX[i] : 0.0f;
            r.angularVelocity[1] = has3DRotation ? angularVelocityY[i] : 0.0f;
            r.angularVelocity[2] = angularVelocityZ[i];
        }
        else
            r.angularVelocity[0] = r.angularVelocity[1] = r.angularVelocity[2] = 0.0f;
        r.size[0] = sizeX[i];
        // Without 3D sizes the X size stands for all three axes.
        r.size[1] = has3DSize ? sizeY[i] : sizeX[i];
        r.size[2] = has3DSize ? sizeZ[i] : sizeX[i];
        r.color = color[i];
        r.randomSeed = randomSeed[i];
        // Age is in percent: at 25 with an inverse lifetime of 0.5, this gives 0.75 / 0.5 = 1.5 of
        // 2 seconds. Above 100 percent the result is negative.
        r.remainingLifetime = (1.0f - ageNormalised[i] * 0.01f) / inverseStartLifetime[i];
        r.startLifetime = 1.0f / inverseStartLifetime[i];
        r.subEmitterAccumulator[0] = subEmitterAccumulatorCount >= 1 ? subEmitterAccumulator[0][i] : 0.0f;
        r.subEmitterAccumulator[1] = subEmitterAccumulatorCount >= 2 ? subEmitterAccumulator[1][i] : 0.0f;
    }
}

// Empties the trigger lists only; collisionEvents keeps its entries.
void ParticleStorage::ClearEvents()
{
    for (ParticleTriggerList& list : triggerLists)
        list.clear();
}

// Appends without consulting recordCollisionEvents, so that decision lies with the caller.
void ParticleStorage::AddCollisionEvent(const float intersection[3], const float normal[3], const float velocity[3], int32_t colliderInstanceID,
    int32_t bodyInstanceID)
{
    ParticleCollisionEvent e;
    std::memcpy(e.intersection, intersection, sizeof(e.intersection));
    std::memcpy(e.normal, normal, sizeof(e.normal));
    std::memcpy(e.velocity, velocity, sizeof(e.velocity));
    e.colliderInstanceID = colliderInstanceID;
    e.bodyInstanceID = bodyInstanceID;
    collisionEvents.push_back(e);
}

// Brings the events of one body together. The sort is stable, so they keep the order in which they
// were recorded: bodies 7, 3, 7 become 3, 7, 7 with the first 7 still ahead.
void ParticleStorage::SortCollisionEvents()
{
    std::stable_sort(collisionEvents.begin(), collisionEvents.end(),
        [](const ParticleCollisionEvent& a, const ParticleCollisionEvent& b) { return a.bodyInstanceID < b.bodyInstanceID; });
}

// Writes beyond the size but within the capacity, so the particle count does not change. With 5
// particles, slots 5 to 7 copy slot 4. The copies do not follow later changes, so the call belongs
// after the last write to these arrays.
void ParticleStorage::FillTail()
{
    size_t count = GetParticleCount();
    if (count == 0 || (count & 3) == 0)
        return;
    size_t end = (count + 3) & ~size_t(3);
    auto fill = [&](ParticleFloatArray& a) {
        // Too little capacity or a buffer the array does not own means the padding is skipped for
        // that array.
        if (a.capacity() < end || !a.owns_data())
            return;
        float last = a[count - 1];
        for (size_t i = count; i < end; ++i)
            a.data()[i] = last;
    };
    // Only these attributes are padded; colours, seeds, inverse lifetimes, noise and custom data
    // are not, so a four-wide loop over those cannot rely on copies past the count.
    fill(positionX), fill(positionY), fill(positionZ);
    fill(velocityX), fill(velocityY), fill(velocityZ);
    fill(animatedVelocityX), fill(animatedVelocityY), fill(animatedVelocityZ);
    fill(sizeX);
    if (has3DSize)
        fill(sizeY), fill(sizeZ);
    if (hasCurrentSize)
    {
        fill(currentSizeX);
        if (has3DSize)
            fill(currentSizeY), fill(currentSizeZ);
    }
    if (has3DRotation)
        fill(rotationX), fill(rotationY);
    fill(rotationZ);
    fill(ageNormalised);
}
