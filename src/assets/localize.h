#pragma once

// Before a character goes on screen its source is made self-contained: every
// file its definition names must load from this machine or from the
// compiled-in content, because the stage page draws nothing else. Remote files
// are fetched into the download cache and their URLs replaced by the copies.

#include "assets/remote_cache.h"
#include "base/json.h"
#include "model/overlay.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kobalune {

class Core;

/// Where a source came from, as far as trusting its files goes: only the
/// program's own characters may bring SVG, which the stage page inlines.
enum class Origin {
    BuiltIn,
    Other,
};

/// BuiltIn exactly when the source's origin is "builtin".
Origin origin_of(const OverlaySource& source);

/// True when the text, ASCII-lower-cased, starts with "http://" or "https://".
bool has_http_prefix(std::string_view text);

/// The normalized form of a file reference, trimmed of white space:
/// - an http(s) URL stays as written, except that a built-in source's URL
///   whose path is "/seed/<rest>" becomes "seed/<rest>";
/// - "data:" and "blob:" URLs, Windows drive and UNC paths, and absolute
///   paths inside the data folder stay as they are;
/// - anything else names a file of the seed folder: "seed/" + the reference
///   without its leading slashes and one leading "seed/".
/// Applying it again changes nothing.
std::string resolve_asset_src(std::string_view reference, Origin origin, const std::filesystem::path& data_dir);

/// Calls the visitor with every file reference of a definition, in place: for
/// each state (in key order) whose `animation` is an object, its `src` when
/// a string, then each string of its `frames` array. Nothing when the
/// definition has no object `states`.
void visit_animation_srcs(Json& character, const std::function<void(std::string& reference)>& visitor);

/// What localizing needs besides the source.
struct LocalizeContext {
    std::filesystem::path data_dir;
    NetworkPolicy network;
};

/// The data folder and the network policy that follows from the apiBaseUrl
/// setting. Takes the state lock briefly; the caller must not hold it.
LocalizeContext localize_context_of(Core& core);

/// The localized copy of a source, or the first failure's message ("Character
/// definition has no states", or a download's message). Downloads run one
/// after another on the calling thread, which it blocks; it takes no lock, so
/// call it outside every lock. A thumbnail that cannot be fetched keeps its
/// resolved URL without failing.
Result<OverlaySource> localize_source(OverlaySource source, const LocalizeContext& context);

/// localize_source with the context of the running program.
Result<OverlaySource> localize_source(Core& core, OverlaySource source);

/// Runs localizing to completion on the calling thread (the start-up pass,
/// on a blocking-pool thread). Localizing already blocks the thread it runs
/// on, so this is the same call under the name its callers look for.
Result<OverlaySource> block_on_localize(Core& core, OverlaySource source);

} // namespace kobalune
