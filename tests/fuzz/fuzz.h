#pragma once

// What every fuzz target shares. A target is one LLVMFuzzerTestOneInput that
// feeds its bytes to one parser and checks what must hold for any input;
// libFuzzer drives it in the fuzz build, replay_main.cpp replays its corpus
// in the ordinary one.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kobalune::fuzz {

/// The input as text.
inline std::string_view as_text(const uint8_t* data, size_t size)
{
    return { reinterpret_cast<const char*>(data), size };
}

/// Stops the run with a message when a property does not hold; libFuzzer
/// then keeps the input as a crash.
inline void require(bool holds, const char* what)
{
    if (holds)
        return;
    std::fprintf(stderr, "fuzz property failed: %s\n", what);
    std::abort();
}

} // namespace kobalune::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
