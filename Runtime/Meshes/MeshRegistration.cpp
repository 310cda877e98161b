// The transfers of the mesh and renderer classes, instantiated for every kind.
#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Meshes/MeshTransfer.h"

ORVIX_REGISTER_OBJECT_TRANSFER(Mesh)
ORVIX_REGISTER_OBJECT_TRANSFER(Renderer)
ORVIX_REGISTER_OBJECT_TRANSFER(MeshFilter)
ORVIX_REGISTER_OBJECT_TRANSFER(MeshRenderer)
