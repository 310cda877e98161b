// The stored classes of the object model, registered here because the object model sits below the
// transfer kinds' users. Classes of later subsystems register in their own libraries.
#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/Objects/GameObjects/Behaviour.h"
#include "Runtime/Objects/GameObjects/DelayedCallManager.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/BuildSettings.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/InputManager.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Managers/ResourceManager.h"
#include "Runtime/Objects/Managers/RuntimeInitializeOnLoadManager.h"
#include "Runtime/Objects/Managers/TagManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Player/StartupManagers.h"
#include "Runtime/Objects/Transform/RectTransform.h"
#include "Runtime/Objects/Transform/Transform.h"

// The order of these lines does not matter, because lookup compares types and walks from a class
// to its bases. Deleting a line still compiles, but the class is then transferred as its nearest
// registered base and its own fields are silently left out of reads, writes, type trees and
// reference visits. A new line needs the full class definition included above, as the macro
// instantiates the class's Transfer routine and converts an Object reference to it.
ORVIX_REGISTER_OBJECT_TRANSFER(EditorExtension)
ORVIX_REGISTER_OBJECT_TRANSFER(NamedObject)
ORVIX_REGISTER_OBJECT_TRANSFER(GameObject)
ORVIX_REGISTER_OBJECT_TRANSFER(Component)
ORVIX_REGISTER_OBJECT_TRANSFER(Behaviour)
ORVIX_REGISTER_OBJECT_TRANSFER(Transform)
ORVIX_REGISTER_OBJECT_TRANSFER(GameManager)
ORVIX_REGISTER_OBJECT_TRANSFER(TimeManager)
ORVIX_REGISTER_OBJECT_TRANSFER(ResourceManager)
ORVIX_REGISTER_OBJECT_TRANSFER(BuildSettings)
ORVIX_REGISTER_OBJECT_TRANSFER(PreloadData)
ORVIX_REGISTER_OBJECT_TRANSFER(RectTransform)
ORVIX_REGISTER_OBJECT_TRANSFER(DelayedCallManager)
ORVIX_REGISTER_OBJECT_TRANSFER(PlayerSettings)
ORVIX_REGISTER_OBJECT_TRANSFER(InputManager)
ORVIX_REGISTER_OBJECT_TRANSFER(TagManager)
ORVIX_REGISTER_OBJECT_TRANSFER(RuntimeInitializeOnLoadManager)
