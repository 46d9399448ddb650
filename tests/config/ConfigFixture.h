/*
 * Test base that moves the current folder into a fresh temporary folder for each test and back
 * afterwards. It gives helpers to write, read and test for files by name there.
 */
#pragma once

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

#include <QDir>
#include <QTemporaryDir>

// Runs each test in an empty temporary current folder, where the program keeps its files.
class InTempFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An ASSERT in SetUp stops the test when the folder cannot be made or entered.
        ASSERT_TRUE(m_dir.isValid());
        m_previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    }
    void TearDown() override { QDir::setCurrent(m_previous); }

    static void writeFile(const std::string& name, const std::string& bytes)
    {
        // Truncating makes the file hold exactly these bytes, whatever was there before.
        std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
    }
    static std::string readFile(const std::string& name)
    {
        std::ifstream in(name, std::ios::binary);
        // A file that cannot be opened reads as an empty string.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static bool exists(const std::string& name) { return QFileInfo::exists(QString::fromStdString(name)); }

private:
    QTemporaryDir m_dir;
    QString m_previous;
};
