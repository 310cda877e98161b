#include "Host/VR/VRIntegration.h"

#include <map>
#include <string>

namespace
{
std::map<std::string, const VRIntegrationClass*>& Classes()
{
    static std::map<std::string, const VRIntegrationClass*> s_Classes;
    return s_Classes;
}

const VRIntegrationClass* Find(const char* className)
{
    auto it = Classes().find(className ? className : "");
    return it == Classes().end() ? nullptr : it->second;
}
} // namespace

void VRIntegrationRegisterClass(const char* className, const VRIntegrationClass* integration)
{
    if (integration)
        Classes()[className] = integration;
    else
        Classes().erase(className);
}

bool VRIntegrationLoadPlugin(const char* className, const char* libraryName, void* table, size_t tableSize)
{
    const VRIntegrationClass* c = Find(className);
    return c && c->loadPlugin && c->loadPlugin(libraryName, table, tableSize);
}

void VRIntegrationSetEnableTransitionView(const char* className, bool enabled)
{
    if (const VRIntegrationClass* c = Find(className); c && c->setEnableTransitionView)
        c->setEnableTransitionView(enabled);
}

void VRIntegrationOnVRChangedEnableStatus(const char* className, bool enabled)
{
    if (const VRIntegrationClass* c = Find(className); c && c->onVRChangedEnableStatus)
        c->onVRChangedEnableStatus(enabled);
}
