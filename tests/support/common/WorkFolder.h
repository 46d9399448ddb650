#pragma once

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <QString>
#include <QTemporaryDir>

// An empty temporary folder as the current folder for its lifetime, where the program keeps its files.
class WorkFolder
{
public:
    WorkFolder();
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    bool valid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    // The names of the files in the folder.
    std::vector<std::string> files() const;

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

// Runs each test in a work folder of its own.
class InWorkFolder : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(folder.valid()); }

    WorkFolder folder;
};
