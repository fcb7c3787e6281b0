// Host paths: read whole and unchanged, with the file system's own error text.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "resources/resources.h"

namespace {

// Checks that loadResource and loadHostFile return the bytes of ordinary files as they are and
// refuse other paths with exact messages. SetUp makes a fresh temporary directory for each test,
// write() puts files in it, and TearDown unlinks the paths listed in created before it removes the
// directory. Whatever a test makes without write() has to be added to created by hand, since rmdir
// fails on a directory that is not empty.
class ResourceHostFile : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "vantorResourcesXXXXXX";
        // mkdtemp replaces the X's in place, so pattern holds the real directory name after this
        // call, and dir is set from it only then.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        for (const std::string& file : created) unlink(file.c_str());
        rmdir(dir.c_str());
    }
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::string path = dir + "/" + name;
        // The stream is a temporary that ends with this statement, so the file is flushed and
        // closed before its path is returned.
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
    // The i / 256 term shifts the pattern from block to block: byte 0 is 0 but byte 256 is 1, so a
    // lost or swapped block of 256 shows.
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
    const std::string inside = write("plain", {0});
    EXPECT_EQ(errorOf(inside + "/x"), "open " + inside + "/x: Not a directory");
}

// Nothing but regular files is read: a FIFO without a writer would wait for ever and
// /dev/zero never ends.
TEST_F(ResourceHostFile, OnlyRegularFilesAreRead) {
    const std::string fifo = dir + "/fifo.rom";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    created.push_back(fifo);
    // The expected kind for the link is that of its target, so the check has to follow symbolic
    // links.
    const std::string link = dir + "/link.rom";
    ASSERT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
    created.push_back(link);
    const std::pair<std::string, const char*> cases[] = {
        {dir, "a directory"},
        {fifo, "a FIFO"},
        {link, "a FIFO"},
        {"/dev/zero", "a character device"},
    };
    for (const auto& [name, kind] : cases) {
        EXPECT_EQ(errorOf(name), "read " + name + ": not a regular file (" + kind + ")");
    }
}

// The bound is the largest block image with its 2MG header; a larger file is refused by its
// size, without reading it.
TEST_F(ResourceHostFile, LargestImageIsReadAndOneByteMoreIsRefused) {
    EXPECT_EQ(maxResourceSize, 32u * 1024 * 1024 + 64);
    const std::string path = write("big.2mg", {});
    ASSERT_EQ(truncate(path.c_str(), off_t(maxResourceSize)), 0);  // sparse
    EXPECT_EQ(loadResource(path).size(), maxResourceSize);
    ASSERT_EQ(truncate(path.c_str(), off_t(maxResourceSize) + 1), 0);
    EXPECT_EQ(errorOf(path), "read " + path + ": too large (33554497 bytes, at most 33554496)");
    // The cast comes before the shift because 1 << 40 does not fit an int; the result is the
    // 1099511627776 in the message.
    ASSERT_EQ(truncate(path.c_str(), off_t(1) << 40), 0);
    EXPECT_EQ(errorOf(path),
              "read " + path + ": too large (1099511627776 bytes, at most 33554496)");
}

TEST_F(ResourceHostFile, LoadHostFileReadsPathsOnly) {
    const std::vector<uint8_t> bytes = {1, 2, 3};
    EXPECT_EQ(loadHostFile(write("x.rom", bytes)), bytes);
    EXPECT_THROW(loadHostFile("<internal>/DISK2.rom"), resourceError);
    EXPECT_THROW(loadHostFile("/dev/zero"), resourceError);
}

}  // namespace
