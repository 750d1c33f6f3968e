// minisign keys and signatures: any text reads as a key, a signature or
// neither, and no signature ever verifies under a key whose secret half
// nobody has (the built-in default key's was never kept).

#include "updates/minisign.h"
#include "fuzz.h"

using namespace kobalune;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text = fuzz::as_text(data, size);
    (void)read_minisign_public_key(text);
    auto signature = read_minisign_signature(text);
    if (signature.is_error())
        return 0;
    static const auto key = read_minisign_public_key(KOBALUNE_UPDATE_PUBLIC_KEY);
    fuzz::require(!key.is_error(), "the built-in key reads");
    MinisignHasher hasher;
    hasher.update(text);
    fuzz::require(verify_minisign(*key, *signature, hasher.finish()).is_error(), "nothing verifies without the secret key");
    return 0;
}
