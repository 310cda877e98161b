/*
 * Isolates file tests from one another. SetUp makes the folder before it starts the file system,
 * and TearDown stops the file system before it removes the folder. The helpers take names relative
 * to that folder and go through plain C and POSIX calls, so a test can prepare and check disk
 * content without relying on the code it tests.
 */
#pragma once
// A temporary folder per test and a global file system for its duration.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Runtime/Serialization/Files/FileSystem.h"

class FileSystemTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the real name over the six X characters, so this has to be a writable
        // array.
        char pattern[] = "/tmp/orvix-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Root = pattern;
        CreateFileSystem();
    }

    void TearDown() override
    {
        DestroyFileSystem();
        FileSystemSetCurrentDirectory("");
        // FTW_DEPTH visits content before its folder, as remove needs an empty one, and FTW_PHYS
        // keeps links from being followed.
        nftw(m_Root.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 16, FTW_DEPTH | FTW_PHYS);
    }

    std::string Path(const std::string& name) const { return m_Root + "/" + name; }

    void WriteFile(const std::string& name, const std::string& bytes) const
    {
        FILE* f = fopen(Path(name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }

    std::string ReadFile(const std::string& name) const
    {
        std::string out;
        FILE* f = fopen(Path(name).c_str(), "rb");
        if (!f)
            return "<missing>";
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
            out.append(buffer, n);
        fclose(f);
        return out;
    }

    bool Exists(const std::string& name) const
    {
        struct stat st;
        // lstat looks at the link itself, so a dangling link counts as present.
        return lstat(Path(name).c_str(), &st) == 0;
    }

    void MakeDir(const std::string& name) const { ASSERT_EQ(mkdir(Path(name).c_str(), 0755), 0); }

    std::string m_Root;
};
