// An account that logs in with a bearer token: the token is fetched at the account's turn, a refused
// one is renewed once and the account checked again, and what the renewal says or raises becomes the
// account's failure. The scripted peer plays a POP3 server over TLS that takes one token and refuses
// the rest.
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "check/AccountCheck.h"
#include "check/LogInSlot.h"
#include "net/BearerSasl.h"
#include "tests/support/common/ScriptedPeer.h"
#include "tests/support/common/TestCertificates.h"

namespace
{
struct Certificates
{
    QTemporaryDir folder;
    TestCertificates made{folder.path().toStdString()};
    TestCertificates::Server good = made.server("good", "127.0.0.1");
};

const TestCertificates::Server& cert()
{
    static Certificates* made = [] {
        auto* c = new Certificates;
        ::setenv("SSL_CERT_FILE", c->made.caFile().c_str(), 1);
        return c;
    }();
    return made->good;
}

constexpr char kAgain[] = "Log ind igen i Setup";

std::string response(const std::string& token)
{
    return bearersasl::base64("n,a=ole,\001auth=Bearer " + token + "\001\001");
}

// One connection of a server that takes the token "good" only.
PeerScript server(const std::string& token)
{
    const bool good = token == "good";
    return PeerScript()
        .tls(cert().certFile, cert().keyFile)
        .send("+OK ready\r\n")
        .replies({{"CAPA", "+OK\r\nSASL OAUTHBEARER\r\n.\r\n"},
                  {"AUTH OAUTHBEARER", "+ \r\n"},
                  {response(token), good ? "+OK in\r\n" : "+ eyJzdGF0dXMiOiI0MDEifQ==\r\n"},
                  {"AQ==", "-ERR [AUTH] invalid token\r\n"},
                  {"STAT", "+OK 0 0\r\n"},
                  {"QUIT", "+OK bye\r\n", PeerReply::Close}});
}

struct Renewal
{
    const char* name;
    // The tokens the source gives, in turn; "!" raises instead, "-" gives none.
    std::vector<std::string> tokens;
    bool renewHere;
    AccountResult::Outcome outcome;
    std::string failure; // empty when listed
    bool tokenRefused;
    std::vector<bool> asked; // the source's renew arguments, in turn
};
} // namespace

TEST(AccountCheckToken, ARefusedTokenIsRenewedOnceAndTheSecondRefusalSaysToSignInAgain)
{
    using Outcome = AccountResult::Outcome;
    const Renewal cases[] = {
        {"RenewedTokenLogsIn", {"old", "good"}, true, Outcome::Listed, "", false, {false, true}},
        {"RefusedTwice", {"old", "older"}, true, Outcome::Failed, kAgain, true, {false, true}},
        {"RenewalRaises", {"old", "!"}, true, Outcome::Failed, "renewal failed", false, {false, true}},
        {"RenewalGivesNone", {"old", "-"}, true, Outcome::Failed, BearerText::Refused, true, {false, true}},
        {"FetchRaises", {"!"}, true, Outcome::Failed, "renewal failed", false, {false}},
        {"AHelperReportsTheRefusal", {"old"}, false, Outcome::Failed, BearerText::Refused, true, {false}},
        {"AGoodTokenIsNotRenewed", {"good"}, true, Outcome::Listed, "", false, {false}},
    };
    for (const Renewal& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<PeerScript> scripts;
        for (const std::string& token : k.tokens)
            if (token != "!" && token != "-")
                scripts.push_back(server(token));
        ScriptedPeer peer(scripts.empty() ? std::vector<PeerScript>{server("none")} : scripts);
        TNMPOP3 client;
        LogInSlot atLogIn;
        client.OnConnect = [&atLogIn](TComponent*) { atLogIn.fire(); };
        client.ReadLnTimeOut = 10000;
        AccountToCheck account;
        account.row = 2;
        account.name = "Hjem";
        account.server = "pop3s://" + peer.address() + ":" + std::to_string(peer.port());
        account.user = "ole";
        account.password = "never-sent";
        std::vector<bool> asked;
        account.fetchToken = [&](bool renew) -> std::optional<TokenLogIn> {
            const std::string& token = k.tokens.at(asked.size());
            asked.push_back(renew);
            if (token == "!")
                throw std::runtime_error("renewal failed");
            if (token == "-")
                return std::nullopt;
            return TokenLogIn{token, kAgain};
        };
        std::vector<std::string> streamed;
        AccountCheck check(
            account, nullptr, kMostListedMessages, [] { return AccountCheck::Clock::now(); },
            [&streamed](const ShownLine& line) { streamed.push_back(line.text.toStdString()); });
        check.renewRefusedToken(k.renewHere);
        const AccountCheckResult done = check.run(client, atLogIn);

        EXPECT_EQ(asked, k.asked);
        EXPECT_EQ(done.result.outcome, k.outcome);
        ASSERT_EQ(done.result.failure.has_value(), !k.failure.empty());
        if (done.result.failure) {
            EXPECT_EQ(done.result.failure->message, k.failure);
            EXPECT_EQ(done.result.failure->tokenRefused, k.tokenRefused);
            // One failure line, the last word's: the refusal before the renewal is not shown.
            ASSERT_EQ(streamed.size(), 1u);
            EXPECT_NE(streamed[0].find(k.failure), std::string::npos) << streamed[0];
        } else {
            EXPECT_EQ(streamed, (std::vector<std::string>{kNoMessagesLine}));
        }
        EXPECT_TRUE(client.BearerToken.empty()) << "the program's client keeps no account's token";
        for (int i = 0; i < peer.connections(); ++i) {
            EXPECT_EQ(peer.transcript(i).find("never-sent"), std::string::npos);
            EXPECT_EQ(peer.transcript(i).find("USER"), std::string::npos);
        }
    }
}
