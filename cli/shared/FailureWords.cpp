#include "cli/shared/FailureWords.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace stowline::cli {

namespace {

using platform::CertificateFault;

/// A kind of failure; "{0}" in its words is the host.
struct Meaning {
    FailureKind kind;
    ExitStatus status;
    const char* words;
};

constexpr std::array kMeanings{
    Meaning{FailureKind::unspecified, ExitStatus::temporary,
            "The service did not carry out the call. Please try again later; with -v the log says "
            "more."},
    Meaning{FailureKind::noMemory, ExitStatus::temporary,
            "There is not enough memory. Please close programs and try again."},
    Meaning{FailureKind::noThread, ExitStatus::temporary,
            "The system has no thread left. Please close programs and try again."},
    Meaning{FailureKind::unexpected, ExitStatus::failed,
            "Something went wrong that was not foreseen. With -v the log says more."},
    Meaning{FailureKind::hostUnreachable, ExitStatus::hostUnreachable,
            "There is no way to {0}. Please check the Internet connection."},
    Meaning{FailureKind::invalidSettings, ExitStatus::settingsInvalid,
            "An address of the settings cannot be used. \"stowline settings check\" tells which."},
    Meaning{FailureKind::unsendableValue, ExitStatus::failed,
            "A value holds a character that cannot be sent."},
    Meaning{FailureKind::fault, ExitStatus::temporary,
            "The service could not handle the call. Please try again later; with -v the log says "
            "more."},
    Meaning{FailureKind::unreadableAnswer, ExitStatus::temporary,
            "What {0} answered is not the answer of a backup service. Please check the address in "
            "the settings; if it is right, try again later."},
    Meaning{FailureKind::timeOut, ExitStatus::temporary,
            "{0} did not answer in time. Please try again later."},
    Meaning{FailureKind::connection, ExitStatus::hostUnreachable,
            "No connection to {0} was made, or it broke. Please check that the service is running, "
            "and the network."},
    Meaning{FailureKind::nameNotFound, ExitStatus::hostUnreachable,
            "The name of {0} was not found in the network. Please check the name in the settings, "
            "and the network's name service."},
    Meaning{FailureKind::certificate, ExitStatus::failed,
            "The certificate of {0} is not valid. Please ask the provider."},
    Meaning{FailureKind::proxyRefused, ExitStatus::hostUnreachable,
            "The proxy does not let the call to {0} through: it wants a user name and a password "
            "(status 407), or forbids it. Please put them into the proxy's address, as "
            "https_proxy=http://USER:PASSWORD@PROXY:PORT, or ask the network's administrator."},
    Meaning{FailureKind::refusedRedirect, ExitStatus::settingsInvalid,
            "{0} redirects the call to another place, which is not followed. Please check the "
            "address in the settings."},
    Meaning{FailureKind::tooLarge, ExitStatus::failed,
            "The answer of {0} is larger than is taken. Please ask for less at once."},
    Meaning{FailureKind::requestTooLarge, ExitStatus::refused,
            "{0} does not take a request of this size (status 413). Please send less at once, or "
            "ask the provider for a higher limit."},
    Meaning{FailureKind::badRequest, ExitStatus::refused,
            "{0} does not understand the request (status 400). Please check the settings."},
    Meaning{FailureKind::helperFailed, ExitStatus::failed,
            "The helper program WebServiceCaller cannot be run, or ended without an answer. Please "
            "install the program again."},
    Meaning{FailureKind::refusedByService, ExitStatus::refused, "The service refused the call."},
    Meaning{FailureKind::stopped, ExitStatus::interrupted, "Interrupted."},
};

const Meaning& meaningOf(FailureKind kind)
{
    const auto* found = std::ranges::find(kMeanings, kind, &Meaning::kind);
    return found == kMeanings.end() ? kMeanings.front() : *found;
}

const char* certificateWords(CertificateFault fault)
{
    switch (fault) {
    case CertificateFault::selfSigned:
        return "The certificate of {0} is signed by itself, which this system does not trust. If "
               "the service is your own, add the certificate to the system's trusted ones "
               "(update-ca-certificates); if not, do not go on.";
    case CertificateFault::unknownIssuer:
        return "The certificate of {0} comes from an issuer that this system does not trust. "
               "Please update the system's certificates (ca-certificates), or add the issuer's if "
               "it is your own.";
    case CertificateFault::expired:
        return "The certificate of {0} has expired. Please check this machine's clock; if it is "
               "right, the provider must renew the certificate.";
    case CertificateFault::notYetValid:
        return "The certificate of {0} is not valid yet. Please check this machine's clock.";
    case CertificateFault::otherHost:
        return "The certificate of {0} is for another name. Please check the address in the "
               "settings; if it is right, do not go on.";
    default:
        return meaningOf(FailureKind::certificate).words;
    }
}

} // namespace

ExitStatus statusFor(FailureKind kind)
{
    return meaningOf(kind).status;
}

std::string wordsFor(FailureKind kind, const std::string& host, CertificateFault certificate)
{
    const char* words =
        kind == FailureKind::certificate ? certificateWords(certificate) : meaningOf(kind).words;
    std::string text = fmt::format(fmt::runtime(words), host);
    if (!text.empty())
        text.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(text.front())));
    return text;
}

} // namespace stowline::cli
