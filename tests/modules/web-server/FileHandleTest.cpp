#include "modules/web-server/FileHandle.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace velnor::web {
namespace {

TEST(FileHandleTest, ReadAppendingTakesWhatTheFileStillHoldsFromThePosition) {
  char path[] = "/tmp/velnor-file-handle-XXXXXX";
  int descriptor = ::mkstemp(path);
  ASSERT_GE(descriptor, 0);
  ASSERT_EQ(::write(descriptor, "0123456789", 10), 10);
  ::close(descriptor);

  auto file = FileHandle::openForReading(path);
  ::unlink(path);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->seek(4));
  std::string out = "head|";
  // Asked for more than is left (a file that shrank since it was looked at): what is there.
  EXPECT_EQ(file->readAppending(out, 100), 6u);
  EXPECT_EQ(out, "head|456789");
  EXPECT_EQ(file->readAppending(out, 100), 0u);
  EXPECT_EQ(out, "head|456789");
  EXPECT_FALSE(file->seek(11));
  EXPECT_FALSE(FileHandle::openForReading(path));
}

} // namespace
} // namespace velnor::web
