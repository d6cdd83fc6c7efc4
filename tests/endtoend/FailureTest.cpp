// What the command says when the service cannot be asked: one sentence for each cause, with its
// cure, and the status that scripts go by.
#include "stowline/platform/files/Files.h"
#include "stowline/platform/values/PropertyList.h"
#include "tests/endtoend/Command.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/RawServer.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <tuple>

namespace stowline {
namespace {

namespace fs = std::filesystem;
using test::Environment;
using test::Words;

/// A bundle whose web methods are at an address.
class BundleFor {
public:
    explicit BundleFor(const std::string& url, Dictionary webRequests = {})
    {
        folder_.write("Info.plist", platform::writeXmlPropertyList(
                                        Dictionary{{"CFBundleShortVersionString", "1"},
                                                   {"TW_WebServicesSettingsFilename", "S.plist"}})
                                        .value());
        folder_.write(
            "Resources/S.plist",
            platform::writeXmlPropertyList(
                Dictionary{
                    {"URLS", Dictionary{{"ReachabilityHost", "127.0.0.1"}}},
                    {"WebRequests", std::move(webRequests)},
                    {"WebServices",
                     Dictionary{
                         {"Authenticate", Dictionary{{"URL", url}, {"namespace", "urn:x"}}},
                         {"EncryptString", Dictionary{{"URL", url}, {"namespace", "urn:x"}}}}}})
                .value());
    }
    [[nodiscard]] const fs::path& path() const { return folder_.path(); }

private:
    test::TemporaryFolder folder_;
};

test::ProgramResult signIn(const fs::path& bundle, Environment environment = {})
{
    environment.emplace("STOWLINE_PASSWORD", "pw");
    return test::Command(bundle)(Words{"signin", "-u", "ann"}, std::move(environment));
}

void expectFailure(const test::ProgramResult& result, int status, const std::string& sentence)
{
    EXPECT_EQ(result.status, status) << result.errors;
    EXPECT_EQ(result.errors, "stowline: " + sentence + " \"stowline doctor\" looks into it.\n");
    EXPECT_EQ(result.output, "");
}

TEST(Failure, TheServiceIsDown)
{
    const std::string host = "127.0.0.1:" + std::to_string(test::closedPort());
    const BundleFor bundle("http://" + host + "/");
    const std::string sentence =
        "No connection to " + host +
        " was made, or it broke. Please check that the service is running, "
        "and the network.";
    expectFailure(signIn(bundle.path()), 8, sentence);
    const auto json = test::Command(bundle.path())(Words{"--json", "signin", "-u", "ann"},
                                                   Environment{{"STOWLINE_PASSWORD", "pw"}});
    EXPECT_EQ(test::jsonLines(json.output).back()["cause"], "connection");
    // An operation that does not tell why it failed says the same.
    expectFailure(test::Command(bundle.path())(Words{"encrypt"}, Environment{}, "text"), 8,
                  sentence);
}

TEST(Failure, TheNameIsNotFound)
{
    const BundleFor bundle("http://no-such-host.invalid/");
    expectFailure(signIn(bundle.path()), 8,
                  "The name of no-such-host.invalid:80 was not found on the network. Please check "
                  "the name in the settings, and the network's name service.");
}

TEST(Failure, TheProxyWantsAPassword)
{
    const test::RawServer proxy("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: "
                                "0\r\n\r\n");
    const BundleFor bundle("http://service.example/");
    const std::string rest = " through: it wants a user name and a password (status 407), or "
                             "forbids it. Please put them into the proxy's address, as "
                             "https_proxy=http://USER:PASSWORD@PROXY:PORT, or ask the network's "
                             "administrator.";
    expectFailure(signIn(bundle.path(), {{"http_proxy", proxy.url()}}), 8,
                  "The proxy does not let the call to service.example:80" + rest);
    const BundleFor secure("https://service.example/");
    expectFailure(signIn(secure.path(), {{"https_proxy", proxy.url()}}), 8,
                  "The proxy does not let the call to service.example:443" + rest);
}

TEST(Failure, TheRequestIsTooLargeForTheServer)
{
    const test::RawServer service(test::httpAnswer("<html/>", 413));
    expectFailure(signIn(BundleFor(service.url()).path()), 6,
                  "The service does not take a request of this size (status 413). Please send less "
                  "at once, or ask the provider for a higher limit.");
}

TEST(Failure, TheServiceDoesNotUnderstand)
{
    const test::RawServer service(test::httpAnswer("<html/>", 400));
    expectFailure(
        signIn(BundleFor(service.url()).path()), 6,
        "The service does not understand the request (status 400). Please check the settings.");
}

TEST(Failure, SomethingElseAnswers)
{
    const test::RawServer other(test::httpAnswer("<html><p>Welcome</p></html>"));
    expectFailure(signIn(BundleFor(other.url()).path()), 5,
                  "What the service answered is not the answer of a backup service. Please check "
                  "the address in the settings; if it is right, try again later. (The answer is "
                  "not a SOAP 1.1 envelope: it starts with <html> (line 1).)");
}

TEST(Failure, AnAnswerThatDoesNotSayWhetherOneIsSignedInIsNoRefusal)
{
    const std::string before =
        "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body>"
        "<AuthenticateResponse xmlns=\"urn:x\">";
    const std::string after = "</AuthenticateResponse></Body></Envelope>";
    const auto signInWith = [&](const std::string& fields) {
        const test::RawServer service(test::httpAnswer(before + fields + after));
        return signIn(BundleFor(service.url()).path());
    };
    EXPECT_EQ(signInWith("<AuthenticateResult>1</AuthenticateResult>").status, 0);
    EXPECT_EQ(signInWith("<AuthenticateResult>false</AuthenticateResult>").status, 12);
    EXPECT_EQ(signInWith("<AuthenticateResult>0</AuthenticateResult>").status, 12);
    for (const char* fields : {"", "<AuthenticateResult>perhaps</AuthenticateResult>"})
        expectFailure(signInWith(fields), 5,
                      "What the service answered is not the answer of a backup service. Please "
                      "check the address in the settings; if it is right, try again later. (It "
                      "does not say whether the user is signed in.)");
}

TEST(Failure, TheServiceCannotServeNow)
{
    for (const int status : {429, 502, 503, 504}) {
        const test::RawServer service(test::httpAnswer("<html/>", status));
        expectFailure(signIn(BundleFor(service.url()).path()), 5,
                      "The service cannot serve at the moment. Please try again later. (status " +
                          std::to_string(status) + ")");
    }
}

TEST(Failure, ARefusedRedirectNamesBothOrigins)
{
    const test::RawServer service("HTTP/1.1 307 There\r\nLocation: http://elsewhere.example/\r\n"
                                  "Content-Length: 0\r\n\r\n");
    const auto result = signIn(BundleFor(service.url()).path());
    EXPECT_EQ(result.status, 10);
    EXPECT_NE(result.errors.find("http://elsewhere.example"), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("127.0.0.1:" + std::to_string(service.port())), std::string::npos)
        << result.errors;
}

TEST(Failure, WhatMayHaveBeenDoneAllTheSameIsNotCalledARefusal)
{
    const test::DevServerProcess server({"--fault", "CreateAccount:1:lost"});
    const test::Command stowline(server.bundle());
    const Environment environment{{"STOWLINE_PASSWORD", "pw-of-ann"}};
    const Words words{"--json", "signup", "-u", "ann", "--email", "a@b.example"};
    const auto lost = test::jsonLines(stowline(words, environment).output).back();
    EXPECT_EQ(lost["exit"], 8) << lost;
    EXPECT_EQ(lost["cause"], "connection");
    EXPECT_NE(lost["message"].get<std::string>().find(
                  "The service may have done it all the same: please try to sign in before you "
                  "open the account again."),
              std::string::npos)
        << lost;
    EXPECT_EQ(stowline(Words{"signin", "-u", "ann"}, environment).status, 0);
    // A plain "no" leaves no doubt.
    const auto taken = test::jsonLines(stowline(words, environment).output).back();
    EXPECT_EQ(taken["exit"], 6) << taken;
    EXPECT_EQ(taken["message"].get<std::string>().find("may have"), std::string::npos) << taken;
}

TEST(Failure, AHelperThatEndsWithoutAnAnswerIsNotCalledARefusal)
{
    const test::DevServerProcess server;
    const test::TemporaryFolder folder;
    const fs::path program = folder.path() / "stowline";
    fs::copy_file(test::builtProgram("stowline"), program);
    for (const auto& [lines, status, cause] :
         {std::tuple("exit 252", 5, "timeOut"), std::tuple("kill -9 $$", 1, "helperFailed")}) {
        folder.write("WebServiceCaller", std::string("#!/bin/sh\n") + lines + "\n");
        fs::permissions(folder.path() / "WebServiceCaller", fs::perms::owner_all);
        for (const Words& words : {Words{"--json", "signup", "-u", "ann", "--email", "a@b.example"},
                                   Words{"--json", "signin", "-u", "ann"}}) {
            test::ProgramRun run =
                test::Command(server.bundle()).run(words, {{"STOWLINE_PASSWORD", "pw-of-ann"}});
            run.words.front() = program.string();
            const auto told = test::jsonLines(test::runProgram(run).output).back();
            EXPECT_EQ(told["exit"], status) << told;
            EXPECT_EQ(told["cause"], cause) << told;
            EXPECT_EQ(told["message"].get<std::string>().find("may have done it") !=
                          std::string::npos,
                      words[1] == "signup" && status == 5)
                << told;
        }
    }
}

TEST(Failure, TheServiceAnswersWithAFault)
{
    const test::DevServerProcess server({"--fault", "Authenticate:*:fault"});
    expectFailure(signIn(server.bundle()), 5,
                  "The service could not handle the call. Please try again later; with -v the log "
                  "says more.");
}

TEST(Failure, TheAddressCannotBeUsed)
{
    for (const std::string address :
         {"htp://host/", "http://host:99999/", "http://ho st/", "ftp://host/", "host"}) {
        const BundleFor bundle(address);
        const std::string sentence = "\"" + address +
                                     "\" is not an address that a call can use. Please write it as "
                                     "https://HOST/PATH or http://HOST:PORT/PATH in the settings.";
        const auto result = signIn(bundle.path());
        EXPECT_EQ(result.status, 10) << address << result.errors;
        EXPECT_EQ(result.errors, "stowline: " + sentence + " \"stowline doctor\" looks into it.\n");
        const auto doctor = test::Command(bundle.path())(Words{"doctor"});
        EXPECT_EQ(doctor.status, 1) << address;
        EXPECT_NE(doctor.output.find("FAULT address       " + sentence + "\n"), std::string::npos)
            << doctor.output;
    }
}

/// What doctor says of a backup server that answers so to a length with and without its letter.
test::ProgramResult doctorOf(int lettered, int plain, bool saysPlain = false)
{
    const test::RawServer server([=](const std::string& request, const auto& connection) {
        const bool isLettered = request.find("Content-Length: 1u\r\n") != std::string::npos;
        const bool isPlain = request.find("Content-Length: 1\r\n") != std::string::npos;
        connection.send(test::httpAnswer("", isLettered ? lettered : isPlain ? plain : 200));
    });
    const BundleFor bundle(server.url(),
                           {{"UploadFilePart", Dictionary{{"URL", "http://%@/UploadFilePart"},
                                                          {"httpMethod", "POST"},
                                                          {"plainContentLength", saysPlain}}}});
    auto result = test::Command(bundle.path())(
        Words{"doctor", "--server", "127.0.0.1:" + std::to_string(server.port())});
    // Without the server's name nothing is said of it.
    EXPECT_EQ(test::Command(bundle.path())(Words{"doctor"}).output.find("length"),
              std::string::npos);
    return result;
}

TEST(Failure, TheLettersRefusalIsToldWithItsCure)
{
    const auto result = doctorOf(400, 200);
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("FAULT length        http://127.0.0.1:"), std::string::npos);
    EXPECT_NE(result.output.find("as \"UploadFilePart\" sends it. Please set plainContentLength to "
                                 "true there in the settings.\n"),
              std::string::npos)
        << result.output;
    EXPECT_NE(doctorOf(400, 404).output.find("FAULT length"), std::string::npos);
}

TEST(Failure, TheLetterIsNotBlamedForWhatItDoesNotCause)
{
    EXPECT_EQ(doctorOf(200, 200).output.find("length"), std::string::npos);
    EXPECT_EQ(doctorOf(404, 200).output.find("length"), std::string::npos);
    EXPECT_EQ(doctorOf(400, 400).output.find("length"), std::string::npos);
    EXPECT_EQ(doctorOf(400, 200, true).output.find("length"), std::string::npos);
}

TEST(Failure, TheHelperCannotRun)
{
    // A program beside which no helper lies.
    const test::TemporaryFolder folder;
    const fs::path program = folder.path() / "stowline";
    fs::copy_file(test::builtProgram("stowline"), program);
    const test::DevServerProcess server;
    test::ProgramRun run =
        test::Command(server.bundle()).run({"signin", "-u", "ann"}, {{"STOWLINE_PASSWORD", "pw"}});
    run.words.front() = program.string();
    expectFailure(test::runProgram(run), 1,
                  (folder.path() / "WebServiceCaller").string() +
                      " cannot be run. Please install the program again.");
}

TEST(Failure, NeverShowsTheCredentialsOfAnAddress)
{
    const std::string url = "http://ann:secret@127.0.0.1:" + std::to_string(test::closedPort());
    for (const std::string& proxy : {url, std::string("http://ann:sec ret@host:99999"),
                                     std::string("ann:secret@host:99999")}) {
        const BundleFor bundle("http://bob:secret@service.example:1/");
        const test::Command stowline(bundle.path());
        for (const Words& words :
             {Words{"-v", "doctor"}, Words{"-v", "--log-file", "signin", "-u", "ann"}}) {
            const auto result =
                stowline(words, Environment{{"STOWLINE_PASSWORD", "pw"}, {"http_proxy", proxy}});
            EXPECT_NE(result.status, 0);
            for (const char* part : {"secret", "sec ret", "bob:", "ann:"})
                EXPECT_EQ((result.output + result.errors).find(part), std::string::npos)
                    << part << "\n"
                    << result.output << result.errors;
        }
        for (const auto& entry : fs::recursive_directory_iterator(stowline.home().path())) {
            const auto kept = platform::readFile(entry.path());
            EXPECT_EQ(kept.value_or("").find("secret"), std::string::npos) << *kept;
        }
    }
}

// ---- Certificates ----

/// A service with a certificate that openssl makes, and a folder with what is to be trusted.
class SecureService {
public:
    /// @param arguments of "openssl req -x509", besides keys and subject
    explicit SecureService(const Words& arguments)
    {
        Words words{"/usr/bin/openssl", "req",         "-x509", "-newkey",
                    "rsa:2048",         "-nodes",      "-subj", "/CN=stowline test",
                    "-keyout",          in("key.pem"), "-out",  in("own.pem")};
        words.insert(words.end(), arguments.begin(), arguments.end());
        openssl(words);
        fs::create_directory(in("trust"));
    }

    /// Lets an authority of its own sign it, valid for so many days from now.
    void signByAuthority(int days)
    {
        makeRequestToAnAuthority();
        openssl({"/usr/bin/openssl", "x509", "-req", "-in", in("request.pem"), "-CA", in("ca.pem"),
                 "-CAkey", in("ca.key"), "-CAcreateserial", "-copy_extensions", "copy", "-days",
                 std::to_string(days), "-out", in("own.pem")});
    }

    /// Lets an authority of its own sign it for times to come.
    void signByAuthorityForTheFuture()
    {
        makeRequestToAnAuthority();
        (void)folder_.write("index", "");
        (void)folder_.write("ca.cnf", "[ca]\ndefault_ca=own\n[own]\ndatabase=" + in("index") +
                                          "\nnew_certs_dir=" + in("") +
                                          "\ndefault_md=sha256\npolicy=any\nrand_serial=yes\n"
                                          "copy_extensions=copy\n[any]\ncommonName=supplied\n");
        openssl({"/usr/bin/openssl", "ca", "-batch", "-config", in("ca.cnf"), "-cert", in("ca.pem"),
                 "-keyfile", in("ca.key"), "-in", in("request.pem"), "-startdate",
                 "20900101000000Z", "-enddate", "20910101000000Z", "-notext", "-out",
                 in("own.pem")});
    }

    void makeRequestToAnAuthority()
    {
        openssl({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "9",
                 "-subj", "/CN=authority", "-keyout", in("ca.key"), "-out", in("ca.pem")});
        openssl({"/usr/bin/openssl", "x509", "-x509toreq", "-copy_extensions", "copy", "-in",
                 in("own.pem"), "-signkey", in("key.pem"), "-out", in("request.pem")});
    }

    void trust(const std::string& file)
    {
        fs::copy(in(file), in("trust") + "/trusted.pem");
        openssl({"/usr/bin/openssl", "rehash", in("trust")});
    }

    [[nodiscard]] test::ProgramResult signIn(Environment environment = {})
    {
        const test::DevServerProcess server(
            {"--tls-certificate", in("own.pem"), "--tls-key", in("key.pem")});
        host = server.address().substr(sizeof "https://" - 1);
        environment.emplace("SSL_CERT_DIR", in("trust"));
        return stowline::signIn(server.bundle(), std::move(environment));
    }

    std::string host;

private:
    [[nodiscard]] std::string in(const std::string& name) const { return folder_.path() / name; }
    static void openssl(const Words& words)
    {
        const auto made = test::runProgram({words});
        if (made.status != 0)
            throw std::runtime_error(made.errors);
    }
    test::TemporaryFolder folder_;
};

const Words kForLoopback{"-days", "2", "-addext", "subjectAltName=IP:127.0.0.1"};

TEST(CertificateFailure, SignedByItself)
{
    SecureService service(kForLoopback);
    const auto result = service.signIn();
    expectFailure(result, 1,
                  "The certificate of " + service.host +
                      " is self-signed, which this system does not trust. If the service is "
                      "your own, add the certificate to the system's trusted ones "
                      "(update-ca-certificates); if not, do not go on.");
}

TEST(CertificateFailure, OfAnUnknownIssuer)
{
    SecureService service(kForLoopback);
    service.signByAuthority(2);
    const auto result = service.signIn();
    expectFailure(result, 1,
                  "The certificate of " + service.host +
                      " comes from an issuer that this system does not trust. Please update the "
                      "system's certificates (ca-certificates), or add the issuer's if it is your "
                      "own.");
}

TEST(CertificateFailure, Expired)
{
    SecureService service(kForLoopback);
    service.signByAuthority(-1);
    service.trust("ca.pem");
    const auto result = service.signIn();
    expectFailure(result, 1,
                  "The certificate of " + service.host +
                      " has expired. Please check this machine's clock; if it is right, the "
                      "provider must renew the certificate.");
}

TEST(CertificateFailure, NotYetValid)
{
    SecureService service(kForLoopback);
    service.signByAuthorityForTheFuture();
    service.trust("ca.pem");
    const auto result = service.signIn();
    expectFailure(result, 1,
                  "The certificate of " + service.host +
                      " is not valid yet. Please check this machine's clock.");
}

TEST(CertificateFailure, OfAnotherName)
{
    SecureService service({"-days", "2", "-addext", "subjectAltName=DNS:other.example"});
    service.trust("own.pem");
    const auto result = service.signIn();
    expectFailure(result, 1,
                  "The certificate of " + service.host +
                      " is for another name. Please check the address in the settings; if it is "
                      "right, do not go on.");
}

TEST(CertificateFailure, WhatIsTrustedCannotBeRead)
{
    SecureService service(kForLoopback);
    service.trust("own.pem");
    for (const char* file : {"/nonexistent", "/dev/null"}) {
        const auto result = service.signIn({{"SSL_CERT_FILE", file}});
        expectFailure(result, 1,
                      "The certificate of " + service.host +
                          " cannot be checked: the certificates that are trusted cannot be read. "
                          "Please check the file that SSL_CERT_FILE names, or unset it.");
    }
}

} // namespace
} // namespace stowline
