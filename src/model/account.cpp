/*
 * Converts an account record between JSON and memory: one reader, and two writers for the pages
 * and for the file. Both writers go through one builder, so their keys and key order match and
 * only the token value handed in differs. The protector is optional: a null one skips unsealing on
 * read and puts a null token in the file form.
 */
#include "model/account.h"

#include "base/log.h"

namespace kobalune {

namespace {

// Takes the token as ready JSON, so each caller decides what goes out: the plain text, the sealed
// text or null.
OrderedJson account_json(const AccountState& account, OrderedJson token)
{
    OrderedJson out = OrderedJson::object();
    out["token"] = std::move(token);
    out["userId"] = or_null(account.user_id);
    out["email"] = or_null(account.email);
    out["username"] = or_null(account.username);
    out["isAnonymous"] = account.is_anonymous;
    return out;
}

} // namespace

Result<AccountState> read_account_state(const JsonDocument& document, const Json& value, const platform::TokenProtector* protector)
{
    TRY_RESULT(r, ObjectReader::open(document, value, "AccountState"));
    AccountState account;
    TRY_RESULT(token, r.optional_text("token"));
    TRY_RESULT(user_id, r.optional_text("userId"));
    TRY_RESULT(email, r.optional_text("email"));
    TRY_RESULT(username, r.optional_text("username"));
    if (r.find("isAnonymous")) {
        TRY_RESULT(anonymous, r.boolean("isAnonymous"));
        account.is_anonymous = anonymous;
    }
    if (token && protector) {
        if (auto unsealed = protector->unprotect(*token))
            token = std::move(unsealed);
    }
    account.token = std::move(token);
    account.user_id = std::move(user_id);
    account.email = std::move(email);
    account.username = std::move(username);
    return account;
}

OrderedJson to_json(const AccountState& account, bool with_token)
{
    return account_json(account, with_token ? or_null(account.token) : OrderedJson(nullptr));
}

OrderedJson account_file_json(const AccountState& account, const platform::TokenProtector* protector)
{
    if (!account.token)
        return account_json(account, nullptr);
    if (!protector) {
        log("account: the token cannot be protected here and is not stored");
        return account_json(account, nullptr);
    }
    // A failure to seal does not fail the caller: the rest of the record is still returned, with a
    // null token.
    auto sealed = protector->protect(*account.token);
    if (sealed.is_error()) {
        log("account: the token could not be protected: {}", sealed.error().message);
        return account_json(account, nullptr);
    }
    return account_json(account, std::move(sealed).value());
}

} // namespace kobalune
