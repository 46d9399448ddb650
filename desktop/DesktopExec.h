#pragma once

#include <optional>

#include <QString>
#include <QStringList>

// What the field codes of a desktop entry's Exec line stand for: the program is started with no file
// or address to open, or with one address.
struct ExecFields
{
    QString name;     // %c: the entry's name, translated
    QString icon;     // %i: the entry's icon; gives "--icon <icon>", or nothing when empty
    QString location; // %k: the entry's file
    // %u %U (and %f %F): the one address to open, as one argument; empty when there is none. An Exec
    // line with none of those codes gets it as its last argument.
    QString url = {};
};

// The program and its arguments that an Exec line (its key-file escapes already undone) runs, by the
// Desktop Entry Specification: arguments are separated by spaces; an argument holding a reserved
// character is enclosed in double quotes, inside which only \" \` \$ \\ are escapes; "%%" is a percent
// sign. The file and URL codes (%f %F %u %U) stand for the address, or are dropped where there is none;
// the deprecated ones (%d %D %n %N %v %m) are dropped. Nothing here is read by a shell: a ";" or "$" in
// a quoted argument, or in the address, reaches the program as it stands.
//
// nullopt when the line does not parse: no program, an unclosed quote, an unknown field code, a
// field code inside quotes, or a reserved character outside them. Such an entry is not run at all
// rather than run in a way its author did not mean.
std::optional<QStringList> execArguments(const QString& exec, const ExecFields& fields);
