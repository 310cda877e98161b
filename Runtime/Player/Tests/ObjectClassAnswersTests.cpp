// Per-object answers that must agree with the class attributes of every class linked into the player.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/Core/Type.h"

// Walks the runtime type registry, makes one object of each concrete class carrying the
// no-reference-scan attribute, and collects the names of those whose own answer disagrees.
TEST(ObjectClassAnswers, ObjectsOfNoReferenceScanClassesSkipTheScanThemselves)
{
    TypeRegistry* registry = GetTypeRegistry();
    ASSERT_NE(registry, nullptr);
    ASSERT_TRUE(registry->RuntimeTypesInitialized());
    std::vector<std::string> checked, wrong;
    for (uint32_t i = 0; i < registry->GetRuntimeTypeCount(); ++i)
    {
        const Type* type = registry->GetRuntimeType(i);
        // Abstract types and types without a factory cannot be instantiated, so they are passed
        // over.
        if (type == nullptr || type->isAbstract || type->factory == nullptr || !type->HasAttribute(&g_NoReferenceScanAttributeType))
            continue;
        Object* object = ObjectProduce(type, type, 0, kMemBaseObject, kCreateObjectDefault);
        ASSERT_NE(object, nullptr) << type->name;
        checked.push_back(type->name);
        if (!object->IsWithoutReferenceScan())
            wrong.push_back(type->name);
        DestroyObjectAndFree(object);
    }
    // Guards against an empty pass: if the filter above matched nothing, the wrong list would be
    // empty too.
    for (const char* name : {"MonoScript", "ResourceManager", "PreloadData", "TagManager", "Mesh", "AssetBundle"})
        EXPECT_NE(std::find(checked.begin(), checked.end(), name), checked.end()) << name;
    // The message is evaluated only on failure, so front() is never called on an empty list.
    EXPECT_TRUE(wrong.empty()) << wrong.front();
}
