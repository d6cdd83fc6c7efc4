#include "stowline/platform/http/HttpExchange.h"

#include "tests/support/RawServer.h"

#include <gtest/gtest.h>

namespace stowline::platform {
namespace {

using namespace std::chrono_literals;
using test::RawConnection;
using test::RawServer;

HttpOutcome perform(HttpRequest request, HttpLimits limits = {})
{
    HttpExchange exchange(std::move(request), limits);
    EXPECT_TRUE(exchange.wait(20s));
    return exchange.takeOutcome();
}

std::string redirect(int status, const std::string& location)
{
    return "HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + location +
           "\r\nContent-Length: 0\r\n\r\n";
}

TEST(HttpExchange, SendsExactlyTheGivenHeadersInOrder)
{
    const RawServer server(test::httpAnswer("ok"));
    const auto outcome = perform(
        {.url = server.url("/x"),
         .headers = {{"User-Agent", "Mac/1"}, {"Content-Type", "text/xml"}, {"Z", "1"}, {"A", "2"}},
         .body = "hello"});
    ASSERT_TRUE(outcome.response) << outcome.failure;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0], "POST /x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                               "\r\nUser-Agent: Mac/1\r\nContent-Type: text/xml\r\nZ: 1\r\nA: 2\r\n"
                               "Content-Length: 5\r\n\r\nhello");
}

TEST(HttpExchange, KeepsTheResponseAsReceived)
{
    const std::string answer = "HTTP/1.1 404 Odd  Reason\r\nX-One:  a \r\nx-one: b\r\n"
                               "Content-Length: 3\r\n\r\nabc";
    const RawServer server(answer);
    const auto outcome = perform({.url = server.url()});
    EXPECT_EQ(outcome.response, answer);
    EXPECT_EQ(outcome.body, "abc");
}

TEST(HttpExchange, KeepsChunkFramingButHandsOutThePlainBody)
{
    const std::string answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                               "3\r\nabc\r\n2;x=y\r\nde\r\n0\r\n\r\n";
    const RawServer server(answer);
    const auto outcome = perform({.url = server.url()});
    EXPECT_EQ(outcome.response, answer);
    EXPECT_EQ(outcome.body, "abcde");
}

TEST(HttpExchange, ForgetsInterimResponses)
{
    const RawServer server("HTTP/1.1 103 Early Hints\r\nLink: x\r\n\r\n" + test::httpAnswer("ok"));
    EXPECT_EQ(perform({.url = server.url()}).response, test::httpAnswer("ok"));
}

TEST(HttpExchange, EndsAsSoonAsTheAnswerIsThere)
{
    const RawServer server(test::httpAnswer("ok"));
    HttpExchange exchange({.url = server.url()}, {});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(exchange.wait(30s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(HttpExchange, DoesNotEndWhileTheServerIsSilent)
{
    const RawServer server(
        [](const std::string&, const RawConnection& connection) { connection.holdUntilClosed(); });
    HttpExchange exchange({.url = server.url()}, {});
    EXPECT_FALSE(exchange.wait(200ms));
}

TEST(HttpExchange, FollowsRedirectsWithGetOrTheSameBody)
{
    for (const int status : {301, 302, 303, 307, 308}) {
        const RawServer server(
            [status](const std::string& request, const RawConnection& connection) {
                connection.send(request.find(" /first ") != std::string::npos
                                    ? redirect(status, "/second")
                                    : test::httpAnswer("ok"));
            });
        const auto outcome = perform({.url = server.url("/first"),
                                      .headers = {{"Content-Type", "text/xml"}, {"X", "1"}},
                                      .body = "hello"});
        EXPECT_EQ(outcome.body, "ok") << status << outcome.failure;
        const std::string second = server.requests().at(1);
        const bool repeats = status >= 307;
        EXPECT_TRUE(second.starts_with(repeats ? "POST /second " : "GET /second ")) << second;
        EXPECT_EQ(second.ends_with("hello"), repeats) << second;
        EXPECT_EQ(second.find("Content-Type") != std::string::npos, repeats) << second;
        EXPECT_NE(second.find("X: 1"), std::string::npos);
    }
}

TEST(HttpExchange, StopsAfterTenRedirects)
{
    const RawServer server(redirect(302, "/again"));
    const auto outcome = perform({.url = server.url()});
    EXPECT_FALSE(outcome.response);
    EXPECT_NE(outcome.failure.find("redirects more than 10 times"), std::string::npos);
    EXPECT_EQ(server.requests().size(), 11U);
}

TEST(HttpExchange, FollowsNoOtherProtocol)
{
    for (const char* location : {"file:///etc/passwd", "ftp://127.0.0.1/", "gopher://x/"}) {
        const RawServer server(redirect(302, location));
        const auto outcome = perform({.url = server.url()});
        EXPECT_FALSE(outcome.response);
        EXPECT_NE(outcome.failure.find("is not followed"), std::string::npos) << outcome.failure;
    }
}

TEST(HttpExchange, KeepsCredentialsFromAnotherOrigin)
{
    for (const int status : {301, 302, 303, 307, 308}) {
        const RawServer other(test::httpAnswer("ok"));
        const RawServer server(redirect(status, other.url("/x")));
        const auto outcome = perform({.method = "GET",
                                      .url = server.url(),
                                      .headers = {{"Authorization", "secret"}, {"Cookie", "c"}}});
        EXPECT_TRUE(outcome.response);
        EXPECT_EQ(other.requests().at(0).find("secret"), std::string::npos);
        EXPECT_EQ(other.requests().at(0).find("Cookie"), std::string::npos);
    }
}

TEST(HttpExchange, TakesNoBodyToAnotherOrigin)
{
    for (const int status : {307, 308}) {
        const RawServer other(test::httpAnswer("ok"));
        const std::string there = other.url("/x?user=ann");
        const RawServer server(redirect(status, "http://ann:pass@" + there.substr(7)));
        const auto outcome = perform({.url = server.url(), .body = "password"});
        EXPECT_EQ(outcome.kind, HttpFailure::redirect);
        EXPECT_EQ(outcome.failure, "The server at " + server.url("") + " redirects the data to " +
                                       other.url("") + ", another server, where it is not sent.");
        EXPECT_TRUE(other.requests().empty());
    }
}

TEST(HttpExchange, ARequestThatStaysFollowsNoRedirectElsewhere)
{
    for (const int status : {301, 302, 303, 307, 308}) {
        const RawServer other(test::httpAnswer("ok"));
        const RawServer server(redirect(status, other.url("/x")));
        const auto outcome = perform({.method = "GET", .url = server.url(), .staysAtOrigin = true});
        EXPECT_EQ(outcome.kind, HttpFailure::redirect);
        EXPECT_TRUE(other.requests().empty());
    }
}

TEST(HttpExchange, ABodyThatMustArriveIsNotLeftBehind)
{
    for (const int status : {301, 302, 303}) {
        const RawServer server([&](const std::string& request, const RawConnection& connection) {
            connection.send(request.starts_with("POST") ? redirect(status, "/there")
                                                        : test::httpAnswer("stored"));
        });
        const auto outcome = perform({.url = server.url(), .body = "x", .bodyMustArrive = true});
        EXPECT_EQ(outcome.kind, HttpFailure::redirect);
        EXPECT_NE(outcome.failure.find("leaves the data behind"), std::string::npos);
        EXPECT_EQ(server.requests().size(), 1U);
    }
}

TEST(HttpExchange, ShowsNoCredentialsOfAddresses)
{
    for (const char* url : {"htp://ann:pass@host/", "http://ann:pass@host:99999/"}) {
        const auto outcome = perform({.url = url});
        EXPECT_EQ(outcome.failure.find("pass"), std::string::npos) << outcome.failure;
        EXPECT_NE(outcome.failure.find("host"), std::string::npos) << outcome.failure;
    }
    const RawServer server(redirect(302, "ftp://ann:pass@elsewhere/"));
    EXPECT_EQ(perform({.url = server.url()}).failure.find("pass"), std::string::npos);
    for (const char* proxy : {"http://ann:pass word@[/", "odd://ann:pass@proxy/",
                              "http://ann:pass@proxy:port/", "http://ann:pa\"ss@"}) {
        const auto outcome = perform({.url = server.url(), .proxy = proxy});
        EXPECT_FALSE(outcome.response);
        EXPECT_EQ(outcome.failure.find("pa"), std::string::npos) << outcome.failure;
    }
}

TEST(HttpExchange, RefusesHeadersThatWouldWriteHeaders)
{
    const RawServer server(test::httpAnswer("ok"));
    for (const std::string& value :
         {std::string("a\r\nX: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
        const auto outcome = perform({.url = server.url(), .headers = {{"X-Name", value}}});
        EXPECT_EQ(outcome.failure, "The header \"X-Name\" cannot be sent: it holds a line break or "
                                   "a NUL character.");
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpExchange, SaysWhyThereIsNoResponse)
{
    const auto refused =
        perform({.url = "http://127.0.0.1:" + std::to_string(test::closedPort()) + "/"});
    EXPECT_FALSE(refused.response);
    EXPECT_NE(refused.failure.find("The call to 127.0.0.1 failed"), std::string::npos);
    EXPECT_EQ(perform({.url = "node7/service"}).failure,
              "\"node7/service\" is not an http or https address.");
    EXPECT_NE(perform({.url = ""}).failure, "");
}

TEST(HttpExchange, CutAndResetConnectionsAreFailures)
{
    const RawServer cut("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
    EXPECT_FALSE(perform({.url = cut.url()}).response);
    const RawServer torn(
        [](const std::string&, const RawConnection& connection) { connection.reset(); });
    EXPECT_FALSE(perform({.url = torn.url()}).response);
}

TEST(HttpExchange, BoundsTheSizeOfTheAnswer)
{
    const RawServer server(test::httpAnswer(std::string(5000, 'x')));
    const auto outcome = perform({.url = server.url()}, {.maximumResponseBytes = 4000});
    EXPECT_FALSE(outcome.response);
    EXPECT_EQ(outcome.failure, "The answer from 127.0.0.1 is larger than 4000 bytes.");
    const RawServer endless("HTTP/1.1 200 OK\r\n" + std::string(9000, 'h') + ": x\r\n\r\n");
    EXPECT_FALSE(perform({.url = endless.url()}, {.maximumResponseBytes = 4000}).response);
}

TEST(HttpMessage, TakesAResponseApart)
{
    const auto message = HttpResponseMessage::fromBytes(
        "HTTP/1.1 500 Internal Server Error\r\nA: 1\r\nA:2 \r\n\r\nbody\r\n\r\nmore");
    EXPECT_EQ(message.statusCode, 500);
    EXPECT_EQ(message.statusLine, "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(message.headers, (std::vector<HttpHeader>{{"A", "1"}, {"A", "2"}}));
    EXPECT_EQ(Value(message.body).data()->size(), 12U);
    EXPECT_EQ(valueAtKeyPath(message.dictionary(), "headers.A"), Value("1, 2"));
    EXPECT_EQ(valueAtKeyPath(message.dictionary(), "statusCode"), Value(500));
}

TEST(HttpMessage, SurvivesAnything)
{
    for (const char* bytes : {"", "HTTP/1.1", "HTTP/1.1 abc\r\n", "garbage", "HTTP/1.1 200\n\n"})
        (void)HttpResponseMessage::fromBytes(bytes);
    EXPECT_EQ(HttpResponseMessage::fromBytes("garbage").statusCode, 0);
    EXPECT_EQ(HttpResponseMessage::fromBytes("HTTP/1.1 99999999999 x\r\n").statusCode, 0);
}

TEST(FindHeader, FindsTheFirstInAnyCase)
{
    std::vector<HttpHeader> headers{{"Accept", "a"}, {"X-Part", "1"}, {"x-part", "2"}};
    ASSERT_TRUE(findHeader(headers, "x-PART"));
    EXPECT_EQ(findHeader(headers, "x-PART")->second, "1");
    findHeader(headers, "accept")->second = "b";
    EXPECT_EQ(headers[0].second, "b");
    EXPECT_EQ(findHeader(headers, "X-Par"), nullptr);
}

} // namespace
} // namespace stowline::platform
