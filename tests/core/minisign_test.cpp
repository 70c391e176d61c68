#include "core/minisign.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "support/scoped_env.hpp"

namespace velqo::core::minisign {
namespace {
namespace fs = std::filesystem;

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& file, std::string_view text) {
  std::ofstream(file, std::ios::binary) << text;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// Key pairs and signatures made by the minisign program itself.
class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(process::find_in_path("minisign").empty())
        << "the minisign program is missing (scripts/deps.sh installs it)";
    make_key_pair("signer");
    make_key_pair("stranger");
    data = "the update package\n\x01\x02\xff binary too";
    write_text(dir.path() / "package", data);
    sign("package", "timestamp:1700000000\tfile:package", {});
  }

  void run(const std::vector<std::string>& argv) {
    process::Options options;
    options.cwd = dir.path();
    options.stdin_mode = process::Stdio::null;
    options.stdout_mode = process::Stdio::pipe;
    options.stderr_mode = process::Stdio::pipe;
    auto child = process::spawn(argv, options);
    ASSERT_TRUE(child) << child.error().text();
    auto output = child->wait_with_output();
    ASSERT_TRUE(output) << output.error().message;
    ASSERT_TRUE(output->status.success()) << argv[1] << ": " << output->err << output->out;
  }

  void make_key_pair(const std::string& name) {
    run({"minisign", "-G", "-W", "-p", (dir.path() / (name + ".pub")).string(), "-s",
         (dir.path() / (name + ".key")).string()});
  }

  void sign(const std::string& file, const std::string& comment,
            const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {"minisign", "-S",
                                     "-s",       (dir.path() / "signer.key").string(),
                                     "-m",       (dir.path() / file).string(),
                                     "-t",       comment};
    argv.insert(argv.end(), extra.begin(), extra.end());
    run(argv);
  }

  [[nodiscard]] PublicKey key(const std::string& name) const {
    auto parsed = parse_public_key(read_text(dir.path() / (name + ".pub")));
    EXPECT_TRUE(parsed) << parsed.error().message;
    return parsed.value_or(PublicKey{});
  }

  [[nodiscard]] std::string signature_text() const {
    return read_text(dir.path() / "package.minisig");
  }

  test::TempDir dir;
  std::string data;
};

TEST_F(MinisignTest, GoodSignatureVerifies) {
  const auto signature = parse_signature(signature_text());
  ASSERT_TRUE(signature) << signature.error().message;
  EXPECT_EQ(signature->trusted_comment, "timestamp:1700000000\tfile:package");

  const auto verified = verify(key("signer"), *signature, bytes_of(data));
  ASSERT_TRUE(verified) << verified.error().message;
  EXPECT_EQ(*verified, "timestamp:1700000000\tfile:package");

  const auto from_file = verify_file(key("signer"), *signature, dir.path() / "package");
  ASSERT_TRUE(from_file) << from_file.error().message;
  EXPECT_EQ(*from_file, *verified);
}

TEST_F(MinisignTest, LargeFileIsHashedInPieces) {
  std::string big(3 * 65536 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  write_text(dir.path() / "big", big);
  sign("big", "big one", {});
  const auto signature = parse_signature(read_text(dir.path() / "big.minisig"));
  ASSERT_TRUE(signature);
  EXPECT_TRUE(verify_file(key("signer"), *signature, dir.path() / "big"));
  big[65536] ^= 1;
  write_text(dir.path() / "big", big);
  EXPECT_FALSE(verify_file(key("signer"), *signature, dir.path() / "big"));
}

TEST_F(MinisignTest, TamperedDataIsRefused) {
  const auto signature = parse_signature(signature_text());
  ASSERT_TRUE(signature);
  for (std::size_t at : {std::size_t{0}, data.size() / 2, data.size() - 1}) {
    std::string changed = data;
    changed[at] ^= 0x01;
    const auto verified = verify(key("signer"), *signature, bytes_of(changed));
    ASSERT_FALSE(verified) << at;
    EXPECT_EQ(verified.error().message, "the signature does not match the data");
  }
  EXPECT_FALSE(verify(key("signer"), *signature, bytes_of(data + "x")));
  EXPECT_FALSE(verify(key("signer"), *signature, {}));

  write_text(dir.path() / "package", data + "x");
  EXPECT_FALSE(verify_file(key("signer"), *signature, dir.path() / "package"));
}

TEST_F(MinisignTest, WrongKeyIsRefused) {
  const auto signature = parse_signature(signature_text());
  ASSERT_TRUE(signature);
  const PublicKey stranger = key("stranger");
  const auto verified = verify(stranger, *signature, bytes_of(data));
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().message,
            "the signature was made with key " + key_id_text(key("signer").key_id) +
                ", not with the trusted key " + key_id_text(stranger.key_id));

  // Another key under the signer's key id still fails on the signature itself.
  PublicKey impostor = stranger;
  impostor.key_id = key("signer").key_id;
  const auto forged = verify(impostor, *signature, bytes_of(data));
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error().message, "the signature does not match the data");
}

TEST_F(MinisignTest, ChangedTrustedCommentIsRefused) {
  std::string text = signature_text();
  const std::string original = "trusted comment: timestamp:1700000000\tfile:package";
  const std::size_t at = text.find(original);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, original.size(), "trusted comment: timestamp:1800000000\tfile:package");
  const auto signature = parse_signature(text);
  ASSERT_TRUE(signature);
  const auto verified = verify(key("signer"), *signature, bytes_of(data));
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().message, "the trusted comment does not match its signature");
}

TEST_F(MinisignTest, LegacySignaturesAreRefused) {
  sign("package", "legacy", {"-l", "-x", (dir.path() / "legacy.minisig").string()});
  const auto signature = parse_signature(read_text(dir.path() / "legacy.minisig"));
  ASSERT_FALSE(signature);
  EXPECT_EQ(signature.error().message,
            "legacy minisign signatures (not prehashed) are not accepted");
}

TEST_F(MinisignTest, KeyFileAndItsBase64Setting) {
  const std::string file = read_text(dir.path() / "signer.pub");
  const PublicKey parsed = key("signer");
  // minisign names the key id in the comment line, in hexadecimal without leading zeros.
  std::string id = key_id_text(parsed.key_id);
  id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
  EXPECT_NE(file.find("minisign public key " + id + "\n"), std::string::npos) << file;

  // The updater's setting: the whole key file as base64 (152 characters for a key id of 16
  // digits).
  std::string base64;
  {
    process::Options options;
    options.stdout_mode = process::Stdio::pipe;
    auto child = process::spawn({"base64", "-w0", (dir.path() / "signer.pub").string()}, options);
    ASSERT_TRUE(child);
    auto output = child->wait_with_output();
    ASSERT_TRUE(output && output->status.success());
    base64 = output->out;
  }
  const auto from_setting = parse_public_key_base64(base64);
  ASSERT_TRUE(from_setting) << from_setting.error().message;
  EXPECT_EQ(from_setting->key_id, parsed.key_id);
  EXPECT_EQ(from_setting->key, parsed.key);
  const auto signature = parse_signature(signature_text());
  ASSERT_TRUE(signature);
  EXPECT_TRUE(verify(*from_setting, *signature, bytes_of(data)));

  EXPECT_FALSE(parse_public_key_base64("not base64!"));
  // Cut inside the key line.
  EXPECT_FALSE(parse_public_key_base64(base64.substr(0, 100)));
}

TEST(Minisign, MalformedTexts) {
  const std::string key_line = "RWSemedmnT3upj332+CgDFtQfX51ieBJ+CHReSSUYPuoP6/vOpZaYI++";
  EXPECT_TRUE(parse_public_key("untrusted comment: k\n" + key_line + "\n"));
  EXPECT_TRUE(parse_public_key("untrusted comment: k\r\n" + key_line));
  for (const std::string& text : {
           std::string(),
           key_line,
           "comment: k\n" + key_line,
           "untrusted comment: k\n" + key_line + "\nextra",
           "untrusted comment: k\n" + key_line.substr(1),
           "untrusted comment: k\n" + key_line + "A",
           // A signature line where the key line should be.
           std::string("untrusted comment: k\nRUSemedmnT3uprdZW1UZDKURuyuAHSo3kYBoXQS1QLI8fO1OWN/"
                       "R+Co7tSsXCLFQsg/Ag+o3KF5k4iwUHpB0MCex2dZtvt6lVAo="),
       }) {
    EXPECT_FALSE(parse_public_key(text)) << text;
  }

  const std::string sig_line =
      "RUSemedmnT3uprdZW1UZDKURuyuAHSo3kYBoXQS1QLI8fO1OWN/R+Co7tSsXCLFQsg/"
      "Ag+o3KF5k4iwUHpB0MCex2dZtvt6lVAo=";
  const std::string global =
      "Xmwh19EvgAfflIb2t5l+iebEXoL2AvP9mQQRXbRbLt1rFyQ7mr2ZhnYgfQVLH8F6MZ4MeUXEBthMLIMHWIesBQ==";
  EXPECT_TRUE(parse_signature("untrusted comment: s\n" + sig_line + "\ntrusted comment: c\n" +
                              global + "\n"));
  for (const std::string& text : {
           std::string(),
           "untrusted comment: s\n" + sig_line + "\ntrusted comment: c\n",
           "untrusted comment: s\n" + sig_line + "\ntrusted comment:c\n" + global,
           "untrusted comment: s\n" + sig_line + "\nuntrusted comment: c\n" + global,
           "untrusted comment: s\n" + key_line + "\ntrusted comment: c\n" + global,
           "untrusted comment: s\n" + sig_line + "\ntrusted comment: c\n" + global.substr(4),
       }) {
    EXPECT_FALSE(parse_signature(text)) << text;
  }
}

}  // namespace
}  // namespace velqo::core::minisign
