#pragma once
// The registry of wind zones: each zone blows with its wind vector, scaled by its weight, on the targets
// it affects. The zones' owners add and remove them; the registry only holds their addresses.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Vector3.h"

enum WindZoneKind : int32_t
{
    kWindZoneDirectional = 0, // blows everywhere
    kWindZoneSpherical = 1,   // blows within its radius of its position
};

class GameObject;

struct WindZone
{
    int32_t kind;
    Vector3f position;
    float radius;
    Vector3f windVector;
    float weight;
    // The strength swells and ebbs around its weight by this share, at this rate (0: steady).
    float pulseMagnitude = 0.0f;
    float pulseFrequency = 0.0f;
    // The zone's owner; where it has a transform, particle winds take the zone's place and direction from
    // that transform (translation and unnormalised z axis) rather than from the fields above.
    const GameObject* gameObject = nullptr;
};

// What a wind query asks about.
struct WindTarget
{
    Vector3f position;
};

class WindManager
{
public:
    // A zone is listed at most once; it must be removed before it goes away.
    void AddZone(const WindZone* zone);
    void RemoveZone(const WindZone* zone);
    int32_t GetZoneCount() const { return static_cast<int32_t>(m_Zones.size()); }
    // The zones in the order they were added; null outside [0, count).
    const WindZone* GetZone(int32_t index) const
    {
        return index >= 0 && index < GetZoneCount() ? m_Zones[static_cast<size_t>(index)] : nullptr;
    }

    // The sum, over the zones of the kind that affect the target, of wind vector times weight; zero when
    // none does.
    Vector3f ComputeWind(const WindTarget& target, int32_t kind) const;

private:
    dynamic_array<const WindZone*> m_Zones{kMemWind};
};

// Created on first use; destroyed by the runtime clean-up.
WindManager& GetWindManager();
