// The transfers of the mesh classes, instantiated for every kind.
#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/Meshes/MeshTransfer.h"

ORVIX_REGISTER_OBJECT_TRANSFER(Mesh)
