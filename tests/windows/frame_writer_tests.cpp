#include <gtest/gtest.h>

#include <algorithm>

#include "frame_writer.h"
#include "windows_test_support.h"

namespace {

constexpr const char* name = "frame.raw";

// Generous: the machine running the tests may be loaded.
constexpr DWORD deadlineMilliseconds = 10000;

// A reader on a thread of its own that holds the file open, as a
// visualiser's pass does: until release(), or with `untilWriterWaits` until
// the writer's temporary file shows, so that the writer meets the held file
// and it is let go while the writer tries again.
class Reader {
   public:
    Reader(const TempFolder& folder, DWORD sharing, const std::string& writerFiles,
           bool untilWriterWaits)
        : path_(folder.file(name)),
          writerFiles_(untilWriterWaits ? folder.file(writerFiles + "*") : ""),
          sharing_(sharing) {
        thread_ = CreateThread(nullptr, 0, run, this, 0, nullptr);
    }
    ~Reader() {
        release();
        join();
        CloseHandle(opened_);
        CloseHandle(release_);
    }

    // Whether the file is open now.
    bool waitOpen() const {
        return thread_ != nullptr &&
               WaitForSingleObject(opened_, deadlineMilliseconds) == WAIT_OBJECT_0 && open_;
    }
    void release() { SetEvent(release_); }
    // Once the reader has let go: whether the writer's temporary file
    // showed while the file was held.
    bool sawWriter() {
        join();
        return sawWriter_;
    }

   private:
    static DWORD WINAPI run(void* data) {
        auto* reader = static_cast<Reader*>(data);
        HANDLE file = CreateFileA(reader->path_.c_str(), GENERIC_READ, reader->sharing_, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        reader->open_ = file != INVALID_HANDLE_VALUE;
        SetEvent(reader->opened_);
        const ULONGLONG until = GetTickCount64() + deadlineMilliseconds;
        while (WaitForSingleObject(reader->release_, 0) == WAIT_TIMEOUT &&
               GetTickCount64() < until) {
            if (!reader->writerFiles_.empty() && reader->writerFileShown()) {
                reader->sawWriter_ = true;
                break;
            }
            Sleep(1);
        }
        if (reader->open_) CloseHandle(file);
        return 0;
    }

    void join() {
        if (thread_ == nullptr) return;
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = nullptr;
    }

    bool writerFileShown() const {
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA(writerFiles_.c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return false;
        FindClose(search);
        return true;
    }

    std::string path_;
    std::string writerFiles_;
    DWORD sharing_;
    HANDLE opened_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread_ = nullptr;
    bool open_ = false;
    bool sawWriter_ = false;
};

class FrameWriterTest : public ::testing::Test {
   protected:
    TempFolder folder;
    AtomicFileWriter writer{folder.path(), name};
};

TEST_F(FrameWriterTest, ReplacesTheWholeFileAndLeavesNothingElse) {
    ASSERT_TRUE(writer.replace(Bytes(100, 7).data(), 100)) << writer.error();
    ASSERT_TRUE(writer.replace(Bytes(40, 9).data(), 40)) << writer.error();
    EXPECT_EQ(readWholeFile(folder.file(name)), Bytes(40, 9));
    EXPECT_EQ(folder.entries(), std::vector<std::string>{name});
}

// The visualisers share deletion, older readers do not; with either, a
// file that is open cannot be replaced (before Windows 10, and under Wine),
// so the writer tries again until the reader lets go.
TEST_F(FrameWriterTest, WaitsOutAReaderThatHoldsTheFileBriefly) {
    for (DWORD sharing :
         {DWORD(FILE_SHARE_READ), DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)}) {
        SCOPED_TRACE(sharing);
        ASSERT_TRUE(writer.replace(Bytes(10, 1).data(), 10));
        {
            Reader reader(folder, sharing, writer.temporaryPrefix(), true);
            ASSERT_TRUE(reader.waitOpen());
            EXPECT_TRUE(writer.replace(Bytes(10, 2).data(), 10)) << writer.error();
            reader.release();
            EXPECT_TRUE(reader.sawWriter());
        }
        EXPECT_EQ(readWholeFile(folder.file(name)), Bytes(10, 2));
    }
}

TEST_F(FrameWriterTest, GivesUpOnAReaderThatHoldsOnAndKeepsTheOldFrame) {
    ASSERT_TRUE(writer.replace(Bytes(10, 1).data(), 10));
    {
        Reader reader(folder, FILE_SHARE_READ, writer.temporaryPrefix(), false);
        ASSERT_TRUE(reader.waitOpen());
        EXPECT_FALSE(writer.replace(Bytes(10, 2).data(), 10));
        EXPECT_NE(writer.error().find(folder.file(name)), std::string::npos) << writer.error();
    }
    EXPECT_EQ(readWholeFile(folder.file(name)), Bytes(10, 1));
    EXPECT_EQ(folder.entries(), std::vector<std::string>{name});
}

TEST_F(FrameWriterTest, SaysWhyWhenTheFolderIsMissing) {
    AtomicFileWriter nowhere(folder.file("missing"), name);
    EXPECT_FALSE(nowhere.replace(Bytes(10, 1).data(), 10));
    EXPECT_NE(nowhere.error().find("cannot create a file in"), std::string::npos);
}

TEST_F(FrameWriterTest, RemovesOnlyTheTemporaryFilesOfKilledWriters) {
    for (const char* leftover : {".frame.raw.1234", ".frame.raw.99"}) {
        writeWholeFile(folder.file(leftover), {1});
    }
    for (const char* kept : {name, "other.raw", "frame.raw.1234"})
        writeWholeFile(folder.file(kept), {2});
    writer.removeLeftovers();
    std::vector<std::string> names = folder.entries();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"frame.raw", "frame.raw.1234", "other.raw"}));
}

}  // namespace
