// The URL parser: any text either fails or gives a URL whose serialisation
// parses again to itself, alone and as a reference against a base. The
// input is "base\nreference"; without a newline it is only a base.

#include "base/url.h"
#include "fuzz.h"

#include <string>

using namespace kobalune;

namespace {

void require_stable(const Url& url)
{
    std::string href = url.href();
    auto again = parse_url(href);
    fuzz::require(!again.is_error(), "a serialised URL parses again");
    fuzz::require(again->href() == href, "a serialised URL parses to itself");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text = fuzz::as_text(data, size);
    size_t newline = text.find('\n');
    auto base = parse_url(text.substr(0, newline));
    if (base.is_error())
        return 0;
    require_stable(*base);
    if (newline == std::string_view::npos)
        return 0;
    auto reference = parse_url(text.substr(newline + 1), *base);
    if (!reference.is_error())
        require_stable(*reference);
    return 0;
}
