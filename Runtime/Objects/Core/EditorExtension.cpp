/*
 * Passes construction on to Object and supplies the class's registration function.
 */
#include "Runtime/Objects/Core/EditorExtension.h"

EditorExtension::EditorExtension(MemoryLabel label, ObjectCreationMode mode) : Object(label, mode) {}
EditorExtension::~EditorExtension() {}

ORVIX_IMPLEMENT_CLASS(EditorExtension, true)
