/*
 * Compares two JSON trees recursively, settling numbers by kind and value first, then requiring
 * equal types before it descends into objects and arrays.
 */
#include "base/json.h"

namespace kobalune {

bool json_strictly_equal(const Json& a, const Json& b)
{
    // A number written with a fraction or an exponent is a float; one written
    // as a plain integer (signed or not) is an integer. The two never match.
    bool a_integer = a.is_number_integer();
    bool b_integer = b.is_number_integer();
    if (a.is_number() && b.is_number()) {
        if (a_integer != b_integer)
            return false;
        if (a_integer) {
            if (a.is_number_unsigned() && b.is_number_unsigned())
                return a.get<uint64_t>() == b.get<uint64_t>();
            if (a.is_number_unsigned() || b.is_number_unsigned()) {
                const Json& u = a.is_number_unsigned() ? a : b;
                const Json& s = a.is_number_unsigned() ? b : a;
                // The sign is tested before the cast, because -1 would otherwise turn into 2^64-1
                // and equal that unsigned number. A signed 5 and an unsigned 5 do match.
                return s.get<int64_t>() >= 0 && static_cast<uint64_t>(s.get<int64_t>()) == u.get<uint64_t>();
            }
            return a.get<int64_t>() == b.get<int64_t>();
        }
        return a.get<double>() == b.get<double>();
    }
    if (a.type() != b.type())
        return false;
    if (a.is_object()) {
        if (a.size() != b.size())
            return false;
        // Keys within an object are unique, so with equal sizes, finding each key of a in b also
        // rules out extra keys in b.
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !json_strictly_equal(*it, *other))
                return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (!json_strictly_equal(a[i], b[i]))
                return false;
        }
        return true;
    }
    // Strings, booleans and null end here; they hold no nested numbers whose kinds could differ.
    return a == b;
}

} // namespace kobalune
