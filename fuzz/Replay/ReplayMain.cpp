// Runs a fuzz target's entry point once over each input file named on the command line, so the seeds and
// every input that once broke a reader are checked on each ordinary test run, with the normal compiler
// and without the fuzzing engine. A failing input crashes or aborts this process, as it would the fuzzer.
#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    int replayed = 0;
    for (int i = 1; i < argc; ++i)
    {
        // Named before it runs, so that an input that crashes the process is the last one shown.
        printf("%s: ", argv[i]);
        fflush(stdout);
        FILE* in = fopen(argv[i], "rb");
        if (in == nullptr)
        {
            printf("cannot be opened\n");
            fprintf(stderr, "Cannot open the input %s.\n", argv[i]);
            return 1;
        }
        std::vector<uint8_t> bytes;
        uint8_t buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), in)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        fclose(in);
        // An empty file still reaches the target, as the fuzzer's own empty input does, through a valid pointer.
        const uint8_t empty = 0;
        LLVMFuzzerTestOneInput(bytes.empty() ? &empty : bytes.data(), bytes.size());
        printf("%zu bytes\n", bytes.size());
        ++replayed;
    }
    printf("Replayed %d inputs.\n", replayed);
    return 0;
}
