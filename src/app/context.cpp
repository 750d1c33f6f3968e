#include "app/context.h"

#include "base/embedded.h"

#include <cstdlib>
#include <fmt/format.h>

namespace kobalune {

namespace {

constexpr char GiphySources[] = "https://*.giphy.com";

std::string origin_of(std::string_view url)
{
    // The addresses are build settings of the form scheme://host[:port]; a
    // trailing path would not belong in a source expression.
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos)
        return std::string(url);
    auto path = url.find('/', scheme_end + 3);
    return std::string(url.substr(0, path));
}

} // namespace

std::string content_security_policy()
{
    // The pages and the command channel live on kobalune-app: ('self'), local
    // files on kobalune-asset:. style-src stays exactly as written: the shell
    // adds no hash or nonce to it (its injected script needs none).
    std::string api = origin_of(KOBALUNE_API_BASE_URL);
    std::string web = origin_of(KOBALUNE_WEB_BASE_URL);
    std::string images = fmt::format("'self' kobalune-asset: {} https: http: data: blob:", GiphySources);
    return fmt::format(
        "default-src 'self'; "
        "script-src 'self'; "
        "style-src 'self' 'unsafe-inline'; "
        "connect-src 'self' kobalune-app: kobalune-asset: {} {} {} http://localhost:4000 http://127.0.0.1:4000 http: https:; "
        "img-src {}; "
        "media-src {}; "
        "font-src 'self' data: {}",
        api, web, GiphySources, images, images, origin_of(KOBALUNE_FONT_HOST));
}

std::vector<platform::Capability> window_capabilities()
{
    namespace ops = platform::ops;
    // The shell operations this shell has. Both kinds of window may ask for the
    // application's facts; only the library window may change its title or
    // open dialogs.
    return {
        { "library", { std::string(ops::AppVersion), std::string(ops::WindowSetTitle), std::string(ops::DialogMessage), std::string(ops::DialogConfirm), std::string(ops::DialogOpen) } },
        { "stage-*", { std::string(ops::AppVersion) } },
    };
}

Result<platform::ShellConfig> build_generated_context()
{
    // The pages must be there to be served; a build without them is broken.
    for (auto page : { "/index.html", "/stage.html" }) {
        if (!read_embedded_file(page))
            return Error { fmt::format("the compiled-in file {} is missing or damaged", page) };
    }
    platform::ShellConfig config;
    config.identifier = AppIdentifier;
    config.product_name = ProductName;
    config.version = KOBALUNE_VERSION;
#ifdef KOBALUNE_DEVELOPER_BUILD
    // Lets the update tests run this build as a newer one.
    if (const char* version = std::getenv("KOBALUNE_DEBUG_VERSION"); version && *version)
        config.version = version;
#endif
    config.content_security_policy = content_security_policy();
    config.capabilities = window_capabilities();
    config.read_app_file = [](std::string_view path) -> std::optional<std::pair<std::string, std::string>> {
        const EmbeddedFile* file = find_embedded_file(path);
        if (!file)
            return std::nullopt;
        auto bytes = read_embedded_file(path);
        if (!bytes)
            return std::nullopt;
        return std::make_pair(std::move(*bytes), std::string(file->mime_type));
    };
    return config;
}

} // namespace kobalune
