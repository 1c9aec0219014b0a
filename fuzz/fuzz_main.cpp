// The libFuzzer entry of one target; KESTREL_FUZZ_ENTRY names its function.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return kestrel::fuzz::KESTREL_FUZZ_ENTRY(data, size);
}
