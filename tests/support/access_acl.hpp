#pragma once
// Access control lists for tests of the group's write bit, set as the kernel keeps them.
#include <sys/types.h>
#include <sys/xattr.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace vigil::test {

// An access control list in the form the kernel keeps it: the owner, `named` with every right,
// the owning group, the mask (all rights) and the others (none).
inline std::string acl_granting(uid_t named) {
  struct Entry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  const Entry entries[] = {{0x01, 7, ~0u}, {0x02, 7, named}, {0x04, 7, ~0u}, {0x10, 7, ~0u}, {0x20, 0, ~0u}};
  std::string bytes(4, '\0');
  bytes[0] = 2;  // the format's version
  for (const Entry& e : entries) bytes.append(reinterpret_cast<const char*>(&e), sizeof e);
  return bytes;
}

// Sets on `path` a list that lets `named` write; false when the file system refused it.
inline bool grant_by_acl(const std::filesystem::path& path, uid_t named) {
  const std::string acl = acl_granting(named);
  return ::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
}

}  // namespace vigil::test
