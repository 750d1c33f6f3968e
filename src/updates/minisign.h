#pragma once

// minisign signatures, checked with libsodium: the signature's key id must
// be the key's, the Ed25519 signature must cover the BLAKE2b-512 hash of the
// file (minisign's prehashed form, "ED"), and the second signature must
// cover the first one followed by the trusted comment.

#include "base/result.h"

#include <array>
#include <cstdint>
#include <sodium.h>
#include <string>
#include <string_view>

namespace kobalune {

struct MinisignPublicKey {
    std::array<uint8_t, 8> key_id {};
    std::array<uint8_t, 32> key {};
};

struct MinisignSignature {
    std::array<uint8_t, 2> algorithm {};
    std::array<uint8_t, 8> key_id {};
    std::array<uint8_t, 64> signature {};
    std::string trusted_comment;
    std::array<uint8_t, 64> global_signature {};
};

using MinisignHash = std::array<uint8_t, 64>;

/// Reads a public key: the .pub file (its comment line and key line) encoded
/// as a whole in base64, as the build setting holds it; the .pub text itself
/// and a bare key line are accepted too.
Result<MinisignPublicKey> read_minisign_public_key(std::string_view text);

/// Reads a signature: the .minisig file as text, or that text encoded as a
/// whole in base64 (the form release feeds carry).
Result<MinisignSignature> read_minisign_signature(std::string_view text);

/// The BLAKE2b-512 hash of a file's bytes, fed piece by piece as they arrive.
class MinisignHasher {
public:
    MinisignHasher();
    void update(std::string_view bytes);
    MinisignHash finish();

private:
    crypto_generichash_state m_state;
};

/// Checks a signature against a key and the hash of the signed bytes. Fails
/// with "signature verification failed: " and the reason.
Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature, const MinisignHash& hash);

} // namespace kobalune
