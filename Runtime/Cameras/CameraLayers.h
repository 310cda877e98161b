#pragma once
// The two camera components without data of their own: the flare layer (its camera draws lens flares)
// and the GUI layer (its camera draws GUI elements, which register with the lighting's element registry).
#include <cstdint>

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
    // The layer is found on its camera's game object when drawing; it joins no list.
    void AddToManager() override {}
    void RemoveFromManager() override {}
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { Super::Transfer(transfer); }
    // The GUI element registry lives from here to the class clean-up.
    static void InitializeClass();
    static void CleanupClass();
};
// The GUI elements' owner hands in how their registry is made and destroyed.
void SetGUIElementRegistryLifetime(void (*create)(), void (*destroy)());

// True when the camera's game object holds an enabled and active flare layer.
bool CameraHasFlareLayer(const Behaviour& camera);
