#pragma once
// The files SQLite opens for an assistant's database, judged as every file the collector reads is
// (judged_open.hpp). SQLite opens them itself: the database, and, as it reads, the write-ahead log
// beside it ("-wal"), the log's index ("-shm") or a journal it finds there; a log another user put
// beside the user's database would be read as part of it. So the opening itself is judged: a
// judged open stands in SQLite's table of system calls (the unix VFS's xSetSystemCall), and while a
// JudgedSqliteOpens lives on a thread, every file SQLite opens on that thread is judged on the
// descriptor it opened. Nothing at any of those names is waited on: each is opened without waiting
// on a named pipe, and anything but a regular file (a named pipe, a socket; only the devices SQLite
// opens by their own names, as the one it reads its random seed from, pass) is refused, whoever's
// it is. A refused one is closed again at once and reported to SQLite as a file it may not open
// (EACCES): SQLite reads nothing of it, and the statement that needed it fails.
// Everywhere else (Vigil's own store, every other thread) SQLite opens its files as it always did.
#include <optional>

#include "collector/judged_open.hpp"

namespace vigil {

// Puts the judged open into SQLite's table of system calls, once; later calls change nothing.
// configure_sqlite (store.hpp) calls it at the start, before any other thread runs: SQLite reads
// the table without a lock.
void judge_sqlite_opens();

class JudgedSqliteOpens {
 public:
  // A panic when judge_sqlite_opens has not run: the files would be read unjudged.
  JudgedSqliteOpens();
  ~JudgedSqliteOpens();
  JudgedSqliteOpens(const JudgedSqliteOpens&) = delete;
  JudgedSqliteOpens& operator=(const JudgedSqliteOpens&) = delete;

  // The first file refused while it lived.
  const std::optional<ForeignFile>& refused() const { return refused_; }

 private:
  friend void judge_sqlite_opens();
  // The judged open that stands in SQLite's table.
  static int open_file(const char* path, int flags, int mode);

  JudgedSqliteOpens* outer_;
  std::optional<ForeignFile> refused_;
};

}  // namespace vigil
