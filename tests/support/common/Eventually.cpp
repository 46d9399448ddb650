/*
 * Hands the condition and bound to QTest::qWaitFor, which processes events while waiting.
 */
#include "tests/support/common/Eventually.h"

#include <QtCore/qtestsupport_core.h>

bool eventually(const std::function<bool()>& condition, int boundMs)
{
    return QTest::qWaitFor(condition, boundMs);
}
