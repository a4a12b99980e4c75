/*
 * Tests SimpleStatusFile against files written into a fresh temporary folder. The tests check how
 * the first line is cut, that a failed read throws and keeps the old status, and that a folder is
 * rejected.
 */
#include <file/status_file.h>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;

class StatusFileTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Each test gets its own folder, so runs do not share files; TearDown removes it with
        // everything in it.
        dir_ = fs::temp_directory_path() / fs::unique_path("status-file-%%%%-%%%%");
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path write(const std::string& content)
    {
        const fs::path path = dir_ / "audio_mode";
        // Binary mode writes "\r\n" byte for byte, so the carriage-return case really reaches the
        // file. The temporary stream is flushed and closed before write returns.
        std::ofstream(path.string(), std::ios::binary | std::ios::trunc) << content;
        return path;
    }
    fs::path dir_;
};

TEST_F(StatusFileTest, StatusIsTheFirstLineWithoutItsLineFeed)
{
    struct Case
    {
        std::string content;
        std::string status;
    };
    // The cases cover a last line without a line feed, a kept carriage return, kept blanks and
    // tabs, an empty first line and an empty file.
    const std::vector<Case> cases = {
        {"MODE\nsecond\nthird\n", "MODE"}, {"MODE", "MODE"}, {"MODE\r\nsecond", "MODE\r"},
        {"  spaced \t\n", "  spaced \t"},  {"\nMODE", ""},   {"", ""},
    };
    for (const auto& c : cases) {
        // Every case rewrites the same file and uses a new object, so no status carries over.
        file::SimpleStatusFile status(write(c.content));
        status.read();
        EXPECT_EQ(status.getStatus(), c.status) << c.content;
    }
}

TEST_F(StatusFileTest, UnreadableFileThrowsAndKeepsTheStatus)
{
    const fs::path path = write("HANDSFREE\n");
    file::SimpleStatusFile status(path);
    EXPECT_EQ(status.getStatus(), "");
    status.read();
    // Once the file is gone, the second read fails before setStatus runs, so the status from the
    // first read must remain.
    fs::remove(path);
    try {
        status.read();
        FAIL() << "no exception";
    } catch (const file::StatusFile::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to open status file '" + path.string() + "'!");
    }
    EXPECT_EQ(status.getStatus(), "HANDSFREE");

    // A folder must throw even though it may open as a stream.
    file::SimpleStatusFile folder(dir_);
    EXPECT_THROW(folder.read(), file::StatusFile::Exception);
}

} // namespace
