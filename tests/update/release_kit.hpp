#pragma once
// What a release needs, made for tests: minisign key pairs (made by Debian's minisign, fresh for
// each test run), signatures in the updater's form (base64 of the .minisig file) and packages
// (tar --zstd of a folder), all in a temporary folder.
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/update/install.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace vigil::test {

inline std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

inline std::string from_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw std::runtime_error("not base64");
  }
  out.resize(len);
  return out;
}

inline void run_tool(const std::filesystem::path& program, std::vector<std::string> args) {
  auto result = platform::run_process(
      {.program = program, .args = std::move(args), .timeout = std::chrono::seconds(60)});
  if (!result.succeeded()) throw std::runtime_error(program.string() + " failed: " + result.output);
}

class SigningKey {
 public:
  explicit SigningKey(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    run_tool("/usr/bin/minisign",
             {"-G", "-f", "-W", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.sec").string()});
    pubkey_ = to_base64(read_file(dir_ / "key.pub"));
  }

  // base64 of the public key file, as the configuration carries it.
  const std::string& pubkey() const { return pubkey_; }

  // base64 of the signature file of `data` with this trusted comment; prehashed unless `legacy`.
  std::string sign(std::string_view data, const std::string& trusted_comment, bool legacy = false) const {
    const auto file = dir_ / "signed.bin";
    const auto sig = dir_ / "signed.bin.minisig";
    write_file(file, data);
    std::vector<std::string> args{"-S",         "-s",          (dir_ / "key.sec").string(),
                                  "-m",         file.string(), "-x",
                                  sig.string(), "-t",          trusted_comment};
    if (legacy) args.push_back("-l");
    run_tool("/usr/bin/minisign", std::move(args));
    return to_base64(read_file(sig));
  }

 private:
  std::filesystem::path dir_;
  std::string pubkey_;
};

// Two key pairs made once per test run: the one the program trusts in the tests and another.
struct TestKeys {
  TempDir dir;
  SigningKey trusted{dir / "trusted"};
  SigningKey other{dir / "other"};
};
inline const TestKeys& test_keys() {
  static const TestKeys keys;
  return keys;
}

// `files` (relative name -> content) with the install marker a package carries: every name and
// every folder above one ("share/"), sorted, one a line.
inline std::map<std::string, std::string> with_marker(std::map<std::string, std::string> files) {
  const std::string marker(app::update::kInstallMarker);
  std::set<std::string> names;
  for (const auto& [rel, content] : files) {
    if (rel == marker) continue;
    for (auto slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
      names.insert(rel.substr(0, slash + 1));
    }
    names.insert(rel);
  }
  std::string listing;
  for (const auto& name : names) listing += name + "\n";
  files[marker] = listing;
  return files;
}

// Every entry at and below `root` (links not followed) as "<relative name> <owner> <mode>
// <content of a file>", sorted: what a refused install must leave as it was.
inline std::vector<std::string> owned_listing(const std::filesystem::path& root) {
  std::vector<std::string> out;
  const auto describe = [&](const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot read " + path.string());
    out.push_back(std::filesystem::relative(path, root).string() + " " + std::to_string(st.st_uid) + " " +
                  std::to_string(st.st_mode) + " " + (S_ISREG(st.st_mode) ? read_file(path) : std::string()));
  };
  describe(root);
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) describe(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// `files` (relative name -> content) packed as the release packages are; `vigil` is made runnable.
inline std::string make_package(const TempDir& scratch, const std::map<std::string, std::string>& files,
                                const std::string& name = "pkg") {
  const auto folder = scratch / (name + "-folder");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  for (const auto& [rel, content] : files) write_file(folder / rel, content);
  if (std::filesystem::exists(folder / "vigil")) {
    std::filesystem::permissions(folder / "vigil",
                                 std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
                                     std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
  }
  const auto out = scratch / (name + ".tar.zst");
  run_tool("/usr/bin/tar", {"--zstd", "-cf", out.string(), "-C", folder.string(), "."});
  return read_file(out);
}

}  // namespace vigil::test
