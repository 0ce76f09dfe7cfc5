// Reading and writing the local file of a transfer, block by block.
#include "common/local_file.h"
#include "common/uninitialized_bytes.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace tftp;
using tests::ReadFile;
using tests::TempDir;
using tests::WriteFile;

namespace {

// Reads the whole file in blocks of n; returns the concatenated data.
std::string ReadAllBlocks(LocalFileReader& r, int n, std::vector<int>* sizes = nullptr) {
    // Collects every block's bytes in order, so the result can be compared whole against the bytes
    // written to the file.
    std::string all;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(n));
    // Stops at the first block shorter than n, including zero. For 1024 bytes in blocks of 512 the
    // counts are 512, 512, 0.
    for (;;) {
        const int c = r.Read(buf.data(), n);
        // The marker never equals test data, so a failed Read makes the caller's comparison fail
        // rather than loop.
        if (c < 0) return "<error>";
        if (sizes) sizes->push_back(c);
        all.append(reinterpret_cast<char*>(buf.data()), static_cast<std::size_t>(c));
        if (c < n) return all;
    }
}

}  // namespace

TEST(LocalFileReader, OctetBlocksEndWithAShortOrEmptyBlock) {
    TempDir dir;
    const std::string data = tests::PatternBytes(1024);
    WriteFile(dir.File("f"), data);
    LocalFileReader r;
    ASSERT_TRUE(r.Open(dir.File("f"), false));
    EXPECT_EQ(r.Size(), 1024);
    std::vector<int> sizes;
    EXPECT_EQ(ReadAllBlocks(r, 512, &sizes), data);
    // 1024 is an exact multiple of 512, so the end is marked by a third, empty block instead of a
    // short one.
    EXPECT_EQ(sizes, (std::vector<int>{512, 512, 0}));
}

TEST(LocalFileReader, MissingFileAndFolderDoNotOpen) {
    TempDir dir;
    LocalFileReader r;
    EXPECT_FALSE(r.Open(dir.File("missing"), false));
    // A folder path must fail like a missing file, and after the failed calls the reader stays
    // closed.
    EXPECT_FALSE(r.Open(dir.Path(), false));
    EXPECT_FALSE(r.IsOpen());
}

TEST(LocalFileReader, RewindGivesTheSameBlockAgain) {
    TempDir dir;
    const std::string data = tests::PatternBytes(1500, 7);
    WriteFile(dir.File("f"), data);
    for (const bool netascii : {false, true}) {
        LocalFileReader r;
        ASSERT_TRUE(r.Open(dir.File("f"), netascii));
        std::uint8_t a[512], b[512];
        // The first block is taken so that the rewound block is the second one, at offset 512, not
        // the file's start.
        ASSERT_EQ(r.Read(a, 512), 512);
        const int n1 = r.Read(a, 512);
        ASSERT_TRUE(r.RewindLastRead());
        const int n2 = r.Read(b, 512);
        // In netascii the pattern's CR and LF bytes may change block lengths, so the counts are
        // compared as well as the bytes.
        ASSERT_EQ(n1, n2);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(a), n1),
                  std::string(reinterpret_cast<char*>(b), n2))
            << "netascii " << netascii;
    }
}

TEST(LocalFileReader, OctetBlocksOfEverySizeComeWholeAcrossReadAheadEdgesAndRewinds) {
    TempDir dir;
    const std::string data = tests::PatternBytes(200000, 3);
    WriteFile(dir.File("f"), data);
    // 200000 bytes give 390 full blocks of 512 and a last one of 320, 140 of 1428 and 80, 3 of
    // 65464 and 3608, or 2 of 70000 and 60000.
    for (const int block : {512, 1428, 65464, 70000}) {
        LocalFileReader r;
        ASSERT_TRUE(r.Open(dir.File("f"), false));
        std::string got;
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(block));
        for (int nth = 1;; ++nth) {
            int n = r.Read(buffer.data(), block);
            ASSERT_GE(n, 0);
            // Every third block is asked for again, as a lost one is.
            if (nth % 3 == 0) {
                ASSERT_TRUE(r.RewindLastRead());
                // The repeated read refills the same buffer, so the append below also checks that
                // the replayed bytes match.
                ASSERT_EQ(r.Read(buffer.data(), block), n) << "block " << nth << " of " << block;
            }
            got.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
            // A short block, empty included, is the last, as in ReadAllBlocks.
            if (n < block) break;
        }
        EXPECT_TRUE(got == data) << "blocks of " << block;
    }
}

TEST(LocalFileReader, NetasciiBlocksConvertCrLfAcrossBlockEdges) {
    TempDir dir;
    // Put a CR LF pair exactly across the 8-byte block edge, across the
    // edge of the reader's first (8 KiB) read and across 64 KiB.
    std::string file = "1234567\r\n89\r\nend";
    std::string big(65535, 'x');
    big[8191] = '\r';
    big[8192] = '\n';
    // This pair sits at raw bytes 65535 and 65536, across the 64 KiB mark.
    big += "\r\n";
    // Ctrl-Z (0x1a) ends netascii data: the expected text stops at "tail" and "ignored" never
    // appears.
    big += "tail\x1a" "ignored";
    WriteFile(dir.File("small"), file);
    WriteFile(dir.File("big"), big);
    LocalFileReader r;
    ASSERT_TRUE(r.Open(dir.File("small"), true));
    // Size is the 16 bytes on disk, not the 14 the conversion yields.
    EXPECT_EQ(r.Size(), static_cast<std::int64_t>(file.size()));
    // The first 8-byte block, "1234567\n", takes its CR from raw byte 7 and the LF from byte 8.
    // The second block has 6 bytes, so it is short and ends the read.
    EXPECT_EQ(ReadAllBlocks(r, 8), "1234567\n89\nend");
    // Open is called again on a reader that is already open, with no Close before it.
    ASSERT_TRUE(r.Open(dir.File("big"), true));
    // 8191 x's, one LF for the pair at 8191–8192, then 65535 − 8193 = 57342 x's, the LF for the
    // pair at 64 KiB, and "tail".
    EXPECT_EQ(ReadAllBlocks(r, 512), std::string(8191, 'x') + "\n" + std::string(65535 - 8193, 'x') + "\ntail");
}

TEST(LocalFileReader, NetasciiRewindAfterCtrlZSendsTheSameLastBlock) {
    TempDir dir;
    WriteFile(dir.File("f"), "ab\r\ncd\x1a" "zz");
    LocalFileReader r;
    ASSERT_TRUE(r.Open(dir.File("f"), true));
    std::uint8_t buf[16];
    // "ab\ncd" is 5 bytes, fewer than 16, so this is the last block. The "zz" after Ctrl-Z is not
    // read.
    ASSERT_EQ(r.Read(buf, 16), 5);
    // A rewind after the last, short block must replay it, not report end of file.
    ASSERT_TRUE(r.RewindLastRead());
    ASSERT_EQ(r.Read(buf, 16), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "ab\ncd");
}

TEST(LocalFileWriter, OctetWritesBytesUnchanged) {
    TempDir dir;
    LocalFileWriter w;
    ASSERT_TRUE(w.Create(dir.File("out"), false));
    // The explicit length keeps the NUL. Octet mode must store CR, LF and NUL exactly.
    const std::string data("a\r\n\0b\n", 6);
    EXPECT_EQ(w.Write(reinterpret_cast<const std::uint8_t*>(data.data()), 6), 6);
    w.Close();
    EXPECT_EQ(ReadFile(dir.File("out")), data);
}

TEST(LocalFileWriter, NetasciiReportsBytesOnDisk) {
    TempDir dir;
    LocalFileWriter w;
    ASSERT_TRUE(w.Create(dir.File("out"), true));
    const std::string b1 = "one\ntwo\r";
    const std::string b2 = "\nthree\n";
    // The return value counts bytes on disk. 8 bytes in give 9 ("one\r\ntwo\r"). The LF opening
    // the next block completes that CR, so it gains no CR of its own: 7 bytes in give 8, and 17
    // bytes in all.
    EXPECT_EQ(w.Write(reinterpret_cast<const std::uint8_t*>(b1.data()), 8), 9);
    EXPECT_EQ(w.Write(reinterpret_cast<const std::uint8_t*>(b2.data()), 7), 8);
    w.Close();
    EXPECT_EQ(ReadFile(dir.File("out")), "one\r\ntwo\r\nthree\r\n");
}

TEST(LocalFileWriter, CreateEmptiesAnExistingFile) {
    TempDir dir;
    WriteFile(dir.File("out"), "old contents");
    LocalFileWriter w;
    ASSERT_TRUE(w.Create(dir.File("out"), false));
    w.Close();
    // Create truncates: no old byte survives even with nothing written.
    EXPECT_EQ(ReadFile(dir.File("out")), "");
}

TEST(LocalFileWriter, AFullDiskIsReportedAsAShortWrite) {
    TempDir dir;
    tests::FileSizeLimit limit(2);  // as a disk with two bytes left
    ASSERT_TRUE(limit.Ok());
    LocalFileWriter w;
    ASSERT_TRUE(w.Create(dir.File("f"), false));
    const std::uint8_t data[4] = {1, 2, 3, 4};
    // Only two of the four bytes fit; the writer returns -1, not the count that was written.
    EXPECT_EQ(w.Write(data, 4), -1);
}

TEST(LocalFile, WhatIsNotARegularFileIsRefusedAtOnce) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0644), 0);
    // A FIFO with nobody at the other end: refused, never waited on.
    for (const std::string& path : {dir.File("fifo"), std::string("/dev/null"), dir.Path()}) {
        LocalFileReader r;
        LocalFileWriter w;
        // The same path must fail in all three calls: reader Open, plain Create and
        // CreateReplacing.
        EXPECT_FALSE(r.Open(path, false)) << path;
        EXPECT_FALSE(w.Create(path, false)) << path;
        EXPECT_FALSE(w.CreateReplacing(path, false, dir.Path() + "/")) << path;
    }
}

TEST(LocalFileWriter, ReplacingLandsOnCommitAndACloseWithoutOneLeavesTheOldFile) {
    TempDir dir;
    const std::string within = dir.Path() + "/";
    WriteFile(dir.File("f"), "old");
    const std::uint8_t data[3] = {'n', 'e', 'w'};
    {
        LocalFileWriter w;
        ASSERT_TRUE(w.CreateReplacing(dir.File("f"), false, within));
        EXPECT_EQ(w.Write(data, 3), 3);
        w.Close();  // abandoned
    }
    // Close without Commit leaves the target as it was.
    EXPECT_EQ(ReadFile(dir.File("f")), "old");
    // One entry only: the abandoned write left nothing beside the file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
    LocalFileWriter w;
    ASSERT_TRUE(w.CreateReplacing(dir.File("f"), false, within));
    EXPECT_EQ(w.Write(data, 3), 3);
    // Before Commit the target still reads "old": written bytes reach it only through Commit.
    EXPECT_EQ(ReadFile(dir.File("f")), "old");
    ASSERT_TRUE(w.Commit());
    w.Close();
    EXPECT_EQ(ReadFile(dir.File("f")), "new");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

namespace {
// A folder that takes no new file, with a file in it that may be written;
// and a folder that does, with a file in it that may not.
bool WritesInPlaceWhereNoNewFileFits(const TempDir& dir, const TempDir& open) {
    LocalFileWriter w;
    // In the open folder a read-only file is refused with EACCES and left as it was, although a
    // new file could be made beside it.
    EXPECT_FALSE(w.CreateReplacing(open.File("ro"), false, open.Path() + "/"));
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(ReadFile(open.File("ro")), "keep");
    // In the folder that takes no new file, a name that does not exist yet cannot be created.
    const bool missing = w.CreateReplacing(dir.File("g"), false, dir.Path() + "/");
    EXPECT_FALSE(missing);
    EXPECT_EQ(errno, EACCES);
    // An existing, writable file in that folder is still accepted and rewritten in place.
    EXPECT_TRUE(w.CreateReplacing(dir.File("f"), false, dir.Path() + "/"));
    const std::uint8_t data[3] = {'n', 'e', 'w'};
    EXPECT_EQ(w.Write(data, 3), 3);
    EXPECT_TRUE(w.Commit());
    w.Close();
    EXPECT_EQ(ReadFile(dir.File("f")), "new");
    // The failure state becomes the return value, so a forked child can report it as its exit
    // code.
    return !::testing::Test::HasFailure();
}
}  // namespace

TEST(LocalFileWriter, AFolderThatTakesNoNewFileIsWrittenInPlaceAndAReadOnlyFileIsKept) {
    TempDir dir, open;
    WriteFile(open.File("ro"), "keep");
    ASSERT_EQ(::chmod(open.File("ro").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(open.Path().c_str(), 0777), 0);
    WriteFile(dir.File("f"), "old contents");
    ASSERT_EQ(::chmod(dir.File("f").c_str(), 0666), 0);
    // 0555 forbids creating entries in dir, while f itself stays writable at 0666.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0555), 0);
    if (::geteuid() != 0) {
        EXPECT_TRUE(WritesInPlaceWhereNoNewFileFits(dir, open));
    } else {
        // Root may create files anywhere: the check runs as nobody, in a
        // child process (forked: it works in this same folder).
        GTEST_FLAG_SET(death_test_style, "fast");
        // The group is dropped before the user, since after setuid the process could no longer
        // change its group. Exit code 0 requires both calls and the check to succeed.
        EXPECT_EXIT(
            {
                const bool asNobody = ::setgid(65534) == 0 && ::setuid(65534) == 0;
                ::_exit(asNobody && WritesInPlaceWhereNoNewFileFits(dir, open) ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
    ::chmod(dir.Path().c_str(), 0755);
}

TEST(LocalFileWriter, FolderThatDoesNotExistCannotBeCreated) {
    TempDir dir;
    LocalFileWriter w;
    // Missing parent folders are not created, so Create fails.
    EXPECT_FALSE(w.Create(dir.File("no/such/folder/file"), false));
}

TEST(LocalFile, AFolderHoldsWhatLiesBelowItsOwnNameNotASiblingThatStartsTheSame) {
    TempDir root;
    std::filesystem::create_directory(root.File("tftp"));
    std::filesystem::create_directory(root.File("tftp-other"));
    WriteFile(root.File("tftp-other/x"), "other");
    WriteFile(root.File("tftp/inside"), "inside");
    // The path lies inside tftp by name, but the link leads to the sibling folder.
    std::filesystem::create_symlink("../tftp-other/x", root.File("tftp/link"));
    std::filesystem::create_directory_symlink("../tftp-other", root.File("tftp/sub"));
    // The folder as the options pages leave it, and as a store edited by
    // hand may hold it.
    for (const std::string& within : {root.File("tftp/"), root.File("tftp")}) {
        SCOPED_TRACE(within);
        LocalFileReader r;
        // errno is cleared so that the EXDEV check below shows it was set by this call.
        errno = 0;
        // "tftp-other" begins with the same characters as "tftp" but lies outside it: a plain
        // string-prefix test would accept it.
        EXPECT_FALSE(r.Open(root.File("tftp-other/x"), false, &within));
        EXPECT_EQ(errno, EXDEV);
        // A symlink that resolves outside the folder is refused with EXDEV, like the direct path.
        EXPECT_FALSE(r.Open(root.File("tftp/link"), false, &within));
        EXPECT_EQ(errno, EXDEV);
        EXPECT_TRUE(r.Open(root.File("tftp/inside"), false, &within));
        r.Close();
        LocalFileWriter w;
        EXPECT_FALSE(w.CreateReplacing(root.File("tftp-other/new"), false, within));
        EXPECT_EQ(errno, EXDEV);
        // A new file through a symlinked subfolder is refused as well, before anything is created.
        EXPECT_FALSE(w.CreateReplacing(root.File("tftp/sub/new"), false, within));
        EXPECT_EQ(errno, EXDEV);
        ASSERT_TRUE(w.CreateReplacing(root.File("tftp/new"), false, within));
        EXPECT_TRUE(w.Finish());
    }
    // Nothing reached the sibling folder: no new file there and x unchanged.
    EXPECT_FALSE(tests::FileExists(root.File("tftp-other/new")));
    EXPECT_EQ(ReadFile(root.File("tftp-other/x")), "other");
    EXPECT_TRUE(tests::FileExists(root.File("tftp/new")));
}

TEST(LocalFile, ANameAsLongAsTheFolderTakesIsWrittenAndReadALongerOneRefused) {
    TempDir dir;
    const std::string within = dir.Path() + "/";
    const long nameMax = ::pathconf(dir.Path().c_str(), _PC_NAME_MAX);
    // pathconf returns -1 on failure, so this also stops the test when no real limit is known.
    ASSERT_GT(nameMax, 14);
    const std::string longest(static_cast<std::size_t>(nameMax), 'n');
    const std::string tooLong(static_cast<std::size_t>(nameMax) + 1, 'n');
    const std::uint8_t data[4] = {'l', 'o', 'n', 'g'};
    {
        // Its temporary name beside it has to fit as well.
        LocalFileWriter w;
        ASSERT_TRUE(w.CreateReplacing(dir.File(longest), false, within));
        EXPECT_EQ(w.Write(data, 4), 4);
        EXPECT_TRUE(w.Finish());
    }
    EXPECT_EQ(ReadFile(dir.File(longest)), "long");
    // One entry: the temporary beside the long name is gone after Finish.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
    LocalFileReader r;
    EXPECT_TRUE(r.Open(dir.File(longest), false, &within));
    r.Close();
    errno = 0;
    // One character over the limit is refused with ENAMETOOLONG, for reading as for writing below.
    EXPECT_FALSE(r.Open(dir.File(tooLong), false, &within));
    EXPECT_EQ(errno, ENAMETOOLONG);
    LocalFileWriter w;
    errno = 0;
    EXPECT_FALSE(w.CreateReplacing(dir.File(tooLong), false, within));
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST(KeptBuffers, AGivenBackTransferBufferIsHandedOutAgainForItsOwnSizeOnly) {
    namespace kept = tftp::kept_buffers;
    // Buffers kept by earlier tests are dropped first, so each Take below answers only for this
    // test's buffers.
    kept::Release();
    const std::uint8_t* first = nullptr;
    {
        tftp::UninitializedBytes block(65468);
        block[0] = 7;
        first = block.data();
        tftp::UninitializedBytes small(1000);  // too small to be worth keeping
    }
    // The 1000-byte buffer was not kept, so nothing is handed out for its size.
    EXPECT_EQ(kept::Take(1000), nullptr);
    // Take matches the exact size only; 65000 does not get the 65468-byte buffer.
    EXPECT_EQ(kept::Take(65000), nullptr) << "another size";
    void* again = kept::Take(65468);
    // The buffer given back when block was destroyed is handed out again at its same address.
    EXPECT_EQ(again, first);
    EXPECT_EQ(kept::Take(65468), nullptr) << "handed out once";
    // Keep takes the buffer back, so only Release leaves nothing to hand out.
    EXPECT_TRUE(kept::Keep(again, 65468));
    kept::Release();
    EXPECT_EQ(kept::Take(65468), nullptr) << "released";
}
