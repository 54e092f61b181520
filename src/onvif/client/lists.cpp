// What a bounded list needs beyond its template: the token rule and the warning for a list that was cut.
#include "onvif/client/lists.h"

#include "common/logging.h"
#include "common/text.h"

namespace tessivo::onvif {

bool has_token(const Match& match)
{
    return !trim(match.group(1).value_or("")).empty();
}

void warn_cut_list(std::string_view source, std::size_t listed, std::string_view what, std::size_t kept)
{
    log::core().warn("{} lists {} {}; only the first {} are kept", address_for_log(source), listed, what, kept);
}

} // namespace tessivo::onvif
