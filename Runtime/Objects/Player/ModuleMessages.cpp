/*
 * Defines message identifiers as global objects, each built from a name, a mask of option bits
 * and, where the message carries a payload, the address of a type record. Within one translation
 * unit such objects are constructed from top to bottom, so moving a definition changes the
 * construction order that the section comments fix. The records at the top serve the 2D and
 * tilemap entries, which need an address to point at even though no class stands behind it.
 */
#include "Runtime/Objects/Player/ModuleMessages.h"

#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/Core/Type.h"

// The records must be constant-initialised: the identifiers below take their addresses during static
// initialisation, in whatever order the units run.
Type g_TypeRecord_AbsentCompositeCollider2D = ORVIX_UNREGISTERED_TYPE_RECORD;
Type g_TypeRecord_AbsentCollider2D = ORVIX_UNREGISTERED_TYPE_RECORD;
Type g_TypeRecord_AbsentJoint2D = ORVIX_UNREGISTERED_TYPE_RECORD;
Type g_TypeRecord_AbsentTilemap = ORVIX_UNREGISTERED_TYPE_RECORD;
Type g_TypeRecord_AbsentTileChangeData = ORVIX_UNREGISTERED_TYPE_RECORD;

namespace
{
// The three masks below add the tracked bit, the enabled-only bit or both; a message given 0
// instead has none of these bits, the one for scripts included.
constexpr int32_t kScripts = kMessageScriptsReceive;
constexpr int32_t kScriptsTracked = kMessageScriptsReceive | kMessageTrackedInMask;
constexpr int32_t kEnabledTracked = kMessageScriptsOnlyWhenEnabled | kMessageTrackedInMask;
constexpr int32_t kScriptsEnabledTracked = kMessageScriptsReceive | kMessageScriptsOnlyWhenEnabled | kMessageTrackedInMask;
} // namespace

// Animation, in this order.
MessageIdentifier kAnimatorMove("OnAnimatorMove", kScriptsEnabledTracked);
MessageIdentifier kAnimatorMoveBuiltin("OnAnimatorMoveBuiltin", 0, &g_NonObjectTypeRecord_RootMotionData);
MessageIdentifier kAnimatorIK("OnAnimatorIK", kScriptsEnabledTracked, &g_NonObjectTypeRecord_int);

// Particles and physics, in this order.
MessageIdentifier kParticleCollisionEvent("OnParticleCollision", kScripts, TypeOf(GameObject));
MessageIdentifier kParticleTriggerEvent("OnParticleTrigger", kScripts);
MessageIdentifier kEnterTrigger("OnTriggerEnter", kScripts, TypeOf(Collider));
MessageIdentifier kExitTrigger("OnTriggerExit", kScripts, TypeOf(Collider));
// Stay carries the tracked bit, while enter and exit above do not; the three contact messages
// below all have it.
MessageIdentifier kStayTrigger("OnTriggerStay", kScriptsTracked, TypeOf(Collider));
MessageIdentifier kEnterContact("OnCollisionEnter", kScriptsTracked, &g_NonObjectTypeRecord_Collision);
MessageIdentifier kExitContact("OnCollisionExit", kScriptsTracked, &g_NonObjectTypeRecord_Collision);
MessageIdentifier kStayContact("OnCollisionStay", kScriptsTracked, &g_NonObjectTypeRecord_Collision);
MessageIdentifier kJointBreak("OnJointBreak", kScripts, &g_NonObjectTypeRecord_float);
// The one message here whose mask has the enabled-only bit without the general script bit.
MessageIdentifier kDidVelocityChange("OnDidVelocityChange", kEnabledTracked, &g_NonObjectTypeRecord_Vector3f);

// Registrations left by the absent 2D physics, terrain and tilemap modules.
MessageIdentifier kCompositeColliderAdded("OnCompositeColliderAdded", 0, &g_TypeRecord_AbsentCompositeCollider2D);
MessageIdentifier kCompositeColliderRemoved("OnCompositeColliderRemoved", 0, &g_TypeRecord_AbsentCompositeCollider2D);
MessageIdentifier kEnterContact2D("OnCollisionEnter2D", kScriptsTracked, &g_NonObjectTypeRecord_Collision2D);
MessageIdentifier kExitContact2D("OnCollisionExit2D", kScriptsTracked, &g_NonObjectTypeRecord_Collision2D);
MessageIdentifier kStayContact2D("OnCollisionStay2D", kScriptsTracked, &g_NonObjectTypeRecord_Collision2D);
MessageIdentifier kEnterTrigger2D("OnTriggerEnter2D", kScripts, &g_TypeRecord_AbsentCollider2D);
MessageIdentifier kExitTrigger2D("OnTriggerExit2D", kScripts, &g_TypeRecord_AbsentCollider2D);
// Unlike its 3D counterpart, this stay message has no tracked bit, so the two sets are not
// interchangeable.
MessageIdentifier kStayTrigger2D("OnTriggerStay2D", kScripts, &g_TypeRecord_AbsentCollider2D);
MessageIdentifier kJointBreak2D("OnJointBreak2D", kScripts, &g_TypeRecord_AbsentJoint2D);
// The payload is a plain int; the fourth argument supplies a separate type name for it.
MessageIdentifier kTerrainChanged("OnTerrainChanged", kScripts, &g_NonObjectTypeRecord_int, "TerrainChangedFlags");
MessageIdentifier kTilemapChanged("OnTilemapChanged", 0, &g_TypeRecord_AbsentTilemap);
// The leading "k" is part of the registered string here and in the next entry, unlike in the other
// names.
MessageIdentifier kTilemapTilePreChange("kOnTilemapTilePreChange", 0, &g_TypeRecord_AbsentTileChangeData);
MessageIdentifier kTilemapTileChanged("kOnTilemapTileChanged", 0, &g_TypeRecord_AbsentTileChangeData);
