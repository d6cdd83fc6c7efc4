#include "stowline/platform/network/SystemProxy.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace stowline::platform {
namespace {

TEST(SystemProxy, TakesTheFirstProxyThatCanBeUsed)
{
    const char* const direct[] = {"direct://", "http://p:1", nullptr};
    const char* const plain[] = {"http://p:3128", "direct://", nullptr};
    const char* const socks[] = {"socks://p:1080", nullptr};
    const char* const odd[] = {"quic://p:1", nullptr};
    EXPECT_EQ(usableProxy(direct), "");
    EXPECT_EQ(usableProxy(plain), "http://p:3128");
    EXPECT_EQ(usableProxy(socks), "socks5://p:1080");
    EXPECT_EQ(usableProxy(odd), "");
    EXPECT_EQ(usableProxy(nullptr), "");
}

TEST(SystemProxy, TheEnvironmentComesFirst)
{
    ::setenv("http_proxy", "http://127.0.0.1:1", 1);
    EXPECT_EQ(systemProxyFor("http://example.invalid/"), "");
    ::unsetenv("http_proxy");
}

void set(const char* variable, const std::string& value)
{
    ::setenv(variable, value.c_str(), 1);
}

class ProxyHost : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY"})
            ::unsetenv(name);
    }
};

TEST_F(ProxyHost, IsTheOneOfTheAddressesScheme)
{
    EXPECT_EQ(proxyHostFor("http://named.test/"), "");
    set("https_proxy", "http://secure:1");
    EXPECT_EQ(proxyHostFor("http://named.test/"), "");
    set("ALL_PROXY", "http://all:1");
    EXPECT_EQ(proxyHostFor("http://named.test/"), "all");
    set("all_proxy", "http://lower:1");
    EXPECT_EQ(proxyHostFor("http://named.test/"), "lower");
    set("http_proxy", "http://plain:1");
    EXPECT_EQ(proxyHostFor("http://named.test/"), "plain");
    EXPECT_EQ(proxyHostFor("HTTPS://named.test/"), "secure");
    EXPECT_EQ(proxyHostFor("ftp://named.test/"), "");
}

TEST_F(ProxyHost, IsReadInEveryForm)
{
    for (const char* proxy : {"p.test", "p.test:3128", "http://p.test", "http://p.test:3128/x:y@z",
                              "socks5h://u:p%40@p.test:1", "http://u:a@b:c@p.test:1"}) {
        set("http_proxy", proxy);
        EXPECT_EQ(proxyHostFor("http://named.test/"), "p.test") << proxy;
    }
    set("http_proxy", "http://[2001:db8::1]:3128");
    EXPECT_EQ(proxyHostFor("http://named.test/"), "2001:db8::1");
}

TEST_F(ProxyHost, IsNoneForExceptedHosts)
{
    set("http_proxy", "p.test");
    for (const char* excepted :
         {"*", "a.test, named.test", "NAMED.test", ".test", "test", "x,named.test."}) {
        set("NO_PROXY", excepted);
        EXPECT_EQ(proxyHostFor("http://named.test:80/"), "") << excepted;
        EXPECT_EQ(proxyHostFor("http://NAMED.Test/"), "") << excepted;
    }
    set("NO_PROXY", "a.test,::1");
    EXPECT_EQ(proxyHostFor("http://[::1]:80/"), "");
    for (const char* others : {"", ",", "a.named.test", "med.test", "10.0.0.0/8"}) {
        set("no_proxy", others); // which comes first
        set("NO_PROXY", *others ? "named.test" : "");
        EXPECT_EQ(proxyHostFor("http://named.test/"), "p.test") << others;
    }
}

} // namespace
} // namespace stowline::platform
