#include "app/device_id.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace velqo::app {
namespace {

namespace fs = std::filesystem;

class DeviceIdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() /
            ("velqo-device-id-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }
  std::string file_bytes() const {
    std::ifstream in(m_dir / "device.id", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void write_file(const std::string& bytes) const {
    std::ofstream(m_dir / "device.id", std::ios::binary) << bytes;
  }
  fs::path m_dir;
};

// Lower-case 8-4-4-4-12 text of a version-4, RFC 4122 variant UUID.
bool is_uuid_v4(const std::string& s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (s[i] == '-')) return false;
    if (!dash && !((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
  }
  return s[14] == '4' && std::string_view("89ab").find(s[19]) != std::string_view::npos;
}

// The text form of the 16 stored bytes, byte by byte.
std::string hex_of(const std::string& bytes) {
  std::string out;
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    auto b = static_cast<unsigned char>(bytes[i]);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

TEST_F(DeviceIdTest, NewIdentifierIsStoredAndReusedNextStart) {
  const std::string first = load_or_create_device_id(m_dir);
  EXPECT_TRUE(is_uuid_v4(first)) << first;
  const std::string stored = file_bytes();
  ASSERT_EQ(stored.size(), 16u);
  EXPECT_EQ(hex_of(stored), first);
  EXPECT_EQ(load_or_create_device_id(m_dir), first);
}

TEST_F(DeviceIdTest, SixteenStoredBytesAreTheIdentifierWhateverTheyHold) {
  const std::string bytes("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);
  write_file(bytes);
  EXPECT_EQ(load_or_create_device_id(m_dir), "00112233-4455-6677-8899-aabbccddeeff");
  EXPECT_EQ(file_bytes(), bytes);
}

TEST_F(DeviceIdTest, AnyOtherLengthIsReplaced) {
  for (std::size_t length : {0u, 15u, 17u, 36u}) {
    SCOPED_TRACE(length);
    const std::string old(length, 'x');
    write_file(old);
    const std::string id = load_or_create_device_id(m_dir);
    EXPECT_TRUE(is_uuid_v4(id)) << id;
    EXPECT_EQ(hex_of(file_bytes()), id);
  }
}

TEST_F(DeviceIdTest, UnwritableFolderGivesAFreshIdentifierEachTime) {
  // A "folder" that is a plain file cannot hold device.id, even for root.
  const fs::path not_a_folder = m_dir / "plain";
  std::ofstream(not_a_folder) << "x";
  const std::string a = load_or_create_device_id(not_a_folder);
  const std::string b = load_or_create_device_id(not_a_folder);
  EXPECT_TRUE(is_uuid_v4(a));
  EXPECT_NE(a, b);
}

TEST_F(DeviceIdTest, NoFolderStillGivesAnIdentifier) {
  const std::string a = load_or_create_device_id(std::nullopt);
  EXPECT_TRUE(is_uuid_v4(a));
  EXPECT_NE(a, load_or_create_device_id(std::nullopt));
}

}  // namespace
}  // namespace velqo::app
