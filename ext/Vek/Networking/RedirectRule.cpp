#include "Vek/Networking/RedirectRule.h"

#include <boost/algorithm/string/predicate.hpp>

namespace Korvel {
namespace Networking {

const char* RedirectProtocolsFor(const std::string& url)
{
    // Only a URL that plainly starts on http may be sent to http. Anything
    // else (https, a URL without a scheme that libcurl would guess) is held
    // to https, the safe side of any doubt.
    return boost::algorithm::istarts_with(url, "http://") ? kTransferProtocols : "https";
}

} // namespace Networking
} // namespace Korvel
