/*
 * Makes random version 4 UUIDs through libuuid and checks whether a text has the hyphenated shape
 * of one.
 */
#include "base/uuid.h"

#include <uuid/uuid.h>

namespace kobalune {

std::string new_uuid_v4()
{
    uuid_t bytes;
    uuid_generate_random(bytes);
    // Room for 36 characters and the terminator that uuid_unparse_lower writes; the returned
    // string leaves the terminator out.
    char text[37];
    uuid_unparse_lower(bytes, text);
    return std::string(text, 36);
}

bool is_uuid_text(const std::string& text)
{
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
            continue;
        }
        bool is_hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!is_hex)
            return false;
    }
    return true;
}

} // namespace kobalune
