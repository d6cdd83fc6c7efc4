#include "stowline/platform/network/SystemProxy.h"

#include "stowline/platform/text/Text.h"
#include "stowline/platform/text/Url.h"
#include "stowline/platform/threads/ForkSafety.h"
#include "stowline/platform/threads/SerialQueue.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace stowline::platform {

namespace {

struct ListDeleter {
    void operator()(char** list) const { g_strfreev(list); }
};

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

/// What the environment names for an address's scheme, whether or not its host is excepted.
std::string environmentsProxy(const std::string& url)
{
    const bool isSecure = asciiLowercase(url).starts_with("https:");
    for (const char* name : {isSecure ? "https_proxy" : "http_proxy",
                             isSecure ? "HTTPS_PROXY" : "http_proxy", "all_proxy", "ALL_PROXY"}) {
        if (std::string proxy = variable(name); !proxy.empty())
            return proxy;
    }
    return {};
}

std::string_view withoutDots(std::string_view name)
{
    while (name.starts_with('.'))
        name.remove_prefix(1);
    while (name.ends_with('.'))
        name.remove_suffix(1);
    return name;
}

/// Whether the environment wants a host to be called without a proxy, in whatever case it writes
/// it.
bool isExcepted(const std::string& named)
{
    std::string host = asciiLowercase(named);
    if (host.starts_with('['))
        host = host.substr(1, host.find(']') - 1);
    const std::string lower = variable("no_proxy");
    const std::string list = asciiLowercase(lower.empty() ? variable("NO_PROXY") : lower);
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t end = std::min(list.find_first_of(", ", at), list.size());
        const std::string_view word = std::string_view(list).substr(at, end - at);
        const std::string tail(withoutDots(word));
        if (word == "*" || (!tail.empty() && (host == tail || host.ends_with("." + tail))))
            return true;
        at = end + 1;
    }
    return false;
}

/// Of "http://user:password@host:3128/", "host:3128" or "socks5://[::1]:1080".
std::string hostOfProxy(std::string_view proxy)
{
    if (const auto scheme = proxy.find("://"); scheme != std::string_view::npos)
        proxy.remove_prefix(scheme + 3);
    proxy = proxy.substr(0, proxy.find('/'));
    if (const auto credentials = proxy.rfind('@'); credentials != std::string_view::npos)
        proxy.remove_prefix(credentials + 1);
    if (proxy.starts_with('['))
        return std::string(proxy.substr(1, proxy.find(']') - 1));
    return std::string(proxy.substr(0, proxy.find(':')));
}

/// Asks the desktop, for as long as that takes.
std::string lookedUp(const std::string& url)
{
    const std::unique_ptr<char*, ListDeleter> answer(
        g_proxy_resolver_lookup(g_proxy_resolver_get_default(), url.c_str(), nullptr, nullptr));
    return usableProxy(answer.get());
}

/// How long a call waits for the desktop's word.
constexpr std::chrono::seconds kPatience{2};

/// How long that word is good for the calls after it: asking costs each of many calls a part of its
/// time, and a change of the desktop's settings may wait this long.
constexpr std::chrono::seconds kValidFor{1};

/// The last word for each address that was asked about lately.
class KnownProxies {
public:
    using Clock = std::chrono::steady_clock;

    std::optional<std::string> find(const std::string& url)
    {
        const std::lock_guard lock(mutex_);
        const auto known = proxies_.find(url);
        if (known == proxies_.end() || Clock::now() - known->second.since >= kValidFor)
            return std::nullopt;
        return known->second.proxy;
    }

    void remember(const std::string& url, const std::string& proxy)
    {
        constexpr std::size_t most = 64;
        const std::lock_guard lock(mutex_);
        if (proxies_.size() >= most)
            proxies_.clear();
        proxies_[url] = {proxy, Clock::now()};
    }

private:
    struct Known {
        std::string proxy;
        Clock::time_point since;
    };
    ForkSafeMutex mutex_;
    std::map<std::string, Known> proxies_;
};

struct Answer {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<std::string> proxy;
    std::exception_ptr fault;
};

/// What the look-ups of a process share; lives until it ends.
struct LookUps {
    SerialQueue queue{
        "stowline.proxy"}; ///< one at a time: the resolvers share what they make first
    KnownProxies known;
    /// The process whose look-up hangs; 0: none does. The child of a fork asks for itself.
    std::atomic<pid_t> stuckIn = 0;

    static LookUps& shared()
    {
        static auto& lookUps = *new LookUps;
        return lookUps;
    }
};

/// Made before main(), since a fork may come beside the first use of it.
[[maybe_unused]] const LookUps& lookUpsFromTheStart = LookUps::shared();

} // namespace

std::string usableProxy(const char* const* answer)
{
    constexpr std::array<std::string_view, 5> known{"http://", "https://", "socks4://",
                                                    "socks4a://", "socks5://"};
    constexpr std::string_view unspecific = "socks://";
    const std::string_view first = answer && *answer ? *answer : "";
    if (first.starts_with(unspecific))
        return "socks5://" + std::string(first.substr(unspecific.size()));
    for (const std::string_view kind : known) {
        if (first.starts_with(kind))
            return std::string(first);
    }
    return {};
}

std::string systemProxyFor(const std::string& url)
{
    if (!environmentsProxy(url).empty())
        return {};
    LookUps& lookUps = LookUps::shared();
    if (auto proxy = lookUps.known.find(url))
        return *proxy;
    if (lookUps.stuckIn == ::getpid())
        return {};
    const auto found = std::make_shared<Answer>();
    lookUps.queue.async([url, found, &lookUps] {
        std::string proxy;
        std::exception_ptr fault;
        try {
            proxy = lookedUp(url);
        } catch (...) {
            fault = std::current_exception();
        }
        {
            const std::lock_guard lock(found->mutex);
            found->proxy = std::move(proxy);
            found->fault = fault;
        }
        found->arrived.notify_all();
        lookUps.stuckIn = 0;
    });
    std::unique_lock lock(found->mutex);
    if (!found->arrived.wait_for(lock, kPatience, [&] { return found->proxy.has_value(); })) {
        lookUps.stuckIn = ::getpid(); // until it answers after all
        return {};
    }
    if (found->fault)
        std::rethrow_exception(found->fault);
    lookUps.known.remember(url, *found->proxy);
    return *found->proxy;
}

std::string proxyHostFor(const std::string& url)
{
    const auto origin = originOf(url);
    if (!origin || isExcepted(origin->host))
        return {};
    const std::string proxy = environmentsProxy(url);
    return hostOfProxy(proxy.empty() ? systemProxyFor(url) : proxy);
}

} // namespace stowline::platform
