/*
 * Keeps a list of zone addresses without owning them and adds up the wind of those that reach a
 * target.
 */
#include "Runtime/Objects/Player/WindManager.h"

#include "Runtime/Foundation/Modules/RuntimeStatic.h"

namespace
{
RuntimeStatic<WindManager> s_WindManager(kMemWind, nullptr, nullptr, kRuntimeStaticCreateOnFirstUse);

bool Affects(const WindZone& zone, const WindTarget& target)
{
    if (zone.kind == kWindZoneDirectional)
        return true;
    // Compares squares to avoid a square root, and the edge counts as inside. With radius 2, a
    // target 1 away passes (1 <= 4) and one 10 away does not (100 > 4).
    return SqrMagnitude(target.position - zone.position) <= zone.radius * zone.radius;
}
} // namespace

void WindManager::AddZone(const WindZone* zone)
{
    if (zone == nullptr)
        return;
    // Duplicates are found by address; two zones with equal fields are both listed.
    for (const WindZone* listed : m_Zones)
        if (listed == zone)
            return;
    m_Zones.push_back(zone);
}

void WindManager::RemoveZone(const WindZone* zone)
{
    for (auto it = m_Zones.begin(); it != m_Zones.end(); ++it)
    {
        if (*it == zone)
        {
            m_Zones.erase(it);
            // Erasing invalidates the iterator, and AddZone allows no second entry, so the search
            // ends here.
            return;
        }
    }
}

Vector3f WindManager::ComputeWind(const WindTarget& target, int32_t kind) const
{
    Vector3f sum = Vector3f::zero;
    for (const WindZone* zone : m_Zones)
        if (zone->kind == kind && Affects(*zone, target))
            sum += zone->windVector * zone->weight;
    return sum;
}

WindManager& GetWindManager() { return *s_WindManager; }
