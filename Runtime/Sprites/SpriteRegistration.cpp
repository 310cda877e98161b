// The transfers of the sprite classes, instantiated for every kind.
#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/Sprites/SpriteRenderer.h"
#include "Runtime/Sprites/SpriteTransfer.h"

ORVIX_REGISTER_OBJECT_TRANSFER(Sprite)
ORVIX_REGISTER_OBJECT_TRANSFER(SpriteRenderer)
