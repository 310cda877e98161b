// orvix_managed_metadata <output path>: writes the metadata file of the classes linked into this tool.
#include <cstdio>
#include <string>

#include "Host/ManagedRuntime/Metadata.h"

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: %s <output path>\n", argv[0]);
        return 2;
    }
    std::string error;
    if (!mr::WriteMetadataFile(argv[1], error))
    {
        fprintf(stderr, "Could not write the metadata file: %s.\n", error.c_str());
        return 1;
    }
    return 0;
}
