#include "stowline/service/SettingsCheck.h"

#include "stowline/platform/files/Files.h"
#include "stowline/platform/text/Text.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

namespace stowline {
namespace {

std::string shipped()
{
    return platform::readFile(test::sourceFile("resources/WebServicesSettings.plist")).value();
}

/// The shipped settings with one text replaced, where it first stands in a table.
std::string changed(const std::string& what, const std::string& with,
                    const std::string& table = "URLS")
{
    const std::string text = shipped();
    const auto at = text.find(what, text.find("<key>" + table + "</key>"));
    EXPECT_NE(at, std::string::npos) << what;
    return text.substr(0, at) + with + text.substr(at + what.size());
}

std::string report(const std::string& settings)
{
    std::string lines;
    for (const SettingsFault& fault : checkSettings(settings))
        lines += std::to_string(fault.line) + " " + fault.path + ": " + fault.sentence + "\n";
    return lines;
}

TEST(SettingsCheck, ShippedSettingsAreInOrder)
{
    EXPECT_EQ(report(shipped()), "");
}

TEST(SettingsCheck, ThePagesExampleLacksOtherEntriesAndNothingElse)
{
    const std::string page = platform::readFile(test::sourceFile("docs/settings.md")).value();
    const std::string fence = "```xml\n";
    const auto start = page.find(fence) + fence.size();
    const auto faults = checkSettings(page.substr(start, page.find("```", start) - start));
    EXPECT_FALSE(faults.empty());
    for (const SettingsFault& fault : faults)
        EXPECT_TRUE(fault.sentence.ends_with("is missing; add its entry.")) << fault.sentence;
}

/// The shipped settings without an entry.
std::string without(const std::string& name)
{
    const std::string text = shipped();
    const auto start = text.find("\t\t<key>" + name + "</key>");
    const std::string end = "\n\t\t</dict>\n";
    return text.substr(0, start) + text.substr(text.find(end, start) + end.size());
}

TEST(SettingsCheck, RestoringMayBeMissingButNotHalf)
{
    EXPECT_TRUE(configuresRestoring(shipped()));
    std::string text = without("GetRestoreTicket");
    EXPECT_FALSE(configuresRestoring(text));
    EXPECT_NE(report(text).find("The web method \"GetRestoreTicket\" is missing, whose tickets"),
              std::string::npos);
    const std::string half = without("DownloadFilePart");
    EXPECT_FALSE(configuresRestoring(half));
    EXPECT_NE(report(half).find("The web request \"DownloadFilePart\" is missing, without which"),
              std::string::npos);
    const auto start = text.find("\t\t<key>DownloadFilePart</key>");
    const std::string end = "\n\t\t</dict>\n";
    text = text.substr(0, start) + text.substr(text.find(end, start) + end.size());
    EXPECT_EQ(report(text), "");
    EXPECT_FALSE(configuresRestoring(text));
    EXPECT_FALSE(configuresRestoring("no property list"));
}

TEST(SettingsCheck, UndeletingMayBeMissingButNotHalf)
{
    EXPECT_TRUE(configuresUndeleting(shipped()));
    for (const auto& [missing, other] : {std::pair("GetDeletedFiles", "UndeleteFiles"),
                                         std::pair("UndeleteFiles", "GetDeletedFiles")}) {
        std::string text = without(missing);
        EXPECT_FALSE(configuresUndeleting(text));
        EXPECT_NE(report(text).find("The web method \"" + std::string(missing) +
                                    "\" is missing, without which \"" + other + "\""),
                  std::string::npos)
            << report(text);
        const auto start = text.find("\t\t<key>" + std::string(other) + "</key>");
        const std::string end = "\n\t\t</dict>\n";
        text = text.substr(0, start) + text.substr(text.find(end, start) + end.size());
        EXPECT_EQ(report(text), "");
        EXPECT_FALSE(configuresUndeleting(text));
    }
}

TEST(SettingsCheck, RestoringThatIsConfiguredIsLookedOver)
{
    EXPECT_NE(
        report(changed("<string>X-Checksum</string>", "<string>X-Sum</string>", "WebRequests"))
            .find("The header \"X-Checksum\" is read by this request"),
        std::string::npos);
    EXPECT_NE(report(changed("&lt;&lt;VERSIONID&gt;&gt;", "17", "WebRequests"))
                  .find("No template uses <<VERSIONID>>"),
              std::string::npos);
}

TEST(SettingsCheck, TellsWhatCannotBeRead)
{
    EXPECT_EQ(report("<plist>\n<dict>\n<key>a</key>\n</dict></plist>"),
              "4 : line 4: The key \"a\" has no value.\n");
    EXPECT_EQ(report("<plist><array/></plist>"), "1 : The file must hold a dictionary.\n");
}

TEST(SettingsCheck, TellsMissingTablesMethodsAndHost)
{
    const std::string lines = report("<plist>\n<dict>\n<key>URLS</key><dict/>\n"
                                     "<key>WebServices</key>\n<dict/>\n</dict></plist>");
    EXPECT_NE(lines.find("The table \"WebRequests\" is missing"), std::string::npos);
    EXPECT_NE(lines.find("3 URLS: \"ReachabilityHost\" is missing; no call is made without it."),
              std::string::npos)
        << lines;
    EXPECT_NE(
        lines.find("5 WebServices: The web method \"Authenticate\" is missing; add its entry."),
        std::string::npos);
}

TEST(SettingsCheck, TellsAHostThatIsAnAddress)
{
    const auto lines = report(changed("<string>service.stowline.example</string>",
                                      "<string>https://service.stowline.example/</string>"));
    EXPECT_EQ(lines, "9 URLS.ReachabilityHost: \"https://service.stowline.example/\" is not a host "
                     "name; write it without \"https://\", path and blanks.\n");
}

TEST(SettingsCheck, TellsPlaceholdersThatNoTemplateUses)
{
    EXPECT_NE(report(changed("&lt;&lt;PASSWORD&gt;&gt;", "&lt;&lt;PASWORD&gt;&gt;", "WebServices"))
                  .find("WebServices.Authenticate.soapParams: No template uses <<PASSWORD>>, so "
                        "its value would not be sent."),
              std::string::npos);
}

TEST(SettingsCheck, TellsUnusableAddressesOfEntriesThatTheHostAddsToo)
{
    const std::string text = shipped();
    for (const std::string table : {"WebServices", "WebRequests", "Templates"}) {
        const auto at = text.find("<dict>", text.find("<key>" + table + "</key>")) + 6;
        const auto with = [&](const std::string& url) {
            return report(text.substr(0, at) + "<key>OfTheHost</key><dict><key>URL</key><string>" +
                          url + "</string></dict>" + text.substr(at));
        };
        EXPECT_NE(with("htp://x:99999/").find(table + ".OfTheHost.URL: \"htp://x:99999/\" is not"),
                  std::string::npos)
            << with("htp://x:99999/");
        EXPECT_EQ(with("https://%@/%@").find("OfTheHost.URL"), std::string::npos)
            << with("https://%@/%@");
        EXPECT_NE(with("ann:sec ret@host/").find("\"host/\" is not"), std::string::npos);
    }
}

TEST(SettingsCheck, TellsAddressesThatNoCallCanUse)
{
    for (const std::string address :
         {"htp://host/", "ftp://host/", "http://host:99999/", "http://ho st/",
          "http://gr\u00fcn st/", "host/path", "http://"})
        EXPECT_NE(report(changed("https://service.stowline.example/AccountService.asmx", address))
                      .find("URL: \"" + address +
                            "\" is not an address that a call can use; write it as "
                            "https://HOST/PATH or http://HOST:PORT/PATH."),
                  std::string::npos)
            << address;
    for (const char* address : {"http://gr\u00fcn.example/", "http://[::1]:80/"})
        EXPECT_EQ(report(changed("https://service.stowline.example/AccountService.asmx", address))
                      .find("is not an address"),
                  std::string::npos)
            << address;
    EXPECT_NE(report(changed("https://service.stowline.example/AccountService.asmx",
                             "htp://ann:secret@host/"))
                  .find("\"htp://host/\""),
              std::string::npos);
}

TEST(SettingsCheck, TellsTheWrongNumberOfPlacesInAUrl)
{
    const auto lines =
        report(changed("https://service.stowline.example/Acc", "https://%@/100%d/Acc"));
    EXPECT_NE(lines.find("WebServices.Authenticate.URL: The URL has 2 places to fill (\"%@\"), but "
                         "0 are filled; a literal percent sign is written \"%%\"."),
              std::string::npos)
        << lines;
}

TEST(SettingsCheck, TellsValuesOfTheWrongTypeWithTheirLine)
{
    const std::string text =
        changed("<string>http://stowline.example/account</string>", "<integer>5</integer>");
    const auto faults = checkSettings(text);
    ASSERT_EQ(faults.size(), 1U);
    EXPECT_EQ(faults[0].path, "WebServices.Authenticate.namespace");
    EXPECT_EQ(faults[0].sentence, "This must be a string, not a number.");
    const auto upTo = text.substr(0, text.find("<integer>5"));
    EXPECT_EQ(faults[0].line, 1 + std::count(upTo.begin(), upTo.end(), '\n'));
}

TEST(SettingsCheck, TellsMisspeltMissingAndRepeatedKeys)
{
    const auto lines = report(changed("<key>namespace</key>", "<key>nameSpace</key>"));
    EXPECT_NE(lines.find("The key \"namespace\" is missing."), std::string::npos);
    EXPECT_NE(lines.find("The key \"nameSpace\" is not known here; is it misspelt?"),
              std::string::npos);
    EXPECT_NE(report(changed("<key>httpHeaders</key>",
                             "<key>URL</key><string>x</string>"
                             "<key>httpHeaders</key>",
                             "WebServices"))
                  .find("WebServices.Authenticate.URL: The key is there twice"),
              std::string::npos);
}

TEST(SettingsCheck, TellsBadHeaderAndParameterNames)
{
    const auto headers = report(changed("<key>httpHeaders</key>\n\t\t\t<dict/>",
                                        "<key>httpHeaders</key><dict><key>X Y:</key>"
                                        "<string>a\nb</string></dict>"));
    EXPECT_NE(headers.find("\"X Y:\" is not a valid name for an HTTP header."), std::string::npos)
        << headers;
    EXPECT_NE(headers.find("The value of a header must not have line breaks."), std::string::npos);
    EXPECT_NE(report(changed("<string>userName</string>", "<string>user name</string>"))
                  .find("soapParams[0].name: \"user name\" is not a valid name for a parameter."),
              std::string::npos);
    EXPECT_NE(report(changed("<string>password</string>", "<string>userName</string>"))
                  .find("soapParams[1].name: The name \"userName\" appears twice"),
              std::string::npos);
}

TEST(SettingsCheck, TellsResultPathsThatAreMissingOrInTheWay)
{
    EXPECT_NE(report(changed("<key>httpHeaders</key>",
                             "<key>resultKeyPath</key><string>a</string>"
                             "<key>httpHeaders</key>",
                             "WebServices"))
                  .find("This method needs the whole answer; remove \"resultKeyPath\"."),
              std::string::npos);
    EXPECT_NE(
        report(changed("<key>resultKeyPath</key>\n\t\t\t<string>CreateAccountResult</string>", ""))
            .find("The key \"resultKeyPath\" is missing"),
        std::string::npos);
}

TEST(SettingsCheck, ChecksTheOtherTablesToo)
{
    const auto lines = report(changed(
        "<key>WebRequests</key>\n\t<dict>",
        "<key>WebRequests</key><dict><key>R</key><dict><key>requestTimeout</key><string>x</string>"
        "<key>requestHeaders</key><array><dict><key>name</key><string>a b</string></dict></array>"
        "<key>responseHeaderNames</key><array><string>a:b</string></array></dict>"));
    EXPECT_NE(lines.find("WebRequests.R: The key \"URL\" is missing."), std::string::npos);
    EXPECT_NE(lines.find("WebRequests.R.requestTimeout: This must be a number, not \"x\"."),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("responseHeaderNames[0]: \"a:b\" is not a valid name for a header."),
              std::string::npos);
    EXPECT_NE(lines.find("requestHeaders[0]: The key \"template\" is missing."), std::string::npos);
    EXPECT_NE(lines.find("requestHeaders[0].name: \"a b\" is not a valid name for a header."),
              std::string::npos);
}

TEST(SettingsCheck, TellsWhatATemplateNeeds)
{
    EXPECT_NE(report(changed("<key>LogEvent</key>", "<key>LogEvents</key>"))
                  .find("Templates: The template \"LogEvent\" is missing; add its entry."),
              std::string::npos);
    EXPECT_NE(report(changed("&lt;&lt;PROCESSGUID&gt;&gt;", "&lt;&lt;PROCESS&gt;&gt;"))
                  .find("Templates.CheckDeleteFolders.body: The body does not use <<PROCESSGUID>>, "
                        "so its value would not be sent."),
              std::string::npos);
    EXPECT_NE(report(changed("https://%@/BackupService.asmx", "https://%@/%@"))
                  .find("The URL has 2 places to fill"),
              std::string::npos);
}

TEST(SettingsCheck, TellsWhatARequestNeeds)
{
    EXPECT_NE(report(changed("<key>GetServerPartInfo</key>", "<key>GetPartInfo</key>"))
                  .find("WebRequests: The web request \"GetServerPartInfo\" is missing; add its "
                        "entry."),
              std::string::npos);
    EXPECT_NE(report(changed("&lt;&lt;PORTIONSIZE&gt;&gt;", "5"))
                  .find("WebRequests.UploadFilePart.requestHeaders: No template uses "
                        "<<PORTIONSIZE>>, so its value would not be sent."),
              std::string::npos);
    EXPECT_NE(report(changed("<string>Status</string>", ""))
                  .find("The header \"Status\" is read by this request; add it here."),
              std::string::npos);
    EXPECT_NE(report(changed("https://%@/GetServerPartInfo", "https://a/GetServerPartInfo"))
                  .find("The URL has 0 places to fill (\"%@\"), but 1 are filled"),
              std::string::npos);
    EXPECT_EQ(report(changed("<integer>60</integer>", "<string>0.5</string>")), "");
}

} // namespace
} // namespace stowline
