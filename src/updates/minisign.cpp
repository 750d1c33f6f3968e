/*
 * Reads minisign public keys and signatures into fixed-size structs, hashes the package piece by
 * piece, and checks the hash against both. The readers check only the form: line count, prefixes
 * and decoded lengths. Whether a signature holds is decided in verify_minisign, which needs the
 * finished hash from MinisignHasher. Texts are handled as views, so the string that was decoded
 * must outlive the lines cut from it.
 */
#include "updates/minisign.h"

#include <cstring>
#include <optional>
#include <vector>

namespace kobalune {

namespace {

constexpr std::string_view UntrustedPrefix = "untrusted comment:";
constexpr std::string_view TrustedPrefix = "trusted comment: ";

Error failure(std::string_view reason)
{
    return Error { "signature verification failed: " + std::string(reason) };
}

// Strict decoding: gives nothing when the text is malformed or when characters are left over.
// Calling sodium_init again after the first time does no harm.
std::optional<std::vector<uint8_t>> from_base64(std::string_view text)
{
    if (sodium_init() < 0)
        return std::nullopt;
    // Three bytes for each full group of four characters, plus three to spare for a remainder: the
    // 56 characters of a key line get 45 bytes, of which 42 are used.
    std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
    size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    // Given an end pointer, libsodium reports where it stopped instead of failing on leftover
    // characters, so this must be tested here.
    if (end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

std::string_view trim_line(std::string_view line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\n' || line.front() == '\r'))
        line.remove_prefix(1);
    return line;
}

// The views point into the given text. A final line break adds no empty line: "a\nb\n" gives two
// lines.
std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto at = text.find('\n');
        lines.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            break;
        text.remove_prefix(at + 1);
    }
    return lines;
}

/// The text itself when it is a minisign file, else its base64 decoding.
std::optional<std::string> as_minisign_text(std::string_view text)
{
    auto trimmed = trim_line(text);
    if (trimmed.starts_with(UntrustedPrefix))
        return std::string(text);
    // Base64 of the whole file: line breaks inside are not expected.
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r'))
        trimmed.remove_suffix(1);
    auto decoded = from_base64(trimmed);
    if (!decoded)
        return std::nullopt;
    return std::string(decoded->begin(), decoded->end());
}

} // namespace

Result<MinisignPublicKey> read_minisign_public_key(std::string_view text)
{
    std::string_view key_line = trim_line(text);
    // Declared outside the block because key_line still points into it afterwards.
    std::string decoded_text;
    // A bare key line starts with "RW", since the bytes 'E' and 'd' at its front encode to that in
    // base64.
    if (!key_line.starts_with("RW")) {
        auto file = as_minisign_text(text);
        if (!file)
            return Error { "the update key is not a minisign public key" };
        decoded_text = std::move(*file);
        auto lines = lines_of(decoded_text);
        if (lines.size() < 2 || !trim_line(lines[0]).starts_with(UntrustedPrefix))
            return Error { "the update key is not a minisign public key" };
        key_line = trim_line(lines[1]);
    }
    auto bytes = from_base64(key_line);
    // 42 bytes are the algorithm (2), the key id (8) and the Ed25519 key (32), in that order.
    if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return Error { "the update key is not a minisign public key" };
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

Result<MinisignSignature> read_minisign_signature(std::string_view text)
{
    if (trim_line(text).empty())
        return failure("the package is not signed");
    auto file = as_minisign_text(text);
    if (!file)
        return failure("the signature is not in minisign format");
    auto lines = lines_of(*file);
    // The four lines are the untrusted comment, the signature, the trusted comment and the global
    // signature.
    if (lines.size() < 4 || !trim_line(lines[0]).starts_with(UntrustedPrefix))
        return failure("the signature is not in minisign format");
    auto first = from_base64(trim_line(lines[1]));
    // 74 bytes are the algorithm (2), the key id (8) and the signature (64). The algorithm is only
    // copied here; verify_minisign judges it.
    if (!first || first->size() != 74)
        return failure("the signature is not in minisign format");
    // Only the '\r' of a Windows line end is cut. The comment is signed byte for byte, so trimming
    // its trailing spaces would make the second signature fail.
    std::string_view trusted = lines[2];
    if (!trusted.empty() && trusted.back() == '\r')
        trusted.remove_suffix(1);
    if (!trusted.starts_with(TrustedPrefix))
        return failure("the signature has no trusted comment");
    auto global = from_base64(trim_line(lines[3]));
    if (!global || global->size() != 64)
        return failure("the signature is not in minisign format");

    MinisignSignature signature;
    std::memcpy(signature.algorithm.data(), first->data(), 2);
    std::memcpy(signature.key_id.data(), first->data() + 2, 8);
    std::memcpy(signature.signature.data(), first->data() + 10, 64);
    signature.trusted_comment = std::string(trusted.substr(TrustedPrefix.size()));
    std::memcpy(signature.global_signature.data(), global->data(), 64);
    return signature;
}

MinisignHasher::MinisignHasher()
{
    [[maybe_unused]] int ready = sodium_init();
    // No key, and 64 bytes of output; finish must ask for the same length, which the size of
    // MinisignHash gives.
    crypto_generichash_init(&m_state, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void MinisignHasher::update(std::string_view bytes)
{
    crypto_generichash_update(&m_state, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Ends the hash state, so another file needs a new hasher.
MinisignHash MinisignHasher::finish()
{
    MinisignHash hash {};
    crypto_generichash_final(&m_state, hash.data(), hash.size());
    return hash;
}

Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature, const MinisignHash& hash)
{
    if (sodium_init() < 0)
        return failure("the crypto library could not start");
    // Only the prehashed form: the legacy one ("Ed") signs the whole file,
    // which would have to be held in memory.
    if (signature.algorithm[0] != 'E' || signature.algorithm[1] != 'D')
        return failure("unsupported signature algorithm");
    // The id only names the key and gives a clearer reason on a mismatch; the proof is the Ed25519
    // check that follows.
    if (signature.key_id != key.key_id)
        return failure("the package was signed with another key");
    if (crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data()) != 0)
        return failure("the package does not match its signature");
    // The second signature covers the 64 raw signature bytes followed by the comment, which ties
    // the comment to this package: a comment of 20 bytes makes a message of 84.
    std::vector<uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
        return failure("the trusted comment does not match its signature");
    return {};
}

} // namespace kobalune
