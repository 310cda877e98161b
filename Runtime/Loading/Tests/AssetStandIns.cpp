/*
 * Gives the asset and component classes of the loading tests their constructors and registers them
 * with the object system. Each constructor only hands the memory label and creation mode up to its
 * base class, and each of the eight classes is then named in a class macro. Transfer registration
 * is narrower: it covers just the three classes that declare a Transfer method of their own.
 */
#include "Runtime/Loading/Tests/AssetStandIns.h"

#include "Runtime/Loading/ObjectTransferRegistration.h"

Texture::Texture(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode) {}
Texture2D::Texture2D(MemoryLabel label, ObjectCreationMode mode) : Texture(label, mode) {}
Shader::Shader(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode) {}
Material::Material(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode) {}
Renderer::Renderer(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}
MeshRenderer::MeshRenderer(MemoryLabel label, ObjectCreationMode mode) : Renderer(label, mode) {}
MonoBehaviour::MonoBehaviour(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode) {}
LightmapSettings::LightmapSettings(MemoryLabel label, ObjectCreationMode mode) : LevelGameManager(label, mode) {}
ORVIX_IMPLEMENT_CLASS(Texture, true)
ORVIX_IMPLEMENT_CLASS(Texture2D, true)
ORVIX_IMPLEMENT_CLASS(Shader, true)
ORVIX_IMPLEMENT_CLASS(Material, true)
ORVIX_IMPLEMENT_CLASS(Renderer, true)
ORVIX_IMPLEMENT_CLASS(MeshRenderer, true)
ORVIX_IMPLEMENT_CLASS(MonoBehaviour, false)
ORVIX_IMPLEMENT_CLASS(LightmapSettings, false)

// MeshRenderer has no registration of its own: it is transferred as a Renderer.
ORVIX_REGISTER_OBJECT_TRANSFER(Material)
ORVIX_REGISTER_OBJECT_TRANSFER(Renderer)
ORVIX_REGISTER_OBJECT_TRANSFER(MonoBehaviour)

