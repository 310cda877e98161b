#pragma once
// Script messages that core code sends on behalf of optional modules (animation, particles, physics), and
// those the absent 2D physics, terrain and tilemap modules still register: every one of them takes part
// in the numbering of all messages even when nothing sends it.
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"

// Payload of "OnAnimatorMoveBuiltin": the Animator's root motion of the frame; a receiver that consumes it
// sets handled.
struct RootMotionData
{
    Vector3f deltaPosition;
    Quaternionf rotation;
    float gravityWeight;
    bool handled;
};

extern MessageIdentifier kAnimatorMove;
extern MessageIdentifier kAnimatorMoveBuiltin;
extern MessageIdentifier kAnimatorIK;
extern MessageIdentifier kParticleCollisionEvent;
extern MessageIdentifier kParticleTriggerEvent;
extern MessageIdentifier kEnterTrigger;
extern MessageIdentifier kExitTrigger;
extern MessageIdentifier kStayTrigger;
extern MessageIdentifier kEnterContact;
extern MessageIdentifier kExitContact;
extern MessageIdentifier kStayContact;
extern MessageIdentifier kJointBreak;
extern MessageIdentifier kDidVelocityChange;

extern MessageIdentifier kCompositeColliderAdded;
extern MessageIdentifier kCompositeColliderRemoved;
extern MessageIdentifier kEnterContact2D;
extern MessageIdentifier kExitContact2D;
extern MessageIdentifier kStayContact2D;
extern MessageIdentifier kEnterTrigger2D;
extern MessageIdentifier kExitTrigger2D;
extern MessageIdentifier kStayTrigger2D;
extern MessageIdentifier kJointBreak2D;
extern MessageIdentifier kTerrainChanged;
extern MessageIdentifier kTilemapChanged;
extern MessageIdentifier kTilemapTilePreChange;
extern MessageIdentifier kTilemapTileChanged;

// Type records of the absent modules' classes: nothing registers them, so they stay unassigned.
extern Type g_TypeRecord_AbsentCompositeCollider2D;
extern Type g_TypeRecord_AbsentCollider2D;
extern Type g_TypeRecord_AbsentJoint2D;
extern Type g_TypeRecord_AbsentTilemap;
extern Type g_TypeRecord_AbsentTileChangeData;
