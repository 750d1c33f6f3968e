// The sentences the user reads when an update check or installation fails.
// They stay short and say what happened in the user's terms; the log keeps
// the HTTP client's or the archive reader's own words.

#include "updates/update.h"

#include "model/names.h"

#include <fmt/format.h>

namespace kobalune {

namespace {

// Both members point to string literals, so a Wording can be copied and returned freely.
struct Wording {
    const char* english;
    const char* turkish;
};

Wording wording_of(UpdateProblem problem)
{
    // There is no default case, which lets the compiler warn when a new problem has no wording. A
    // value outside the enumeration reaches the return below and gets the same text as
    // CheckFailed.
    switch (problem) {
    case UpdateProblem::BadAddress:
        return { "The update server's address is not valid", "Güncelleme sunucusunun adresi geçersiz" };
    case UpdateProblem::InsecureEndpoint:
        return { "update endpoint must use https", "Güncelleme adresi https kullanmalı" };
    case UpdateProblem::Unreachable:
        return { "Could not reach the update server", "Güncelleme sunucusuna ulaşılamadı" };
    case UpdateProblem::TimedOut:
        return { "The update server did not answer in time", "Güncelleme sunucusu zamanında yanıt vermedi" };
    case UpdateProblem::FeedStatus:
        // This is the only wording with a placeholder. Both languages need exactly one, since
        // update_failure_text formats whichever it picks with the status.
        return { "The update server answered with an error (HTTP {})", "Güncelleme sunucusu bir hatayla yanıt verdi (HTTP {})" };
    case UpdateProblem::UnusableAnswer:
        return { "The update server sent an answer Kobalune can't read", "Güncelleme sunucusunun yanıtı okunamadı" };
    case UpdateProblem::CheckFailed:
        return { "Could not check for updates", "Güncellemelere bakılamadı" };
    case UpdateProblem::ManagedBySystem:
        return { "Updates for this installation are managed by the system package manager", "Bu kurulumu sistemin paket yöneticisi güncelliyor" };
    case UpdateProblem::NotSelfUpdating:
        return { "This copy of Kobalune can't update itself", "Bu Kobalune kopyası kendini güncelleyemiyor" };
    case UpdateProblem::CannotWrite:
        return { "Kobalune can't write to its install folder", "Kobalune kurulum klasörüne yazamıyor" };
    case UpdateProblem::InsecureDownload:
        return { "The update download must use https", "Güncelleme https üzerinden indirilmeli" };
    case UpdateProblem::DownloadFailed:
        return { "Could not download the update", "Güncelleme indirilemedi" };
    case UpdateProblem::DownloadTimedOut:
        return { "The update download timed out", "Güncelleme indirilirken zaman aşımı oldu" };
    case UpdateProblem::Signature:
        return { "The update's signature is not valid", "Güncellemenin imzası geçerli değil" };
    case UpdateProblem::BadPackage:
        return { "The update package is damaged or incomplete", "Güncelleme paketi bozuk ya da eksik" };
    case UpdateProblem::InstallFailed:
        return { "Could not install the update", "Güncelleme kurulamadı" };
    case UpdateProblem::Quitting:
        return { "The update stopped because Kobalune is quitting", "Kobalune kapandığı için güncelleme durdu" };
    }
    return { "Could not check for updates", "Güncellemelere bakılamadı" };
}

} // namespace

// Builds the sentence from the problem; the technical detail is used in one case only, a bad
// address in English. With an empty detail, that case falls back to the fixed wording as well.
std::string update_failure_text(const UpdateFailure& failure, std::string_view locale)
{
    // There are two sets of sentences, so each language other than English gets the Turkish one.
    bool english = language_of(locale) == Language::English;
    // An address the URL parser refuses is best described in its own words;
    // they exist in English only.
    if (english && failure.problem == UpdateProblem::BadAddress && !failure.detail.empty())
        return failure.detail;
    Wording wording = wording_of(failure.problem);
    const char* text = english ? wording.english : wording.turkish;
    // The text is chosen at run time, so fmt cannot check it while compiling. A status of 503 ends
    // the English sentence with "(HTTP 503)". The other texts are returned without formatting, and
    // braces in them would be shown as they stand.
    if (failure.problem == UpdateProblem::FeedStatus)
        return fmt::format(fmt::runtime(text), failure.http_status);
    return text;
}

} // namespace kobalune
