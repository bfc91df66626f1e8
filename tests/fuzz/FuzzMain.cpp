// One libFuzzer program per reader; DIVARI_FUZZ_ENTRY names its entry.
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    divari::fuzz::QuietLibraries();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return DIVARI_FUZZ_ENTRY(data, size);
}
