#include "stowline/service/ProviderSettings.h"

#include "stowline/platform/files/Files.h"
#include "stowline/platform/text/Text.h"
#include "tests/support/RawServer.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

namespace stowline {
namespace {

using Kind = SettingsRefusal::Kind;

/// The shipped settings, sent to a host instead.
std::string settingsFor(const std::string& address)
{
    const std::string shipped =
        platform::readFile(test::sourceFile("resources/WebServicesSettings.plist")).value();
    return platform::replacingOccurrences(
        platform::replacingOccurrences(shipped, "https://service.stowline.example", address),
        "https://%@/", address.substr(0, address.find("://")) + "://%@/");
}

/// A service whose answer a test says once its address is known.
class Service {
public:
    Service() = default;
    void answersWith(const std::string& body, int status = 200)
    {
        answer_ = test::httpAnswer(body, status);
    }
    void answersWithBytes(const std::string& bytes) { answer_ = bytes; }
    [[nodiscard]] std::string address() const { return server_.url(""); }
    [[nodiscard]] std::vector<std::string> requests() const { return server_.requests(); }

private:
    test::SharedText answer_;
    test::RawServer server_{[this](const auto&, const test::RawConnection& connection) {
        connection.send(answer_.get());
    }};
};

SettingsRefusal refusalOf(const std::string& address)
{
    const auto fetched = fetchProviderSettings(address);
    const auto* refusal = std::get_if<SettingsRefusal>(&fetched);
    EXPECT_NE(refusal, nullptr) << "the settings of " << address << " were taken";
    return refusal ? *refusal : SettingsRefusal();
}

TEST(ProviderSettings, AreFetchedFromTheWellKnownPlace)
{
    Service service;
    const std::string settings = settingsFor(service.address());
    service.answersWith(settings);
    const auto fetched = fetchProviderSettings(service.address());
    const auto* taken = std::get_if<ProviderSettings>(&fetched);
    ASSERT_NE(taken, nullptr) << std::get<SettingsRefusal>(fetched).sentence;
    EXPECT_EQ(taken->bytes, settings);
    EXPECT_EQ(taken->origins, std::vector<std::string>{service.address()});
    EXPECT_TRUE(service.requests().at(0).starts_with(
        "GET /.well-known/stowline/settings.plist HTTP/1.1\r\n"));
}

TEST(ProviderSettings, AreFetchedFromThePathThatTheAddressNames)
{
    Service service;
    service.answersWith(settingsFor(service.address()));
    for (const char* path : {"/", "/own/file.plist"})
        (void)fetchProviderSettings(service.address() + path);
    ASSERT_EQ(service.requests().size(), 2U);
    EXPECT_TRUE(service.requests().at(0).starts_with("GET /.well-known/stowline/settings.plist "));
    EXPECT_TRUE(service.requests().at(1).starts_with("GET /own/file.plist "));
}

TEST(ProviderSettings, AreNotFetchedOverAnOpenLineFromAnotherMachine)
{
    for (const char* address : {"http://backup.example.com", "http://127.evil.example",
                                "http://localhost.example", "http://192.0.2.1:8080"}) {
        const auto refusal = refusalOf(address);
        EXPECT_EQ(refusal.kind, Kind::address) << address;
        EXPECT_NE(refusal.sentence.find("is not encrypted"), std::string::npos) << address;
    }
}

TEST(ProviderSettings, SayWhatIsNotAnAddressWithoutItsPassword)
{
    for (const char* address : {"ftp://backup.example.com", "htp://x", "", "https://"})
        EXPECT_EQ(refusalOf(address).kind, Kind::address) << address;
    EXPECT_EQ(refusalOf("ftp://ann:secret@backup.example.com").sentence.find("secret"),
              std::string::npos);
}

TEST(ProviderSettings, SayThatAServiceHasNone)
{
    Service service;
    service.answersWith("no", 404);
    const auto refusal = refusalOf(service.address());
    EXPECT_EQ(refusal.kind, Kind::notFound);
    EXPECT_NE(refusal.sentence.find("(status 404)"), std::string::npos) << refusal.sentence;
}

TEST(ProviderSettings, SayThatAServiceIsNotThere)
{
    const auto refusal = refusalOf("http://127.0.0.1:" + std::to_string(test::closedPort()));
    EXPECT_EQ(refusal.kind, Kind::unreachable);
    EXPECT_NE(refusal.sentence.find("127.0.0.1"), std::string::npos) << refusal.sentence;
}

TEST(ProviderSettings, AreNotTakenWithFaults)
{
    Service service;
    service.answersWith("<html>");
    EXPECT_EQ(refusalOf(service.address()).kind, Kind::faulty);
    service.answersWith(platform::replacingOccurrences(
        settingsFor(service.address()), "<key>Authenticate</key>", "<key>Autenticate</key>"));
    const auto refusal = refusalOf(service.address());
    EXPECT_EQ(refusal.kind, Kind::faulty);
    EXPECT_FALSE(refusal.faults.empty());
}

TEST(ProviderSettings, AreNotTakenWhenTheySendPasswordsOverAnOpenLine)
{
    Service service;
    service.answersWith(settingsFor("http://elsewhere.example"));
    const auto refusal = refusalOf(service.address());
    EXPECT_EQ(refusal.kind, Kind::faulty);
    EXPECT_NE(refusal.sentence.find("http://elsewhere.example/"), std::string::npos)
        << refusal.sentence;
}

TEST(ProviderSettings, MaySendCallsToAnotherServiceThatIsEncrypted)
{
    Service service;
    service.answersWith(settingsFor("https://elsewhere.example"));
    const auto fetched = fetchProviderSettings(service.address());
    const auto* taken = std::get_if<ProviderSettings>(&fetched);
    ASSERT_NE(taken, nullptr) << std::get<SettingsRefusal>(fetched).sentence;
    EXPECT_EQ(taken->origins, std::vector<std::string>{"https://elsewhere.example"});
}

TEST(ProviderSettings, AreNotFetchedFromWhereAnotherOriginSends)
{
    Service service;
    Service other;
    other.answersWith(settingsFor(other.address()));
    service.answersWithBytes("HTTP/1.1 302 Found\r\nLocation: " + other.address() +
                             "/own.plist\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(refusalOf(service.address()).kind, Kind::unreachable);
    EXPECT_TRUE(other.requests().empty());
}

} // namespace
} // namespace stowline
