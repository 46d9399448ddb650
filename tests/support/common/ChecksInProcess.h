#pragma once

#include <string>

#include "check/CheckHelper.h"

// For its lifetime, checks run in the test's own process, one account after another, as they do where
// no check helper is installed; then the helper program before is back.
class ChecksInProcess
{
public:
    ChecksInProcess() : m_before(checkhelper::program()) { checkhelper::setProgram({}); }
    ~ChecksInProcess() { checkhelper::setProgram(m_before); }
    ChecksInProcess(const ChecksInProcess&) = delete;
    ChecksInProcess& operator=(const ChecksInProcess&) = delete;

private:
    std::string m_before;
};
