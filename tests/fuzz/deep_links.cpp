// Deep links: any text is a valid link or not; a valid link is of a known
// kind, and its own canonical text gives the same link back.

#include "links/deep_links.h"
#include "fuzz.h"

using namespace kobalune;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text = fuzz::as_text(data, size);
    (void)is_deep_link_arg(text);
    auto link = validate_deep_link(text);
    if (!link)
        return 0;
    fuzz::require(link->kind == "scene" || link->kind == "add" || link->kind == "gif", "a link's kind is a known one");
    auto again = validate_deep_link("kobalune://" + link->kind + "/" + link->slug);
    fuzz::require(again == link, "a link's canonical text gives the same link");
    return 0;
}
