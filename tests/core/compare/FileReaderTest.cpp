#include "core/compare/FileReader.h"

#include <gtest/gtest.h>

#include <string>

#include "core/ByteSource.h"
#include "core/Errors.h"
#include "FakeFileSystem.h"

namespace {

const std::string kPath = "C:\\DU6\\chrome.dll";

std::string Counting(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// Blocks that split the file anywhere, small ones hashed at once and large ones beside the reading, with
// and without a head kept apart: the hash is the file's, and every byte is read and counted once.
TEST(HashingReader, TheHashIsTheFilesAtEveryBlockSize) {
  struct TCase {
    std::size_t fileBytes, blockBytes;
  };
  for (const TCase& c :
       {TCase{0, 1}, TCase{1000, 1}, TCase{1000, 7}, TCase{1000, 64}, TCase{1000, 4096}, TCase{300000, 65535},
        TCase{300000, 65536}, TCase{300000, 65537}, TCase{300000, 100000}, TCase{300000, 1 << 20}}) {
    for (const std::size_t headBytes : {std::size_t{0}, std::size_t{4096}}) {
      TFakeFileSystem files;
      files.files[kPath] = Counting(c.fileBytes);
      TComparisonProgress progress;
      std::string read;
      {
        THashingReader reader(files, StdThreadWaits(), kPath, c.blockBytes, headBytes, progress);
        EXPECT_EQ(reader.Head(), files.files[kPath].substr(0, headBytes));
        for (std::string_view piece = reader.Next(); !piece.empty(); piece = reader.Next()) read += piece;
        const TComparedFile file = reader.File();
        EXPECT_EQ(file.size, c.fileBytes);
        ASSERT_TRUE(file.sha256.has_value());
        EXPECT_EQ(HexOf(*file.sha256), HexOf(Sha256Of(files.files[kPath])))
            << c.fileBytes << " bytes in blocks of " << c.blockBytes << ", head " << headBytes;
      }
      EXPECT_EQ(read, files.files[kPath]);
      EXPECT_EQ(progress.bytesDone.load(), c.fileBytes);
      EXPECT_EQ(files.openFiles, 0);
    }
  }
}

// A read that fails after pieces went to the hashing thread, a file that grew, and a cancel between
// blocks: each stops the reader, names the file, and leaves nothing open.
TEST(HashingReader, ErrorsAndCancelStopIt) {
  TFakeFileSystem files;
  files.files[kPath] = Counting(400000);
  TComparisonProgress progress;
  files.FailReadingAt(kPath, 200000, SystemError::kAccessDenied);
  try {
    THashingReader reader(files, StdThreadWaits(), kPath, 65536, 0, progress);
    reader.ReadToEnd();
    ADD_FAILURE() << "no error raised";
  } catch (const EFileOperationError& error) {
    EXPECT_NE(std::string(error.what()).find(kPath), std::string::npos) << error.what();
    EXPECT_EQ(error.ErrorCode(), SystemError::kAccessDenied);
  }
  EXPECT_EQ(files.openFiles, 0);

  TFakeFileSystem grown;
  grown.files[kPath] = Counting(100000);
  THashingReader reader(grown, StdThreadWaits(), kPath, 65536, 0, progress);
  ASSERT_TRUE(reader.ReadToEnd());
  EXPECT_THROW(reader.File(100001, "compared"), EFileOperationError);

  progress.cancelled = true;
  progress.bytesDone = 0;
  THashingReader cancelled(grown, StdThreadWaits(), kPath, 65536, 0, progress);
  EXPECT_FALSE(cancelled.ReadToEnd());
  EXPECT_LT(progress.bytesDone.load(), 100000u);
}

TEST(HashingReader, ReadFullyAtReadsAsFarAsTheFileGoes) {
  TFakeFileSystem files;
  files.files[kPath] = Counting(100);
  const TOpenResult opened = files.OpenForReading(kPath);
  ASSERT_TRUE(opened.file);
  std::string bytes(50, '\0');
  std::size_t got = 0;
  EXPECT_EQ(ReadFullyAt(*opened.file, 80, bytes.data(), bytes.size(), got), SystemError::kNone);
  EXPECT_EQ(got, 20u);
  EXPECT_EQ(bytes.substr(0, 20), files.files[kPath].substr(80));
  files.FailNext(TFakeFileSystem::Operation::Read, SystemError::kLockViolation);
  EXPECT_EQ(ReadFullyAt(*opened.file, 0, bytes.data(), bytes.size(), got), SystemError::kLockViolation);
}

}  // namespace
