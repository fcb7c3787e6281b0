// Host paths: read whole and unchanged, with the file system's own error text.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "resources/resources.h"

namespace {

class ResourceHostFile : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "vantorResourcesXXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        for (const std::string& file : created) unlink(file.c_str());
        rmdir(dir.c_str());
    }
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        created.push_back(path);
        return path;
    }
    std::string errorOf(const std::string& name) {
        try {
            loadResource(name);
        } catch (const resourceError& e) {
            return e.what();
        }
        return "no error";
    }
    std::string dir;
    std::vector<std::string> created;
};

TEST_F(ResourceHostFile, ReadsTheBytesUnchanged) {
    // Larger than one read, with every byte value.
    std::vector<uint8_t> bytes(70000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
    EXPECT_EQ(loadResource(write("image.dsk", bytes)), bytes);
}

TEST_F(ResourceHostFile, ZeroByteFileIsEmpty) {
    EXPECT_TRUE(loadResource(write("empty.rom", {})).empty());
}

TEST_F(ResourceHostFile, OnlyExactUrlPrefixesGoToTheWeb) {
    for (const char* name : {"HTTP://127.0.0.1/x", "http:/127.0.0.1/x", "https:127.0.0.1",
                             "ftp://127.0.0.1/x", "file:///etc/hostname"}) {
        EXPECT_EQ(errorOf(name), std::string("open ") + name + ": No such file or directory");
    }
}

TEST_F(ResourceHostFile, Failures) {
    EXPECT_EQ(errorOf(dir + "/missing.rom"),
              "open " + dir + "/missing.rom: No such file or directory");
    EXPECT_EQ(errorOf(dir), "read " + dir + ": Is a directory");
    const std::string inside = write("plain", {0});
    EXPECT_EQ(errorOf(inside + "/x"), "open " + inside + "/x: Not a directory");
}

}  // namespace
