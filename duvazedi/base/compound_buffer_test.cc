#include "duvazedi/base/compound_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace duvazedi {
namespace {

// A buffer of chunks with the given sizes over one string "0123456789abc...":
// bytes are their own offsets, so any range is easy to check.
class CompoundBufferTest : public testing::Test {
 protected:
  void Build(CompoundBuffer* buffer, const std::vector<int>& sizes) {
    int total = 0;
    for (int s : sizes) total += s;
    data_ = base::MakeRefCounted<net::IOBuffer>(total);
    for (int i = 0; i < total; ++i) data_->data()[i] = static_cast<char>('A' + i % 50);
    int offset = 0;
    for (int s : sizes) {
      buffer->Append(data_.get(), data_->data() + offset, s);
      offset += s;
    }
  }

  std::string Expected(int start, int end) const {
    return std::string(data_->data() + start, end - start);
  }

  static std::string Contents(const CompoundBuffer& buffer) {
    std::string out(buffer.total_bytes(), '\0');
    buffer.CopyTo(out.data(), static_cast<int>(out.size()));
    return out;
  }

  // Everything the stream hands out, concatenated.
  static std::string ReadAll(CompoundBufferInputStream* stream) {
    std::string out;
    const void* data;
    int size;
    while (stream->Next(&data, &size)) out.append(static_cast<const char*>(data), size);
    return out;
  }

  scoped_refptr<net::IOBuffer> data_;
};

TEST_F(CompoundBufferTest, AppendAndCopyTo) {
  CompoundBuffer buffer;
  Build(&buffer, {3, 1, 5});
  buffer.AppendCopyOf("xyz", 3);
  EXPECT_EQ(12, buffer.total_bytes());
  EXPECT_EQ(Expected(0, 9) + "xyz", Contents(buffer));
}

TEST_F(CompoundBufferTest, CropFrontEveryAmount) {
  const std::vector<int> sizes = {4, 1, 6, 3};
  for (int crop = 0; crop <= 16; ++crop) {
    CompoundBuffer buffer;
    Build(&buffer, sizes);
    buffer.CropFront(crop);
    int left = std::max(0, 14 - crop);
    EXPECT_EQ(left, buffer.total_bytes()) << crop;
    EXPECT_EQ(Expected(std::min(crop, 14), 14), Contents(buffer)) << crop;
  }
}

TEST_F(CompoundBufferTest, CopyFromEveryRangeSharesChunks) {
  CompoundBuffer source;
  Build(&source, {4, 1, 6, 3});
  for (int start = 0; start <= 14; ++start) {
    for (int end = start; end <= 14; ++end) {
      CompoundBuffer copy;
      copy.AppendCopyOf("old", 3);  // replaced, not appended to
      copy.CopyFrom(source, start, end);
      ASSERT_EQ(end - start, copy.total_bytes()) << start << ".." << end;
      ASSERT_EQ(Expected(start, end), Contents(copy)) << start << ".." << end;
    }
  }
  // Sharing, not copying: a write into the source's storage shows in the copy.
  CompoundBuffer copy;
  copy.CopyFrom(source, 2, 7);
  data_->data()[3] = '#';
  EXPECT_EQ('#', Contents(copy)[1]);
  // The storage outlives the source buffer.
  source.Clear();
  data_ = nullptr;
  EXPECT_EQ(5, copy.total_bytes());
  EXPECT_EQ('#', Contents(copy)[1]);
}

TEST_F(CompoundBufferTest, LockedBufferRefusesChanges) {
  CompoundBuffer buffer;
  Build(&buffer, {3});
  buffer.Lock();
  EXPECT_TRUE(buffer.locked());
  EXPECT_DEATH(buffer.CropFront(1), "locked");
  EXPECT_DEATH(buffer.Clear(), "locked");
  EXPECT_DEATH(buffer.AppendCopyOf("a", 1), "locked");
  CompoundBuffer other;
  Build(&other, {2});
  EXPECT_DEATH(buffer.CopyFrom(other, 0, 1), "locked");
}

TEST_F(CompoundBufferTest, CopyToTooSmallIsFatal) {
  CompoundBuffer buffer;
  Build(&buffer, {3, 3});
  char out[5];
  EXPECT_DEATH(buffer.CopyTo(out, sizeof(out)), "Check failed");
}

TEST_F(CompoundBufferTest, InputStreamNextBackUpSkip) {
  CompoundBuffer buffer;
  Build(&buffer, {4, 1, 6});
  buffer.Lock();
  CompoundBufferInputStream stream(&buffer);

  const void* data;
  int size;
  ASSERT_TRUE(stream.Next(&data, &size));
  EXPECT_EQ(4, size);
  // Backing up everything makes the next Next return the same span.
  stream.BackUp(4);
  EXPECT_EQ(0, stream.ByteCount());
  ASSERT_TRUE(stream.Next(&data, &size));
  EXPECT_EQ(4, size);
  EXPECT_EQ(Expected(0, 4), std::string(static_cast<const char*>(data), size));
  // A partial backup hands out the rest of the chunk.
  stream.BackUp(1);
  EXPECT_EQ(3, stream.position());
  ASSERT_TRUE(stream.Next(&data, &size));
  EXPECT_EQ(Expected(3, 4), std::string(static_cast<const char*>(data), size));
  // Skip across a chunk boundary, into the middle of the last chunk.
  EXPECT_TRUE(stream.Skip(3));
  EXPECT_EQ(7, stream.ByteCount());
  EXPECT_EQ(Expected(7, 11), ReadAll(&stream));
  EXPECT_EQ(11, stream.ByteCount());
  // Past the end: Skip fails, Next reports the end.
  EXPECT_FALSE(stream.Skip(1));
  EXPECT_FALSE(stream.Next(&data, &size));
}

TEST_F(CompoundBufferTest, InputStreamOneBackUpPerNext) {
  CompoundBuffer buffer;
  Build(&buffer, {4, 4});
  buffer.Lock();
  CompoundBufferInputStream stream(&buffer);
  const void* data;
  int size;
  ASSERT_TRUE(stream.Next(&data, &size));
  stream.BackUp(2);
  EXPECT_DEATH(stream.BackUp(1), "last_returned_size");
  // Nor more than was handed out.
  ASSERT_TRUE(stream.Next(&data, &size));
  EXPECT_DEATH(stream.BackUp(3), "last_returned_size");
}

TEST_F(CompoundBufferTest, InputStreamNeedsLockedBuffer) {
  CompoundBuffer buffer;
  EXPECT_DEATH(CompoundBufferInputStream stream(&buffer), "locked");
}

}  // namespace
}  // namespace duvazedi
