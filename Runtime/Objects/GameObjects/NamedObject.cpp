#include "Runtime/Objects/GameObjects/NamedObject.h"

#include <cstring>

NamedObject::NamedObject(MemoryLabel label, ObjectCreationMode mode) : EditorExtension(label, mode) {}
NamedObject::~NamedObject() {}

void NamedObject::SetName(const char* name)
{
    if (strcmp(m_Name.c_str(), name ? name : "") != 0)
        m_Name.Assign(name, GetMemoryLabel());
}

// Frees only its name: safe on the batch-deletion thread.
ORVIX_IMPLEMENT_CLASS(NamedObject, true)
