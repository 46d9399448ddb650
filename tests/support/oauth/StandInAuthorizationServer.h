#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QUrlQuery>

#include "oauth/Providers.h"

class QTcpServer;
class QTcpSocket;

// An OAuth 2.0 authorization server on a loopback address, for the sign-in's tests: an authorize page
// with a consent form (its buttons "Tillad" and "Afvis" post to /consent, which redirects to the
// request's redirect_uri with code and state, or error=access_denied), and a token endpoint (/token)
// that checks the client, the code, the redirect and PKCE (S256), issues the access token for the user
// as an HS256 JWT (testJwt) and an ID token with the identity in email and preferred_username, rotates
// refresh tokens
// when asked, and fails as it is told. Every request is kept.
class StandInAuthorizationServer : public QObject
{
    Q_OBJECT
public:
    enum class TokenFailure
    {
        None,
        Refuse,       // 400 invalid_client, with a long description of several lines
        Garbage,      // 200 with bytes that are no JSON
        Silent,       // never answers
        InvalidGrant, // 400 invalid_grant (a revoked refresh token)
        NoIdentity,   // a reply without an ID token
        Vast,         // 200 with 4 MiB of JSON
    };

    explicit StandInAuthorizationServer(std::string address = "127.0.0.1");
    ~StandInAuthorizationServer() override;
    bool start();
    void stop();

    // A provider that signs in here, serving the given mail server names.
    Provider provider(const std::vector<std::string>& servers) const;

    std::string clientId = "brevkig-test";
    std::string clientSecret; // required when set
    std::string jwtKey = "test-key-0123456789abcdef0123456789";
    std::string issuer = "https://stand-in.example/";
    // Who signs in; empty: the request's login_hint.
    std::string signInAs;
    // A new refresh token with every refresh (the old one then counts as revoked).
    bool rotate = true;
    std::int64_t expiresIn = 3600;
    // The access tokens issued have expired already by their own exp, whatever expires_in says (a
    // mail server then refuses them, as one that was revoked early).
    bool accessTokenExpired = false;
    TokenFailure tokenFailure = TokenFailure::None;
    // Called with each token request's form, before it is answered (a test moves its clock here).
    std::function<void(const QUrlQuery&)> onTokenRequest;

    // What came.
    std::vector<QUrlQuery> authorizeRequests;
    std::vector<QUrlQuery> tokenRequests;
    // The refresh tokens that are good now, and the user each is for.
    std::map<std::string, std::string> refreshTokens;
    // The last access token issued.
    std::string lastAccessToken;

private:
    struct Pending
    {
        QUrlQuery request;
    };
    void accept();
    void read(QTcpSocket* socket);
    void handle(QTcpSocket* socket, const QByteArray& method, const QByteArray& target,
                const QByteArray& body);
    void reply(QTcpSocket* socket, int status, const QByteArray& type, const QByteArray& body,
               const QByteArray& location = {});
    void token(QTcpSocket* socket, const QUrlQuery& form);
    QByteArray issue(const std::string& user, const std::string& identity);

    std::string m_address;
    std::unique_ptr<QTcpServer> m_server;
    int m_next = 1;
    std::map<std::string, QUrlQuery> m_consents; // by the consent form's request id
    struct Grant
    {
        std::string user;
        std::string identity;
        QString challenge;
        QString redirectUri;
    };
    std::map<std::string, Grant> m_codes;
};
