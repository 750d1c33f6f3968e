// The fake product server as a program of its own, for end-to-end and page
// tests.
//
//   fake_product_server [--log FILE] [--answer METHOD PATH STATUS BODY]... [--silent METHOD PATH]...
//                       [--file METHOD PATH FILE]... [--fixtures DIR] [--seed DIR] [--port PORT]
//
// It speaks the whole product interface under /api/v1 from the fixture
// records (fake_product_api.h) and offers the control surface under
// /__control/ (fake_server.cpp). --answer, --silent and --file script a route
// before it starts, ahead of its own answer. "{{base}}" in a BODY stands for
// the server's own address ("http://127.0.0.1:<port>"); --file answers 200
// with the file's bytes.
//
// Prints the port it listens on (127.0.0.1 only) as one line on standard
// output, writes every request it receives to FILE as a JSON line when asked,
// and runs until SIGTERM or SIGINT.

#include "fake_product_api.h"
#include "fake_server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

using kobalune::testing::FakeProductApi;
using kobalune::testing::FakeResponse;
using kobalune::testing::FakeServer;

namespace {

int usage()
{
    std::fputs("usage: fake_product_server [--log FILE] [--answer METHOD PATH STATUS BODY]... [--silent METHOD PATH]... [--file METHOD PATH FILE]...\n"
               "                           [--fixtures DIR] [--seed DIR]\n",
        stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // Block the stop signals before any thread starts, so that only sigwait
    // below receives them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    FakeServer server;
    auto fixtures = FakeProductApi::default_fixture_dir();
    auto seed = FakeProductApi::default_seed_dir();

    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--log" && i + 1 < argc) {
            server.log_requests_to(argv[++i]);
        } else if (option == "--fixtures" && i + 1 < argc) {
            fixtures = argv[++i];
        } else if (option == "--seed" && i + 1 < argc) {
            seed = argv[++i];
        } else if (option == "--answer" && i + 4 < argc) {
            std::string method = argv[i + 1];
            std::string path = argv[i + 2];
            int status = std::atoi(argv[i + 3]);
            std::string body = argv[i + 4];
            for (size_t at = body.find("{{base}}"); at != std::string::npos; at = body.find("{{base}}", at))
                body.replace(at, 8, server.url());
            server.answer(method, path, FakeResponse::json(status, body));
            i += 4;
        } else if (option == "--file" && i + 3 < argc) {
            std::ifstream file(argv[i + 3], std::ios::binary);
            if (!file)
                return usage();
            FakeResponse response;
            response.headers.emplace_back("Content-Type", "application/octet-stream");
            response.body.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            server.answer(argv[i + 1], argv[i + 2], std::move(response));
            i += 3;
        } else if (option == "--silent" && i + 2 < argc) {
            server.answer(argv[i + 1], argv[i + 2], FakeResponse::silence());
            i += 2;
        } else {
            return usage();
        }
    }
    if (!std::filesystem::is_regular_file(fixtures / "fixture.json")) {
        std::fprintf(stderr, "fake_product_server: no fixture.json in %s\n", fixtures.c_str());
        return 2;
    }
    FakeProductApi api(fixtures, seed, server.url());
    kobalune::testing::serve_product_api(server, api);

    std::printf("%u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);

    int received = 0;
    sigwait(&stop_signals, &received);
    server.stop();
    return 0;
}
