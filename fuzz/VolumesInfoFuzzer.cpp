// Util::ParseVolumesInfo on any text, and the distribution name taken from
// what it gives: no crash, no read out of bounds, and the name is a bare
// file name (no folder part).
#include "utils/PlatformFactsDetail.h"
#include "utils/Utils.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Korvel::Util::VolumesInfo volumes = Korvel::Util::ParseVolumesInfo(text);
    const std::string name = Korvel::Util::Detail::DistribNameFromVolumes(volumes);
    if (name.find('/') != std::string::npos) {
        std::abort();
    }
    return 0;
}
