#include "platform/core/Dialogs.h"

#include <cstdio>

#include "platform/core/Application.h"

namespace
{
dialogs::Answerer& answerer()
{
    static dialogs::Answerer a;
    return a;
}

dialogs::Presenter& presenter()
{
    static dialogs::Presenter p;
    return p;
}

std::vector<DialogRecord>& records()
{
    static std::vector<DialogRecord> r;
    return r;
}

// With nobody to show it to, a box must still leave a trace: a failure that ends up here would
// otherwise vanish without a word.
int writeToStandardError(const DialogRecord& box)
{
    // Written whole: a server's text may hold a NUL.
    const std::string line = box.caption + ": " + box.text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return dialogs::unanswered(box.flags);
}
} // namespace

int dialogs::unanswered(unsigned flags)
{
    return (flags & 0xF) == MB_OKCANCEL ? IDCANCEL : IDOK;
}

dialogs::Answerer dialogs::setAnswerer(Answerer a)
{
    std::swap(answerer(), a);
    return a;
}

dialogs::Presenter dialogs::setPresenter(Presenter p)
{
    std::swap(presenter(), p);
    return p;
}

const std::vector<DialogRecord>& dialogs::shown()
{
    return records();
}

void dialogs::clearShown()
{
    records().clear();
}

int showDialog(DialogKind kind, const std::string& caption, const std::string& text, unsigned flags)
{
    // A box would hold up the end of the program, for an answer that nobody uses any more.
    if (Application && Application->Terminated())
        return dialogs::unanswered(flags);
    const DialogRecord record{kind, caption, text, flags};
    records().push_back(record);
    if (answerer())
        return answerer()(record);
    if (presenter())
        return presenter()(record);
    return writeToStandardError(record);
}

void ShowMessage(const std::string& text)
{
    showDialog(DialogKind::ShowMessage, Application ? Application->Title : std::string("Brevkig"), text,
               MB_OK);
}
