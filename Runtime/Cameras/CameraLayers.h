#pragma once
// The two camera components without data of their own: the flare layer (its camera draws lens flares)
// and the GUI layer (its camera draws GUI elements), and the registry the GUI elements join.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Objects/GameObjects/Behaviour.h"

class FlareLayer : public Behaviour
{
    ORVIX_DECLARE_OBJECT(FlareLayer, Behaviour)
public:
    void AddToManager() override;
    void RemoveFromManager() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { Super::Transfer(transfer); }
};

class GUILayer : public Behaviour
{
    ORVIX_DECLARE_OBJECT(GUILayer, Behaviour)
public:
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { Super::Transfer(transfer); }
};

// True when the camera's game object holds an enabled and active flare layer.
bool CameraHasFlareLayer(const Behaviour& camera);

// GUI elements by instance id, ascending. Changes queue up and apply, in order, before the set is read.
void GUIElementRegistryInsert(int32_t instanceID);
void GUIElementRegistryErase(int32_t instanceID);
bool GUIElementRegistryFind(int32_t instanceID);
void GUIElementRegistryClear();
void GUIElementRegistryCopy(dynamic_array<int32_t>& out);
