/*
 * Unpacks a zstd tar archive held in memory into a folder with libarchive, reading entries in
 * order and writing each below the target folder. Before anything is written, each entry's name is
 * normalised by relative_name and checked by safe_name, and its type is checked; a file's data is
 * then streamed by copy_data. The reader and the disk writer are owned by unique_ptrs with the
 * library's free functions, so every return path releases them.
 */
#include "app/update/package.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>
#include <string>

namespace vigil::app::update {
namespace {

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

auto archive_error(archive* a, std::string_view step) {
  const char* text = archive_error_string(a);
  return fail(ErrorKind::io, "The package could not be unpacked (" + std::string(step) +
                                 (text != nullptr ? std::string(": ") + text : std::string()) + ").");
}

// invalid_input, unlike archive_error's io, so what a package holds is told apart from a failure
// to read or write it.
auto refused(const std::string& name, std::string_view why) {
  return fail(ErrorKind::invalid_input, "The package holds " + std::string(why) + ": " + name);
}

// The entry's name below the package root ("./bin/x" -> "bin/x"); empty for the root itself.
std::string relative_name(std::string name) {
  while (name.starts_with("./")) name.erase(0, 2);
  if (name == ".") name.clear();
  while (name.ends_with('/')) name.pop_back();
  return name;
}

// Any "." or ".." part is refused wherever it lies, "a/./b" as well as "../x", since relative_name
// strips only leading "./".
bool safe_name(const std::filesystem::path& rel) {
  if (rel.is_absolute()) return false;
  for (const auto& part : rel) {
    if (part == ".." || part == ".") return false;
  }
  return true;
}

Status copy_data(archive* in, archive* out) {
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int rc = archive_read_data_block(in, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) return {};
    if (rc != ARCHIVE_OK) return archive_error(in, "read");
    // The offset keeps each block at its place in the file, as the reader reports it.
    if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) return archive_error(out, "write");
  }
}

}  // namespace

Status unpack_package(std::string_view data, const std::filesystem::path& into) {
  std::unique_ptr<archive, ReadFree> in(archive_read_new());
  std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
  if (!in || !out) return fail(ErrorKind::internal, "The package reader could not be made.");
  archive_read_support_filter_zstd(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_memory(in.get(), data.data(), data.size()) != ARCHIVE_OK) {
    return archive_error(in.get(), "open");
  }
  // The library's guards besides the checks below: no "..", nothing replaced (a name twice). The
  // target names are absolute (below `into`), so its guard against absolute names cannot serve.
  archive_write_disk_set_options(
      out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) return archive_error(in.get(), "read");
    const char* raw_name = archive_entry_pathname(entry);
    if (raw_name == nullptr) return refused("", "an entry without a name");
    const std::string name = raw_name;
    const std::filesystem::path rel = relative_name(name);
    if (!safe_name(rel)) return refused(name, "a name outside its folder");
    const auto type = archive_entry_filetype(entry);
    // Hard links are refused even when their type reads as a plain file, since
    // archive_entry_hardlink marks them.
    if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry) != nullptr) {
      return refused(name, "an entry that is neither a file nor a folder");
    }
    // The root entry ("./" or ".") is skipped: `into` already exists and keeps its own
    // permissions.
    if (rel.empty()) continue;  // the root: `into` itself
    // The absolute name places the entry below `into` whatever the process's working folder is.
    archive_entry_set_pathname(entry, (into / rel).c_str());
    // 0755 keeps the owner's bits and the others' read and run bits: 04775 becomes 0755, and 0664
    // becomes 0644.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return archive_error(out.get(), "create");
    if (type == AE_IFREG) VIGIL_TRY(copy_data(in.get(), out.get()));
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return archive_error(out.get(), "finish");
  }
  // Closing applies what the writer defers to the end, such as folders' final permissions, so a
  // failure here fails the unpack.
  if (archive_write_close(out.get()) != ARCHIVE_OK) return archive_error(out.get(), "close");
  return {};
}

}  // namespace vigil::app::update
