/*
 * Seals a token with a 32-byte key and opens it again, and finds or makes that key. for_user tries
 * the Secret Service first and falls back to the key file; either way the protector keeps a copy
 * of the key, so later calls to protect and unprotect go to neither store. The stored text is the
 * prefix, then Base64 of nonce, authentication tag and encrypted token, in that order.
 */
#include "platform/token_protector.h"

#include "base/fs.h"
#include "platform/xdg.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libsecret/secret.h>
#include <mutex>
#include <sodium.h>
#include <unistd.h>
#include <vector>

namespace kobalune::platform {

namespace {

constexpr std::string_view Prefix = "kbl1:";

const SecretSchema* key_schema()
{
    static const SecretSchema schema = {
        "app.kobalune.desktop.TokenKey",
        SECRET_SCHEMA_NONE,
        { { "purpose", SECRET_SCHEMA_ATTRIBUTE_STRING }, { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING } },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

bool ensure_sodium()
{
    // sodium_init returns 1 when the library was already set up, hence the test for not negative.
    // The static keeps the first outcome, a failure too.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string to_base64(const unsigned char* data, size_t size)
{
    // The encoded length counts the terminating NUL, which the resize below drops: a 32-byte key
    // asks for 45 and ends as 44 characters.
    std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::optional<std::vector<unsigned char>> from_base64(std::string_view text)
{
    // Base64 decodes to fewer bytes than it has characters, so the text's size is room enough; the
    // resize then cuts to what was decoded.
    std::vector<unsigned char> out(text.size());
    size_t length = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

// The key kept by the Secret Service, made and stored on first use. Nothing
// when no Secret Service answers (no session bus, no keyring).
std::optional<TokenKey> secret_service_key()
{
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus)
        return std::nullopt;
    GError* error = nullptr;
    gchar* stored = secret_password_lookup_sync(key_schema(), nullptr, &error, "purpose", "account-token", nullptr);
    // An error means the service could not answer, so no key is made. A null result without an
    // error means none is stored yet, and the code goes on to create one.
    if (error) {
        g_error_free(error);
        return std::nullopt;
    }
    if (stored) {
        auto bytes = from_base64(stored);
        secret_password_free(stored);
        if (bytes && bytes->size() == TokenKey {}.size()) {
            TokenKey key;
            std::copy(bytes->begin(), bytes->end(), key.begin());
            return key;
        }
        // A stored value that does not decode to 32 bytes is left as it is, and the caller moves
        // on to the key file.
        return std::nullopt;
    }
    TokenKey key;
    randombytes_buf(key.data(), key.size());
    std::string encoded = to_base64(key.data(), key.size());
    bool saved = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Kobalune account key", encoded.c_str(), nullptr, &error,
        "purpose", "account-token", nullptr);
    // The Base64 text is the key in another form, so it is wiped before the string gives its
    // memory back.
    sodium_memzero(encoded.data(), encoded.size());
    if (error)
        g_error_free(error);
    // A key that was not saved is dropped: tokens sealed with it could not be opened after the
    // next start.
    if (!saved)
        return std::nullopt;
    return key;
}

} // namespace

TokenProtector::TokenProtector(const TokenKey& key)
    : m_key(key)
{
}

Result<std::shared_ptr<TokenProtector>> TokenProtector::for_user()
{
    if (!ensure_sodium())
        return Error { "the crypto library could not start" };
    if (auto key = secret_service_key())
        return std::make_shared<TokenProtector>(*key);
    auto path = default_key_file();
    if (path.is_error())
        return path.release_error();
    auto key = load_or_create_key_file(*path);
    if (key.is_error())
        return key.release_error();
    return std::make_shared<TokenProtector>(*key);
}

Result<std::string> TokenProtector::protect(std::string_view token) const
{
    if (!ensure_sodium())
        return Error { "the crypto library could not start" };
    // One buffer holds the 24-byte nonce, the 16-byte tag and the ciphertext, which is as long as
    // the token: a 40-byte token takes 80 bytes, or 108 characters of Base64 after the prefix.
    std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + token.size());
    unsigned char* nonce = sealed.data();
    // A new nonce for each call, since secretbox must not use one twice with the same key. The
    // same token therefore gives different text each time.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    if (crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(token.data()), token.size(), nonce, m_key.data()) != 0)
        return Error { "the token could not be sealed" };
    return std::string(Prefix) + to_base64(sealed.data(), sealed.size());
}

std::optional<std::string> TokenProtector::unprotect(std::string_view stored) const
{
    if (!ensure_sodium() || stored.substr(0, Prefix.size()) != Prefix)
        return std::nullopt;
    auto sealed = from_base64(stored.substr(Prefix.size()));
    // Without this check the subtraction below would wrap around on short input. Exactly 40 bytes
    // passes and is an empty token.
    if (!sealed || sealed->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return std::nullopt;
    std::string token(sealed->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    // Opening checks the tag first, so a different key or a changed byte ends in nothing rather
    // than in garbled text.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(token.data()), sealed->data() + crypto_secretbox_NONCEBYTES,
            sealed->size() - crypto_secretbox_NONCEBYTES, sealed->data(), m_key.data())
        != 0)
        return std::nullopt;
    return token;
}

Result<std::filesystem::path> default_key_file()
{
    TRY_RESULT(base, xdg_config_home());
    return base / "kobalune" / "token.key";
}

Result<TokenKey> load_or_create_key_file(const std::filesystem::path& path)
{
    if (!ensure_sodium())
        return Error { "the crypto library could not start" };
    auto existing = read_file(path);
    if (!existing.is_error() && existing->size() == TokenKey {}.size()) {
        TokenKey key;
        std::copy(existing->begin(), existing->end(), key.begin());
        return key;
    }
    TRY_VOID(ensure_private_dir(path.parent_path()));
    TokenKey key;
    randombytes_buf(key.data(), key.size());
    // O_EXCL: two starts racing to make the key must not both write one.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Reached when another start made the file since the read above, whose key is then adopted
        // so both share one, or when the file was there but unusable.
        if (errno == EEXIST) {
            auto raced = read_file(path);
            if (!raced.is_error() && raced->size() == key.size()) {
                std::copy(raced->begin(), raced->end(), key.begin());
                return key;
            }
            // A key file of the wrong size cannot be trusted; replace it.
            auto temp = path;
            temp += ".tmp";
            TRY_VOID(atomic_write(path, temp, std::string_view(reinterpret_cast<const char*>(key.data()), key.size())));
            return key;
        }
        return Error { std::string("open ") + path.string() + ": " + std::strerror(errno) };
    }
    ssize_t written = ::write(fd, key.data(), key.size());
    bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (written != static_cast<ssize_t>(key.size()) || !synced)
        return Error { std::string("write ") + path.string() + ": " + std::strerror(errno) };
    return key;
}

} // namespace kobalune::platform
