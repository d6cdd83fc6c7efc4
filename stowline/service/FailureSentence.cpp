#include "stowline/service/FailureSentence.h"

#include "stowline/platform/text/Text.h"
#include "stowline/platform/values/HandledException.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace stowline {

namespace {

/// "{0}" is the host.
struct Sentence {
    FailureKind kind;
    std::string_view words;
};

constexpr std::array kSentences{
    Sentence{FailureKind::unspecified,
             "The service did not carry out the call. Please try again later; with -v the log says "
             "more."},
    Sentence{FailureKind::noMemory, platform::kNoMemorySentence},
    Sentence{FailureKind::noThread, platform::kNoThreadSentence},
    Sentence{FailureKind::unexpected,
             "Something went wrong that was not foreseen. With -v the log says more."},
    Sentence{FailureKind::hostUnreachable,
             "{0} cannot be reached. Please check the Internet connection."},
    Sentence{FailureKind::invalidSettings,
             "An address in the settings cannot be used. \"stowline settings check\" tells which."},
    Sentence{FailureKind::unsendableValue, "A value holds a character that cannot be sent."},
    Sentence{FailureKind::fault,
             "The service could not handle the call. Please try again later; with -v the log says "
             "more."},
    Sentence{FailureKind::unreadableAnswer,
             "What {0} answered is not the answer of a backup service. Please check the address in "
             "the settings; if it is right, try again later."},
    Sentence{FailureKind::timeOut, "{0} did not answer in time. Please try again later."},
    Sentence{
        FailureKind::connection,
        "No connection to {0} was made, or it broke. Please check that the service is running, "
        "and the network."},
    Sentence{FailureKind::nameNotFound,
             "The name of {0} was not found on the network. Please check the name in the settings, "
             "and the network's name service."},
    Sentence{FailureKind::certificate,
             "The certificate of {0} is not valid. Please ask the provider."},
    Sentence{FailureKind::proxyRefused,
             "The proxy does not let the call to {0} through: it wants a user name and a password "
             "(status 407), or forbids it. Please put them into the proxy's address, as "
             "https_proxy=http://USER:PASSWORD@PROXY:PORT, or ask the network's administrator."},
    Sentence{FailureKind::refusedRedirect,
             "{0} redirects the call to another place, and that is not followed. Please check the "
             "address in the settings."},
    Sentence{FailureKind::tooLarge,
             "The answer of {0} is larger than the limit. Please ask for less at once."},
    Sentence{FailureKind::requestTooLarge,
             "{0} does not take a request of this size (status 413). Please send less at once, or "
             "ask the provider for a higher limit."},
    Sentence{FailureKind::unavailable, "{0} cannot serve at the moment. Please try again later."},
    Sentence{FailureKind::badRequest,
             "{0} does not understand the request (status 400). Please check the settings."},
    Sentence{
        FailureKind::helperFailed,
        "The helper program WebServiceCaller cannot be run, or ended without an answer. Please "
        "install the program again."},
    Sentence{FailureKind::refusedByService, "The service refused the call."},
    Sentence{FailureKind::stopped, "Interrupted."},
};

} // namespace

std::string sentenceFor(FailureKind kind, std::string_view host)
{
    const auto* found = std::ranges::find(kSentences, kind, &Sentence::kind);
    const std::string_view words = (found == kSentences.end() ? kSentences.front() : *found).words;
    std::string text = platform::replacingOccurrences(words, "{0}", host);
    if (text.starts_with("the ")) // "the service"; a host's name stays as it is
        text.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(text.front())));
    return text;
}

} // namespace stowline
