#pragma once

// The file picker's filters. The pages name the extensions they accept in
// lower case ("gif", "mp4"); the import accepts a file by its content, so
// "CAT.GIF" and "clip.MP4" must show in the picker too.

#include <string>
#include <string_view>

namespace kobalune::platform {

/// A glob that matches names ending in "." and the extension in any letter
/// case: "gif" gives "*.[gG][iI][fF]". Glob characters in the extension
/// match only themselves.
std::string extension_pattern(std::string_view extension);

} // namespace kobalune::platform
