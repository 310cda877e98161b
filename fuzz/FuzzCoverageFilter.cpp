// Limits the coverage a fuzz target reports to the fuzzer to the functions of the reader it fuzzes. Every
// target links most of the player, and the fuzzer scans, clears and books every counter it is given on each
// input: 200-590 thousand of them, most in code no input steers. The target's list (fuzz/coverage/<target>,
// compiled in as FuzzCoverageList.inc) names fragments of mangled function names; a function counts when
// its name holds one, and so do the file-local functions laid out between counted ones or right beside one
// (a reader's own helpers in an anonymous namespace carry no class name). The other counters still count,
// unread.
//
// The link wraps the two calls by which instrumented code hands its counter and program-counter tables to
// the fuzzer (-Wl,--wrap), and each run of counted functions is handed over as a module of its own.
//
// Comparison tracing is limited the same way. Instrumented code reports every comparison, switch, division,
// array index and indirect call, and the sanitizer's string and memory comparisons report theirs; the fuzzer
// books each operand pair in its tables for the mutator, a quarter or more of a run when all of the player
// reports. The link wraps those callbacks too: a wrapper looks its caller up in a bit table of the counted
// functions' code (a bit per 16 bytes, functions being laid out 16-aligned) and returns unless it is set.
// A counted caller's report goes on as a tail call, so that the fuzzer still reads the caller's address.
// (Built with ORVIX_FUZZ_FILTER_COMPARISONS; a target whose reader makes most comparisons goes without.)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" void __real___sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);
extern "C" void __real___sanitizer_cov_pcs_init(const uintptr_t* start, const uintptr_t* stop);
extern "C" void __wrap___sanitizer_cov_pcs_init(const uintptr_t* start, const uintptr_t* stop);

namespace
{
const char* const kFragments[] = {
#include "FuzzCoverageList.inc"
};

struct Function
{
    uintptr_t start, end;
    bool local, counted;
};

// The fuzzer keeps at most 4096 modules.
constexpr size_t kMostRuns = 4000;

// The traced code: bit g of bits stands for the bytes [base + 16 g, base + 16 g + 16). Before the table is
// made (comparisons in start-up code, which the fuzzer ignores anyway) nothing is traced; when the
// executable cannot be read, everything is. One cache line, read on every comparison.
constexpr unsigned kGrainShift = 4;
struct alignas(64) TracedCode
{
    uintptr_t base = 0;
    uintptr_t grains = 0;
    const uint64_t* bits = nullptr;
    bool elsewhere = false;
};
TracedCode s_Traced;

uint8_t* s_Counters = nullptr;
uint8_t* s_CountersEnd = nullptr;
const uintptr_t* s_Pcs = nullptr;
const uintptr_t* s_PcsEnd = nullptr;

bool Counted(const char* name)
{
    for (const char* fragment : kFragments)
        if (strstr(name, fragment) != nullptr)
            return true;
    return false;
}

// The executable's function symbols, at their run-time addresses, sorted; empty when it cannot be read.
std::vector<Function> ReadFunctions()
{
    std::vector<Function> functions;
    const int fd = open("/proc/self/exe", O_RDONLY);
    if (fd < 0)
        return functions;
    struct stat st;
    void* image = fstat(fd, &st) == 0 ? mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    close(fd);
    if (image == MAP_FAILED)
        return functions;
    const auto* bytes = static_cast<const uint8_t*>(image);
    const auto* header = static_cast<const Elf64_Ehdr*>(image);
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes + header->e_shoff);
    uintptr_t bias = 0;
    bool biasKnown = false;
    for (uint16_t s = 0; s < header->e_shnum; ++s)
    {
        if (sections[s].sh_type != SHT_SYMTAB)
            continue;
        const auto* symbols = reinterpret_cast<const Elf64_Sym*>(bytes + sections[s].sh_offset);
        const char* names = reinterpret_cast<const char*>(bytes + sections[sections[s].sh_link].sh_offset);
        const size_t count = sections[s].sh_size / sizeof(Elf64_Sym);
        for (size_t i = 0; i < count; ++i)
        {
            const Elf64_Sym& symbol = symbols[i];
            const char* name = names + symbol.st_name;
            if (strcmp(name, "__wrap___sanitizer_cov_pcs_init") == 0)
            {
                bias = reinterpret_cast<uintptr_t>(&__wrap___sanitizer_cov_pcs_init) - symbol.st_value;
                biasKnown = true;
            }
            if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_size == 0)
                continue;
            const bool local = ELF64_ST_BIND(symbol.st_info) == STB_LOCAL || strstr(name, "_GLOBAL__N_") != nullptr;
            functions.push_back(Function{symbol.st_value, symbol.st_value + symbol.st_size, local, Counted(name)});
        }
    }
    munmap(image, static_cast<size_t>(st.st_size));
    if (!biasKnown)
        return {};
    for (Function& f : functions)
    {
        f.start += bias;
        f.end += bias;
    }
    std::sort(functions.begin(), functions.end(), [](const Function& a, const Function& b) { return a.start < b.start; });
    // A stretch of file-local functions counts when a counted function lies on either side of it.
    for (size_t i = 0; i < functions.size();)
    {
        if (!functions[i].local || functions[i].counted)
        {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < functions.size() && functions[end].local && !functions[end].counted)
            ++end;
        const bool beside = (i > 0 && functions[i - 1].counted) || (end < functions.size() && functions[end].counted);
        for (size_t k = i; k < end; ++k)
            functions[k].counted = beside;
        i = end;
    }
    return functions;
}

void MakeTracedTable(const std::vector<Function>& functions)
{
    uintptr_t first = UINTPTR_MAX, last = 0;
    for (const Function& f : functions)
        if (f.counted)
        {
            first = std::min(first, f.start);
            last = std::max(last, f.end);
        }
    if (first >= last)
        return;
    const uintptr_t base = first & ~((uintptr_t{1} << kGrainShift) - 1);
    const uintptr_t grains = ((last - base) >> kGrainShift) + 1;
    // Never freed: comparisons go on in exit handlers.
    auto* bits = static_cast<uint64_t*>(calloc((grains + 63) / 64, sizeof(uint64_t)));
    if (bits == nullptr)
        return;
    for (const Function& f : functions)
        if (f.counted)
            for (uintptr_t g = (f.start - base) >> kGrainShift; g <= (f.end - 1 - base) >> kGrainShift; ++g)
                bits[g >> 6] |= uint64_t{1} << (g & 63);
    s_Traced.bits = bits;
    s_Traced.base = base;
    s_Traced.grains = grains;
}

void HandOver()
{
    const size_t total = static_cast<size_t>(s_CountersEnd - s_Counters);
    const std::vector<Function> functions = ReadFunctions();
    if (functions.empty() || static_cast<size_t>(s_PcsEnd - s_Pcs) != 2 * total)
    {
        fprintf(stderr, "INFO: coverage not limited: the executable's functions could not be read\n");
        s_Traced.elsewhere = true;
        __real___sanitizer_cov_8bit_counters_init(s_Counters, s_CountersEnd);
        __real___sanitizer_cov_pcs_init(s_Pcs, s_PcsEnd);
        return;
    }
    // Runs of counted counters [first, last).
    // The table follows the code's layout, so the function of each entry is mostly the last one or the next.
    std::vector<std::pair<size_t, size_t>> runs;
    size_t at = 0;
    for (size_t i = 0; i < total; ++i)
    {
        const uintptr_t pc = s_Pcs[2 * i];
        if (pc < functions[at].start || (at + 1 < functions.size() && pc >= functions[at + 1].start))
        {
            while (at + 1 < functions.size() && pc >= functions[at + 1].start && (at + 2 == functions.size() || pc < functions[at + 2].start))
                ++at;
            if (pc < functions[at].start || (at + 1 < functions.size() && pc >= functions[at + 1].start))
            {
                auto it = std::upper_bound(functions.begin(), functions.end(), pc, [](uintptr_t p, const Function& f) { return p < f.start; });
                at = it == functions.begin() ? 0 : static_cast<size_t>(it - functions.begin()) - 1;
            }
        }
        const bool counted = pc >= functions[at].start && pc < functions[at].end && functions[at].counted;
        if (!counted)
            continue;
        if (!runs.empty() && runs.back().second == i)
            runs.back().second = i + 1;
        else
            runs.emplace_back(i, i + 1);
    }
    // Too many runs for the fuzzer's module table: close the smallest gaps, counting what lies in them.
    while (runs.size() > kMostRuns)
    {
        std::vector<size_t> gaps;
        for (size_t r = 1; r < runs.size(); ++r)
            gaps.push_back(runs[r].first - runs[r - 1].second);
        std::vector<size_t> sorted = gaps;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(runs.size() - kMostRuns), sorted.end());
        const size_t limit = sorted[runs.size() - kMostRuns];
        std::vector<std::pair<size_t, size_t>> merged{runs.front()};
        for (size_t r = 1; r < runs.size(); ++r)
            if (gaps[r - 1] <= limit && merged.size() + (runs.size() - r) > kMostRuns)
                merged.back().second = runs[r].second;
            else
                merged.push_back(runs[r]);
        runs.swap(merged);
    }
    size_t counted = 0;
    for (const auto& [first, last] : runs)
    {
        __real___sanitizer_cov_8bit_counters_init(s_Counters + first, s_Counters + last);
        __real___sanitizer_cov_pcs_init(s_Pcs + 2 * first, s_Pcs + 2 * last);
        counted += last - first;
    }
    fprintf(stderr, "INFO: coverage limited to the reader: %zu of %zu counters in %zu runs\n", counted, total, runs.size());
    MakeTracedTable(functions);
}
} // namespace

extern "C" void __wrap___sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop)
{
    // Tables of a second module, if any, go over whole.
    if (s_Counters != nullptr)
        return __real___sanitizer_cov_8bit_counters_init(start, stop);
    s_Counters = start;
    s_CountersEnd = stop;
    if (s_Pcs != nullptr)
        HandOver();
}

extern "C" void __wrap___sanitizer_cov_pcs_init(const uintptr_t* start, const uintptr_t* stop)
{
    if (s_Pcs != nullptr)
        return __real___sanitizer_cov_pcs_init(start, stop);
    s_Pcs = start;
    s_PcsEnd = stop;
    if (s_Counters != nullptr)
        HandOver();
}

#if ORVIX_FUZZ_FILTER_COMPARISONS
// The wrappers run on every comparison of the whole player: no instrumentation of their own (which would
// also call back into them), and the caller's check inline.
#define ORVIX_UNTRACED extern "C" __attribute__((no_sanitize("address", "undefined", "coverage")))

namespace
{
__attribute__((always_inline, no_sanitize("address", "undefined", "coverage"))) inline bool Traced(const void* pc)
{
    const uintptr_t grain = (reinterpret_cast<uintptr_t>(pc) - s_Traced.base) >> kGrainShift;
    if (grain >= s_Traced.grains)
        return s_Traced.elsewhere;
    return ((s_Traced.bits[grain >> 6] >> (grain & 63)) & 1) != 0;
}

// A comparison site reports its first kMostRepeats comparisons of each input. A reader's loops over
// particles, array elements or characters compare at the same site thousands of times an input, half of a
// run's time in the fuzzer's bookkeeping; the repeats only push other sites' operands out of the fuzzer's
// small table of recent comparisons. Each slot holds the input it last counted for (high 24 bits) and its
// count; sites sharing a slot share its count. Worker threads race on the slots harmlessly.
constexpr unsigned kSiteBits = 14;
constexpr uint32_t kMostRepeats = 64;
uint32_t s_Sites[1u << kSiteBits];
uint32_t s_Input = 1;

__attribute__((always_inline, no_sanitize("address", "undefined", "coverage"))) inline bool Repeated(const void* pc)
{
    const uintptr_t at = reinterpret_cast<uintptr_t>(pc);
    uint32_t& slot = s_Sites[(at ^ (at >> kSiteBits)) & ((1u << kSiteBits) - 1)];
    if ((slot >> 8) != s_Input)
    {
        slot = (s_Input << 8) | 1;
        return false;
    }
    if ((slot & 0xff) >= kMostRepeats)
        return true;
    ++slot;
    return false;
}
} // namespace

// Each input starts the comparison sites' counts afresh.
extern "C" int __real_LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
ORVIX_UNTRACED int __wrap_LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    s_Input = (s_Input + 1) & 0xffffff;
    return __real_LLVMFuzzerTestOneInput(data, size);
}

// Callbacks the fuzzer reads the caller's return address in: checked on it and forwarded as a tail call.
// The sanitizer's string and memory hooks below have no repeat limit: a reader compares a name read from
// its input at one site for every field, and each name is worth the fuzzer's knowing.
#define ORVIX_TRACE_CALLBACK(name, params, args)                   \
    extern "C" void __real_##name params;                          \
    ORVIX_UNTRACED void __wrap_##name params                       \
    {                                                              \
        void* const pc = __builtin_return_address(0);              \
        if (!Traced(pc) || Repeated(pc))                           \
            return;                                                \
        [[clang::musttail]] return __real_##name args;             \
    }
ORVIX_TRACE_CALLBACK(__sanitizer_cov_trace_cmp1, (uint8_t a, uint8_t b), (a, b))
ORVIX_TRACE_CALLBACK(__sanitizer_cov_trace_cmp2, (uint16_t a, uint16_t b), (a, b))
ORVIX_TRACE_CALLBACK(__sanitizer_cov_trace_cmp4, (uint32_t a, uint32_t b), (a, b))
ORVIX_TRACE_CALLBACK(__sanitizer_cov_trace_cmp8, (uint64_t a, uint64_t b), (a, b))
ORVIX_TRACE_CALLBACK(__sanitizer_cov_trace_const_cmp1, (uint8_t a, uint8_t b), (a, b))
ORVIX_TRACE_CALLBACK(__sanitizer_cov_trace_const_cmp2, (uint16_t a, uint16_t b), (a, b))
ORVIX_TRACE_CALLBACK(__sanitizer_cov_trace_const_cmp4, (uint32_t a, uint32_t b), (a, b))
ORVIX_TRACE_CALLBACK(__sanitizer_cov_trace_const_cmp8, (uint64_t a, uint64_t b), (a, b))
ORVIX_TRACE_CALLBACK(__sanitizer_cov_trace_switch, (uint64_t value, uint64_t* cases), (value, cases))
ORVIX_TRACE_CALLBACK(__sanitizer_cov_trace_div4, (uint32_t value), (value))
ORVIX_TRACE_CALLBACK(__sanitizer_cov_trace_div8, (uint64_t value), (value))
ORVIX_TRACE_CALLBACK(__sanitizer_cov_trace_gep, (uintptr_t index), (index))
ORVIX_TRACE_CALLBACK(__sanitizer_cov_trace_pc_indir, (uintptr_t callee), (callee))

// The sanitizer's comparison hooks, which are handed the caller's address.
#define ORVIX_COMPARISON_HOOK(name, params, args)                  \
    extern "C" void __real_##name params;                          \
    ORVIX_UNTRACED void __wrap_##name params                       \
    {                                                              \
        if (!Traced(pc))                                           \
            return;                                                \
        [[clang::musttail]] return __real_##name args;             \
    }
ORVIX_COMPARISON_HOOK(__sanitizer_weak_hook_memcmp, (void* pc, const void* a, const void* b, size_t n, int result), (pc, a, b, n, result))
ORVIX_COMPARISON_HOOK(__sanitizer_weak_hook_strncmp, (void* pc, const char* a, const char* b, size_t n, int result), (pc, a, b, n, result))
ORVIX_COMPARISON_HOOK(__sanitizer_weak_hook_strcmp, (void* pc, const char* a, const char* b, int result), (pc, a, b, result))
ORVIX_COMPARISON_HOOK(__sanitizer_weak_hook_strncasecmp, (void* pc, const char* a, const char* b, size_t n, int result), (pc, a, b, n, result))
ORVIX_COMPARISON_HOOK(__sanitizer_weak_hook_strcasecmp, (void* pc, const char* a, const char* b, int result), (pc, a, b, result))
ORVIX_COMPARISON_HOOK(__sanitizer_weak_hook_strstr, (void* pc, const char* a, const char* b, char* result), (pc, a, b, result))
ORVIX_COMPARISON_HOOK(__sanitizer_weak_hook_strcasestr, (void* pc, const char* a, const char* b, char* result), (pc, a, b, result))
ORVIX_COMPARISON_HOOK(__sanitizer_weak_hook_memmem, (void* pc, const void* a, size_t an, const void* b, size_t bn, void* result), (pc, a, an, b, bn, result))
#endif
