// Semantic versions: any text parses or not; parsed versions are ordered
// consistently. The input is "a b": both halves are read and compared.

#include "updates/semver.h"
#include "fuzz.h"

using namespace kobalune;

namespace {

int sign(int value)
{
    return (value > 0) - (value < 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text = fuzz::as_text(data, size);
    size_t space = text.find(' ');
    auto a = parse_semver(text.substr(0, space));
    if (a)
        fuzz::require(compare_semver(*a, *a) == 0, "a version equals itself");
    if (space == std::string_view::npos)
        return 0;
    auto b = parse_semver(text.substr(space + 1));
    if (a && b)
        fuzz::require(sign(compare_semver(*a, *b)) == -sign(compare_semver(*b, *a)), "precedence is antisymmetric");
    return 0;
}
