#pragma once

#include "base/json.h"
#include "platform/token_protector.h"

#include <optional>
#include <string>

namespace kobalune {

/// The account the library window handed over. The token is kept in memory as
/// given; on disk it is stored only in protected form.
struct AccountState {
    std::optional<std::string> token;
    std::optional<std::string> user_id;
    std::optional<std::string> email;
    std::optional<std::string> username;
    bool is_anonymous { true };
};

/// Reads an account record (from account.json, with `protector` unsealing the
/// token, or from the pages, with no protector). A missing isAnonymous means
/// true; a repeated key or a wrong type rejects the record. A token that does
/// not unseal is taken as a plain token (as earlier versions stored it).
Result<AccountState> read_account_state(const JsonDocument& document, const Json& value, const platform::TokenProtector* protector);

/// The record as the pages see it. `with_token` false writes the token as null.
OrderedJson to_json(const AccountState& account, bool with_token);

/// The record as account.json holds it: the token sealed, or null when it
/// cannot be sealed. The token is never written in the clear.
OrderedJson account_file_json(const AccountState& account, const platform::TokenProtector* protector);

} // namespace kobalune
