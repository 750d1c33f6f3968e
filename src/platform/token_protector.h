#pragma once

// Keeps the account token out of the clear on disk. The token is sealed with
// a per-user key (libsodium secretbox) and stored as versioned Base64. The key
// comes from the Secret Service when one answers on the session bus;
// otherwise from a random key file readable only by the user, kept outside the
// data folder so that a copied data folder does not carry its own key.

#include "base/result.h"

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kobalune::platform {

using TokenKey = std::array<unsigned char, 32>;

class TokenProtector {
public:
    explicit TokenProtector(const TokenKey& key);

    /// The user's protector: the Secret Service's key, or the key file in
    /// ${XDG_CONFIG_HOME:-~/.config}/kobalune/. Fails only when neither can be had.
    static Result<std::shared_ptr<TokenProtector>> for_user();

    /// "kbl1:" followed by Base64 of the nonce and the sealed token.
    Result<std::string> protect(std::string_view token) const;

    /// The token, when the text is a value that protect() made with this key.
    std::optional<std::string> unprotect(std::string_view stored) const;

private:
    TokenKey m_key;
};

/// Reads the 32-byte key file, creating it (0600, in a 0700 folder) when missing.
Result<TokenKey> load_or_create_key_file(const std::filesystem::path& path);

/// The key file's place: ${XDG_CONFIG_HOME:-~/.config}/kobalune/token.key.
Result<std::filesystem::path> default_key_file();

} // namespace kobalune::platform
