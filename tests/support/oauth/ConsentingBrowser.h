#pragma once

#include <vector>

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

// The browser of a sign-in's test, set as the sign-in's openBrowser: it fetches the authorize page,
// posts its consent form ("Tillad" or "Afvis", as told) and follows the redirect to the program's
// listener (at 127.0.0.1, as a browser may take localhost), with Qt Network, in the event loop that
// the sign-in waits in. Or it does nothing, as a browser the user closes.
class ConsentingBrowser : public QObject
{
    Q_OBJECT
public:
    enum class Does
    {
        Consent,
        Deny,
        Nothing,
    };
    Does does = Does::Consent;
    // Whether it can be started at all.
    bool starts = true;

    bool open(const QString& url, QString* why);

    std::vector<QString> opened;
    // The listener's answer to the redirect.
    int redirectStatus = 0;
    QByteArray redirectPage;
    QUrl redirectedTo;

private:
    void consent(const QByteArray& page);
    void follow(const QUrl& location);

    QNetworkAccessManager m_net;
};
