#pragma once

// The product server's interface under /api/v1, held in memory, for tests:
// accounts (device, register, login), the online library with paging, search
// and sort, uploads, favourites, likes, uses, shares and reports, categories,
// tags and suggestions, the relayed GIF search, and scenes. It starts from the
// records and artwork of a fixture folder (tests/fixtures/product-server) and
// also serves the artwork: "/media/..." from the fixture and uploads, and
// "/seed/..." from the built-in catalog's folder, whose entries the server
// knows too.
//
// Errors have the server's shape, {"error": {"code", "message", "details"}}.

#include "fake_server.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kobalune::testing {

class FakeProductApi {
public:
    /// `base_url` is the server's own address, which the records' file URLs use.
    FakeProductApi(std::filesystem::path fixture_dir, std::filesystem::path seed_dir, std::string base_url);
    ~FakeProductApi();
    FakeProductApi(const FakeProductApi&) = delete;
    FakeProductApi& operator=(const FakeProductApi&) = delete;

    /// The fixture and catalog folders of the source tree.
    static std::filesystem::path default_fixture_dir();
    static std::filesystem::path default_seed_dir();

    /// Back to the fixture's records: forgets sign-ins, uploads, new scenes,
    /// favourites, likes and counters changed since.
    void reset();

    /// The answer for one request; nullopt for paths the server does not have.
    std::optional<FakeResponse> handle(const FakeRequest& request);

    struct State;

private:
    std::filesystem::path m_fixture_dir;
    std::filesystem::path m_seed_dir;
    std::string m_base_url;
    std::unique_ptr<State> m_state;
};

/// Makes `api` answer every unscripted request of `server`, and reset with
/// the control surface's reset.
void serve_product_api(FakeServer& server, FakeProductApi& api);

} // namespace kobalune::testing
