// Accelerator texts from the settings: any text translates or is refused
// with a reason; a translation is never empty.

#include "fuzz.h"
#include "platform/accelerator.h"

using namespace kobalune;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto translated = platform::translate_accelerator(fuzz::as_text(data, size));
    if (translated.is_error())
        fuzz::require(!translated.error().message.empty(), "a refusal gives its reason");
    else
        fuzz::require(!translated->empty(), "a translation is never empty");
    return 0;
}
