// The providers: the built-in ones, the user's oauth2.json read strictly, which provider serves a
// server, and which endpoints the sign-in may talk to.
#include <gtest/gtest.h>

#include "oauth/Providers.h"
#include "tests/support/common/CaseName.h"

namespace
{
TEST(Providers, TheBuiltInOnesServeTheirServersInAnyCase)
{
    // Host matching ignores case, as in "POP-MAIL.outlook.com" and "pop.Gmail.com". The bare
    // domain "gmail.com" has no provider, so a server is not matched by its domain alone.
    const std::vector<Provider> providers = builtinProviders();
    const struct
    {
        const char* host;
        const char* provider;
    } cases[] = {{"outlook.office365.com", "Microsoft"},
                 {"POP-MAIL.outlook.com", "Microsoft"},
                 {"imap-mail.outlook.com", "Microsoft"},
                 {"imap.gmail.com", "Google"},
                 {"pop.Gmail.com", "Google"},
                 {"mail.example.dk", nullptr},
                 {"gmail.com", nullptr}};
    for (const auto& c : cases) {
        const Provider* p = providerFor(providers, c.host);
        // A missing provider is compared as an empty name, so nullptr in the table stands for "no
        // provider".
        EXPECT_EQ(p ? p->name : std::string(), c.provider ? c.provider : "") << c.host;
    }
    const Provider& microsoft = *providerFor(providers, "outlook.office365.com");
    EXPECT_EQ(
        microsoft.imapScopes,
        (std::vector<std::string>{"https://outlook.office.com/IMAP.AccessAsUser.All", "offline_access"}));
    EXPECT_EQ(
        microsoft.pop3Scopes,
        (std::vector<std::string>{"https://outlook.office.com/POP.AccessAsUser.All", "offline_access"}));
    EXPECT_EQ(microsoft.identityClaim, "preferred_username");
    const Provider& google = *providerFor(providers, "imap.gmail.com");
    EXPECT_EQ(google.token.toString().toStdString(), "https://oauth2.googleapis.com/token");
    EXPECT_EQ(google.pop3Scopes, (std::vector<std::string>{"https://mail.google.com/"}));
    EXPECT_EQ(google.authorizeExtras.size(), 2u) << "offline access asked for, or no refresh token comes";
    EXPECT_TRUE(microsoft.authorizeExtras.empty());
}

// name becomes the test name through CaseName, bytes is the oauth2.json text, and good says
// whether it must load without an error.
struct FileCase
{
    const char* name;
    const char* bytes;
    bool good;
};

class ProvidersFile : public ::testing::TestWithParam<FileCase>
{
};

TEST_P(ProvidersFile, IsTakenWholeOrNotAtAll)
{
    std::string error;
    // The result is the built-in providers with the file applied; error stays empty exactly when
    // the file was accepted.
    const std::vector<Provider> providers = providersWithFile(GetParam().bytes, &error);
    EXPECT_EQ(error.empty(), GetParam().good) << error;
    const Provider* microsoft = providerFor(providers, "outlook.office365.com");
    ASSERT_TRUE(microsoft);
    // For a bad file nothing of it applies: Microsoft keeps the first built-in provider's
    // clientId, and no added provider serves mail.example.dk. This holds even when an earlier
    // entry was sound, as in GoodEntryThenBadOne.
    if (!GetParam().good) {
        EXPECT_EQ(microsoft->clientId, builtinProviders()[0].clientId) << "nothing of a bad file counts";
        EXPECT_EQ(providerFor(providers, "mail.example.dk"), nullptr);
    }
}

// Keys are matched exactly, so "clientID" is refused. Unknown top-level keys, wrong value types
// and an empty servers list are refused too. A new provider must name its endpoints, and an
// endpoint must be https or plain http to a numeric loopback address.
const FileCase kFiles[] = {
    {"ClientIdOverridden", R"({"providers":[{"name":"Microsoft","clientId":"abc"}]})", true},
    {"ProviderAdded",
     R"({"providers":[{"name":"Eget","authorize":"https://a.example.dk/auth","token":"https://a.example.dk/token",
        "imapScopes":["mail"],"clientId":"x","servers":["Mail.Example.dk"]}]})",
     true},
    {"LoopbackHttpAllowed", R"({"providers":[{"name":"Google","token":"http://127.0.0.1:8080/token"}]})",
     true},
    {"NotJson", R"({"providers":[)", false},
    {"UnknownKey", R"({"providers":[{"name":"Microsoft","clientID":"abc"}]})", false},
    {"UnknownTopKey", R"({"providers":[],"more":1})", false},
    {"PlainHttpEndpoint", R"({"providers":[{"name":"Microsoft","token":"http://login.example.dk/token"}]})",
     false},
    {"LocalhostByName", R"({"providers":[{"name":"Microsoft","token":"http://localhost/token"}]})", false},
    {"WrongType", R"({"providers":[{"name":"Microsoft","clientId":5}]})", false},
    {"NewProviderWithoutEndpoints",
     R"({"providers":[{"name":"Eget","imapScopes":["mail"],"servers":["mail.example.dk"]}]})", false},
    {"GoodEntryThenBadOne",
     R"({"providers":[{"name":"Microsoft","clientId":"abc"},{"name":"Google","servers":[]}]})", false},
};
INSTANTIATE_TEST_SUITE_P(Cases, ProvidersFile, ::testing::ValuesIn(kFiles), CaseName());

TEST(Providers, AFileOverridesAndAdds)
{
    std::string error;
    // kFiles[1] is the ProviderAdded row, so this test depends on the table's order. Its server
    // "Mail.Example.dk" must match the lower-case host, and identityClaim falls back to "email"
    // because the file gives none.
    const std::vector<Provider> providers = providersWithFile(kFiles[1].bytes, &error);
    const Provider* own = providerFor(providers, "mail.example.dk");
    ASSERT_TRUE(own) << error;
    EXPECT_EQ(own->name, "Eget");
    EXPECT_EQ(own->clientId, "x");
    EXPECT_EQ(own->identityClaim, "email");
    // Overriding clientId for Microsoft by name reaches every Microsoft server, not just one host.
    EXPECT_EQ(providerFor(providersWithFile(kFiles[0].bytes, &error), "pop-mail.outlook.com")->clientId,
              "abc");
}

TEST(Providers, OnlyHttpsOrALoopbackAddressIsAnEndpoint)
{
    // Any https URL without credentials is allowed. Plain http is allowed only to a loopback
    // address written as a number, either 127.x or [::1]. "localhost" by name, a private address,
    // a user:password part and other schemes are all refused.
    const struct
    {
        const char* url;
        bool allowed;
    } cases[] = {{"https://login.microsoftonline.com/common/oauth2/v2.0/token", true},
                 {"http://login.microsoftonline.com/token", false},
                 {"http://127.0.0.9:1234/token", true},
                 {"http://[::1]:1234/token", true},
                 {"http://localhost:1234/token", false},
                 {"http://10.0.0.1/token", false},
                 {"https://user:pw@login.example.dk/token", false},
                 {"ftp://login.example.dk/token", false}};
    for (const auto& c : cases)
        EXPECT_EQ(endpointAllowed(QUrl(QString::fromLatin1(c.url))), c.allowed) << c.url;
}
} // namespace
