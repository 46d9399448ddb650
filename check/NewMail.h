#pragma once

#include <vector>

#include <QString>

#include "check/Listings.h"

// The desktop notification that announces new mail.
inline constexpr char kNewMailTitle[] = "Ny post";
// At most this many messages are named; the rest are counted.
inline constexpr int kNewMailNamed = 5;

// The notification's body: one line per message, its sender and subject as the list shows them,
// for the first kNewMailNamed messages, then "og N flere" for the rest. "<", ">" and "&" are escaped,
// because notification servers read the body as markup.
QString newMailBody(const std::vector<const ListedMessage*>& messages);

// Text for a notification's body, with "<", ">" and "&" escaped: it shows as it is.
QString notificationEscaped(const QString& text);
