// The registry on Linux: an SQLite database "registry.db" in the prefix root,
// with the semantics of the Win32 registry API.
//
// Keys form a tree in one table (the five hives are its roots, ids 1-5);
// values hang off keys in another. Names keep the case they were created
// with; lookups go by the name upper-cased in ASCII, the way the registry
// compares names. Subkeys enumerate in the registry's own order (sorted by
// that upper-cased name), values in the order they were created. Key ids are
// never reused, so a handle whose key was deleted stays dead (1018) even when
// a key of the same name is made again.
//
// Several processes may use the database at once: it runs in WAL mode with a
// generous busy time-out, every change is one IMMEDIATE transaction (taking
// the write lock before reading), and every read one transaction, so each
// call sees and leaves a consistent tree. Within a process, one connection
// serves every thread under one lock.
#include "platform/registry.h"

#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/error.h"
#include "platform/paths.h"
#include "posix/errno_map.h"

// A caller's HKey points at one of these. It holds the key's row id, the access mask after
// NormaliseAccess, and the database path the handle was made under, which lets Resolve reject a
// handle left over from an earlier prefix root.
struct platform::reg::KeyObject {
  int64_t id = 0;
  uint32_t access = 0;
  std::string database;  // the database the key lives in; empty for the hives
};

namespace platform::reg {
namespace {

constexpr long kErrBadDb = 1009;            // ERROR_BADDB
constexpr long kErrNoAccess = 998;          // ERROR_NOACCESS
// The hive rows take ids 1 to kHiveCount and are inserted before any other key, so every made key
// gets a larger id. DeleteKey and DeleteTree tell hives apart by id <= kHiveCount.
constexpr int64_t kHiveCount = 5;

// Generic rights that NormaliseAccess widens into the key rights they imply.
constexpr uint32_t kGenericRead = 0x80000000u;
constexpr uint32_t kGenericWrite = 0x40000000u;
constexpr uint32_t kGenericExecute = 0x20000000u;
constexpr uint32_t kGenericAll = 0x10000000u;

// The hive handles are these static objects, not entries of the handle table. IsHive recognises
// them by address, they always carry full access, and CloseKey never frees them.
KeyObject g_hives[kHiveCount] = {
    {1, kKeyAllAccess, {}}, {2, kKeyAllAccess, {}}, {3, kKeyAllAccess, {}},
    {4, kKeyAllAccess, {}}, {5, kKeyAllAccess, {}},
};
// The order matches ids 1-5 and the ClassesRoot..CurrentConfig accessors. The names are already
// upper case, so Connect stores each one as both name and fold.
const char* const kHiveNames[kHiveCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                            "HKEY_USERS", "HKEY_CURRENT_CONFIG"};

// A failure inside this file; turned into the call's result at the boundary.
struct Failure {
  long code;
};

// The mask drops SQLite's extended-code bits, so an extended busy code maps like SQLITE_BUSY. Any
// code not listed becomes the registry I/O failure.
long FromSqlite(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return static_cast<long>(err::kBusy);
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN: return static_cast<long>(err::kAccessDenied);
    case SQLITE_FULL: return static_cast<long>(err::kDiskFull);
    case SQLITE_NOMEM: return static_cast<long>(err::kOutOfMemory);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return kErrBadDb;
    default: return static_cast<long>(posix::kErrRegistryIoFailed);
  }
}

// Every error here is thrown through Fail. Call catches it and returns the code, and unwinding
// runs the Statement and Transaction destructors, so an open transaction rolls back.
[[noreturn]] void Fail(long code) { throw Failure{code}; }

// Owns one prepared statement. The binders return *this so calls chain, and any non-OK result
// throws through Fail.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    if (rc != SQLITE_OK) Fail(FromSqlite(rc));
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Int(int index, int64_t value) {
    Check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }
  Statement& Text(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end before Step. Passing the
    // size keeps embedded NULs and needs no terminator.
    Check(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& Blob(int index, const void* data, uint32_t size) {
    static const char empty = 0;
    // Binding a null pointer would store SQL NULL, which the NOT NULL data column refuses. A
    // zero-size value therefore points at a static byte and stores an empty blob.
    Check(sqlite3_bind_blob(stmt_, index, size ? data : &empty, static_cast<int>(size), SQLITE_TRANSIENT));
    return *this;
  }
  // True while there is a row.
  bool Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // A busy database surfaces here after the busy time-out and becomes kBusy through FromSqlite.
    Fail(FromSqlite(rc));
  }
  void Run() {
    while (Step()) {
    }
  }
  int64_t ColumnInt(int col) { return sqlite3_column_int64(stmt_, col); }
  // Reads the column as bytes with an explicit length, so binary value data and embedded NULs come
  // through whole. A NULL column gives an empty string.
  std::string ColumnText(int col) {
    const void* p = sqlite3_column_blob(stmt_, col);
    int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) Fail(FromSqlite(rc));
  }
  sqlite3_stmt* stmt_ = nullptr;
};

// sqlite3_exec runs every statement in the text, which is how both CREATE TABLE statements of
// kSchema run in one call.
void Exec(sqlite3* db, const char* sql) {
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Fail(FromSqlite(rc));
}

// One transaction; rolled back unless committed.
class Transaction {
 public:
  Transaction(sqlite3* db, bool write) : db_(db) { Exec(db_, write ? "BEGIN IMMEDIATE" : "BEGIN"); }
  // Runs when Commit never finished, for example after a Fail. If COMMIT itself fails, Exec throws
  // before db_ is cleared, so this still rolls back.
  ~Transaction() {
    if (db_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit() {
    Exec(db_, "COMMIT");
    db_ = nullptr;
  }

 private:
  sqlite3* db_;
};

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};

// The process's connection and open handles, under one lock.
struct State {
  std::mutex mutex;
  std::unique_ptr<sqlite3, CloseDb> db;
  std::string path;
  // Each handle is owned here and keyed by its own address, which is the HKey given to callers.
  // Erasing the entry frees the object.
  std::unordered_map<KeyObject*, std::unique_ptr<KeyObject>> handles;
};

State& GetState() {
  static State state;
  return state;
}

// The fold column holds the upper-cased name, so UNIQUE(parent, fold) forbids two siblings that
// differ only in ASCII case and serves as the lookup index. SetValue's ON CONFLICT relies on
// UNIQUE(key, fold). Hives have parent 0.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  parent INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  fold TEXT NOT NULL,"
    "  UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  key INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  fold TEXT NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  UNIQUE(key, fold));";

// Only ASCII a-z change; other bytes pass through, so "Software" and "SOFTWARE" fold alike.
std::string Fold(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The connection for the current prefix root (KOV_ROOT may change between calls).
sqlite3* Connect(State& state) {
  std::string path = PrefixRoot() + "/registry.db";
  if (state.db && state.path == path) return state.db.get();
  // The old connection is dropped before the new open, so a failed open leaves no connection and
  // the next call tries again. Handles made under the old path stay in the table, but Resolve
  // refuses them.
  state.db.reset();
  state.path.clear();
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  std::unique_ptr<sqlite3, CloseDb> db(raw);
  if (rc != SQLITE_OK) Fail(FromSqlite(rc));
  sqlite3_busy_timeout(db.get(), 60000);
  // Switching to WAL needs a moment alone with the file; the busy handler
  // covers the usual case, a few more tries the rest.
  for (int attempt = 0;; ++attempt) {
    rc = sqlite3_exec(db.get(), "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) break;
    // At most 21 tries, 50 ms apart, on top of the busy handler. Any error other than busy fails
    // at once.
    if ((rc & 0xFF) != SQLITE_BUSY || attempt == 20) Fail(FromSqlite(rc));
    sqlite3_sleep(50);
  }
  Exec(db.get(), "PRAGMA synchronous=NORMAL");
  {
    // The schema and hive rows go in under the write lock, so processes creating the file together
    // do not interleave. INSERT OR IGNORE leaves an existing database as it was.
    Transaction t(db.get(), true);
    Exec(db.get(), kSchema);
    for (int64_t i = 0; i < kHiveCount; ++i) {
      Statement(db.get(), "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES(?, 0, ?, ?)")
          .Int(1, i + 1)
          .Text(2, kHiveNames[i])
          .Text(3, kHiveNames[i])
          .Run();
    }
    t.Commit();
  }
  // The connection is kept only after every step succeeded; on a throw the local pointer closes
  // it.
  state.db = std::move(db);
  state.path = path;
  return state.db.get();
}

bool IsHive(HKey key) { return key >= &g_hives[0] && key < &g_hives[kHiveCount]; }

// The handle's key, checked against the handle table and the database.
KeyObject Resolve(State& state, HKey key) {
  if (IsHive(key)) return *key;
  auto it = state.handles.find(key);
  // A hive needs no table entry and resolves in whichever database is current. Resolve returns a
  // copy, so later table changes do not affect the call.
  if (!key || it == state.handles.end() || it->second->database != state.path) Fail(err::kInvalidHandle);
  return *it->second;
}

uint32_t NormaliseAccess(uint32_t access) {
  // The generic bits stay set beside the rights added. For example, kGenericRead yields
  // kGenericRead | kKeyRead, and kMaximumAllowed yields full access.
  if (access & (kGenericAll | kMaximumAllowed)) access |= kKeyAllAccess;
  if (access & (kGenericRead | kGenericExecute)) access |= kKeyRead;
  if (access & kGenericWrite) access |= kKeyWrite;
  return access;
}

void Require(const KeyObject& key, uint32_t right) {
  // Every bit of right must be present, not just one.
  if ((key.access & right) != right) Fail(err::kAccessDenied);
}

// "a\b\c" -> {a, b, c}; a separator at the end is allowed, repeated ones
// collapse, one at the start is a bad path (161), as the registry has it.
std::vector<std::string> SplitKeyPath(const char* subKey) {
  std::vector<std::string> parts;
  // A null or empty subKey gives no parts, which means the parent key itself. For example,
  // "a\\\\b\\" gives {a, b}, and a part longer than 255 bytes is refused.
  if (!subKey || !*subKey) return parts;
  if (subKey[0] == '\\') Fail(posix::kErrBadPathname);
  std::string_view rest(subKey);
  while (!rest.empty()) {
    size_t sep = rest.find('\\');
    std::string_view part = rest.substr(0, sep);
    if (!part.empty()) {
      if (part.size() > 255) Fail(err::kInvalidParameter);
      parts.emplace_back(part);
    }
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
  return parts;
}

bool KeyExists(sqlite3* db, int64_t id) {
  return Statement(db, "SELECT 1 FROM keys WHERE id = ?").Int(1, id).Step();
}

// Called inside each transaction, so the existence check and the work that follows see the same
// tree.
void RequireLive(sqlite3* db, const KeyObject& key) {
  if (!KeyExists(db, key.id)) Fail(err::kKeyDeleted);
}

// The child's id, or 0.
int64_t FindChild(sqlite3* db, int64_t parent, std::string_view name) {
  Statement s(db, "SELECT id FROM keys WHERE parent = ? AND fold = ?");
  s.Int(1, parent).Text(2, Fold(name));
  return s.Step() ? s.ColumnInt(0) : 0;
}

// With no parts it returns from unchanged. The first missing component fails with not-found, and
// nothing after it is looked up.
int64_t FindPath(sqlite3* db, int64_t from, const std::vector<std::string>& parts) {
  int64_t id = from;
  for (const std::string& part : parts) {
    id = FindChild(db, id, part);
    if (id == 0) Fail(err::kFileNotFound);
  }
  return id;
}

// Access is normalised once here. The handle records the current database path and stays in the
// table until CloseKey erases it.
HKey NewHandle(State& state, int64_t id, uint32_t access) {
  auto object = std::make_unique<KeyObject>(KeyObject{id, NormaliseAccess(access), state.path});
  HKey handle = object.get();
  state.handles.emplace(handle, std::move(object));
  return handle;
}

// Runs a registry call: the state's lock, the connection, and the error
// number of whatever failed.
template <class Body>
long Call(Body&& body) {
  State& state = GetState();
  // The lock covers the whole call, including Connect, so one thread at a time uses the connection
  // and the handle table. Exceptions other than Failure and bad_alloc propagate.
  std::lock_guard<std::mutex> lock(state.mutex);
  try {
    sqlite3* db = Connect(state);
    return body(state, db);
  } catch (const Failure& failure) {
    return failure.code;
  } catch (const std::bad_alloc&) {
    return static_cast<long>(err::kOutOfMemory);
  }
}

// A null name and "" name the same value.
std::string ValueName(const char* name) { return name ? std::string(name) : std::string(); }

void DeleteSubtree(sqlite3* db, int64_t id, bool includeSelf) {
  // The recursive query collects the key and all its descendants. Values are removed first, then
  // keys. The (id != ? OR ?) clause keeps the starting row when includeSelf is false.
  const char* values =
      "WITH RECURSIVE t(id) AS (SELECT ? UNION ALL SELECT keys.id FROM keys JOIN t ON keys.parent = t.id) "
      "DELETE FROM vals WHERE key IN (SELECT id FROM t)";
  Statement(db, values).Int(1, id).Run();
  const char* keys =
      "WITH RECURSIVE t(id) AS (SELECT ? UNION ALL SELECT keys.id FROM keys JOIN t ON keys.parent = t.id) "
      "DELETE FROM keys WHERE id IN (SELECT id FROM t) AND (id != ? OR ?)";
  Statement(db, keys).Int(1, id).Int(2, id).Int(3, includeSelf ? 1 : 0).Run();
}

// The Enum calls take *length as the size of the name buffer in characters,
// room for the NUL included (as RegEnumKeyExA and RegEnumValueA do), and give
// back the name's length without the NUL.
bool NameFits(const std::string& name, const uint32_t* length) { return name.size() + 1 <= *length; }

}  // namespace

HKey ClassesRoot() { return &g_hives[0]; }
HKey CurrentUser() { return &g_hives[1]; }
HKey LocalMachine() { return &g_hives[2]; }
HKey Users() { return &g_hives[3]; }
HKey CurrentConfig() { return &g_hives[4]; }

long CreateKey(HKey parent, const char* subKey, uint32_t access, HKey* result, bool* created) {
  if (!result) return static_cast<long>(err::kInvalidParameter);
  return Call([&](State& state, sqlite3* db) -> long {
    KeyObject from = Resolve(state, parent);
    std::vector<std::string> parts = SplitKeyPath(subKey);
    Transaction t(db, true);
    RequireLive(db, from);
    int64_t id = from.id;
    bool made = false;
    // Existing components are walked through; only missing ones are inserted, each under the key
    // just reached or made.
    for (const std::string& part : parts) {
      int64_t child = FindChild(db, id, part);
      if (child == 0) {
        // The create-subkey right of the starting handle is checked once, before the first insert.
        // Deeper parts hang off keys this call just made, and a fully existing path needs no
        // right.
        if (!made) Require(from, kKeyCreateSubKey);
        Statement(db, "INSERT INTO keys(parent, name, fold) VALUES(?, ?, ?)")
            .Int(1, id)
            .Text(2, part)
            .Text(3, Fold(part))
            .Run();
        // The id of the row just inserted on this connection, which becomes the parent of the next
        // part.
        child = sqlite3_last_insert_rowid(db);
        made = true;
      }
      id = child;
    }
    // The handle is made only after the commit succeeded, so a failed commit leaves no handle.
    // *created is true when at least one component was new.
    t.Commit();
    *result = NewHandle(state, id, access);
    if (created) *created = made;
    return 0;
  });
}

// The requested access is recorded on the new handle as asked; nothing checks it against the key.
long OpenKey(HKey parent, const char* subKey, uint32_t access, HKey* result) {
  if (!result) return static_cast<long>(err::kInvalidParameter);
  return Call([&](State& state, sqlite3* db) -> long {
    KeyObject from = Resolve(state, parent);
    std::vector<std::string> parts = SplitKeyPath(subKey);
    Transaction t(db, false);
    RequireLive(db, from);
    int64_t id = FindPath(db, from.id, parts);
    t.Commit();
    *result = NewHandle(state, id, access);
    return 0;
  });
}

long CloseKey(HKey key) {
  // CloseKey does not connect, so a handle from an earlier prefix root can still be closed.
  // Closing a hive succeeds and does nothing.
  if (IsHive(key)) return 0;
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.handles.erase(key) ? 0 : static_cast<long>(err::kInvalidHandle);
}

long DeleteKey(HKey parent, const char* subKey) {
  return Call([&](State& state, sqlite3* db) -> long {
    KeyObject from = Resolve(state, parent);
    std::vector<std::string> parts = SplitKeyPath(subKey);
    Transaction t(db, true);
    RequireLive(db, from);
    int64_t id = FindPath(db, from.id, parts);
    // Hives and keys that still have subkeys are refused. Handles still open on a deleted key fail
    // later with kKeyDeleted in RequireLive.
    if (id <= kHiveCount) Fail(err::kAccessDenied);
    if (Statement(db, "SELECT 1 FROM keys WHERE parent = ?").Int(1, id).Step()) Fail(err::kAccessDenied);
    Statement(db, "DELETE FROM vals WHERE key = ?").Int(1, id).Run();
    Statement(db, "DELETE FROM keys WHERE id = ?").Int(1, id).Run();
    t.Commit();
    return 0;
  });
}

long DeleteTree(HKey parent, const char* subKey) {
  return Call([&](State& state, sqlite3* db) -> long {
    KeyObject from = Resolve(state, parent);
    std::vector<std::string> parts = SplitKeyPath(subKey);
    Transaction t(db, true);
    RequireLive(db, from);
    int64_t id = FindPath(db, from.id, parts);
    DeleteSubtree(db, id, id > kHiveCount);  // a hive loses its contents, never itself
    t.Commit();
    return 0;
  });
}

long SetValue(HKey key, const char* name, uint32_t type, const void* data, uint32_t size) {
  // Checked before taking the lock. A null data with size 0 is allowed and stores an empty value.
  if (!data && size) return kErrNoAccess;
  return Call([&](State& state, sqlite3* db) -> long {
    KeyObject k = Resolve(state, key);
    Require(k, kKeySetValue);
    std::string valueName = ValueName(name);
    Transaction t(db, true);
    RequireLive(db, k);
    // On a name clash only type and data change, so the value keeps its first spelling and its id,
    // and therefore its place in EnumValue's order.
    Statement(db,
              "INSERT INTO vals(key, name, fold, type, data) VALUES(?, ?, ?, ?, ?) "
              "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data")
        .Int(1, k.id)
        .Text(2, valueName)
        .Text(3, Fold(valueName))
        .Int(4, type)
        .Blob(5, data, size)
        .Run();
    t.Commit();
    return 0;
  });
}

long QueryValue(HKey key, const char* name, uint32_t* type, void* data, uint32_t* size) {
  // With data null and size set, the call only reports the size. With size null as well, only
  // *type is filled.
  if (data && !size) return static_cast<long>(err::kInvalidParameter);
  return Call([&](State& state, sqlite3* db) -> long {
    KeyObject k = Resolve(state, key);
    Require(k, kKeyQueryValue);
    Transaction t(db, false);
    RequireLive(db, k);
    Statement s(db, "SELECT type, data FROM vals WHERE key = ? AND fold = ?");
    s.Int(1, k.id).Text(2, Fold(ValueName(name)));
    if (!s.Step()) Fail(err::kFileNotFound);
    uint32_t valueType = static_cast<uint32_t>(s.ColumnInt(0));
    std::string bytes = s.ColumnText(1);
    t.Commit();
    if (type) *type = valueType;
    const uint32_t needed = static_cast<uint32_t>(bytes.size());
    if (!size) return 0;
    // Nothing is copied when the buffer is short. For example, a 10-byte value with *size 8 sets
    // *size to 10 and returns kMoreData.
    if (data && *size < needed) {
      *size = needed;
      return static_cast<long>(err::kMoreData);
    }
    if (data) std::memcpy(data, bytes.data(), needed);
    *size = needed;
    return 0;
  });
}

long DeleteValue(HKey key, const char* name) {
  return Call([&](State& state, sqlite3* db) -> long {
    KeyObject k = Resolve(state, key);
    Require(k, kKeySetValue);
    Transaction t(db, true);
    RequireLive(db, k);
    Statement(db, "DELETE FROM vals WHERE key = ? AND fold = ?").Int(1, k.id).Text(2, Fold(ValueName(name))).Run();
    // sqlite3_changes counts the rows the last statement deleted; zero means no such value.
    if (sqlite3_changes(db) == 0) Fail(err::kFileNotFound);
    t.Commit();
    return 0;
  });
}

long EnumValue(HKey key, uint32_t index, char* name, uint32_t* nameLength, uint32_t* type, void* data,
               uint32_t* dataSize) {
  if (!name || !nameLength || (data && !dataSize)) return static_cast<long>(err::kInvalidParameter);
  return Call([&](State& state, sqlite3* db) -> long {
    KeyObject k = Resolve(state, key);
    Require(k, kKeyQueryValue);
    Transaction t(db, false);
    RequireLive(db, k);
    // Each index is a fresh OFFSET query in creation order, so a value added or deleted between
    // calls shifts the later indices.
    Statement s(db, "SELECT name, type, data FROM vals WHERE key = ? ORDER BY id LIMIT 1 OFFSET ?");
    s.Int(1, k.id).Int(2, index);
    if (!s.Step()) Fail(err::kNoMoreItems);
    std::string valueName = s.ColumnText(0);
    uint32_t valueType = static_cast<uint32_t>(s.ColumnInt(1));
    std::string bytes = s.ColumnText(2);
    t.Commit();
    const uint32_t needed = static_cast<uint32_t>(bytes.size());
    // Both the name and the data must fit. When either is short, *dataSize and *type are still
    // set, but the name buffer and *nameLength are left untouched.
    bool fits = NameFits(valueName, nameLength) && (!data || *dataSize >= needed);
    if (dataSize) {
      if (data && fits) std::memcpy(data, bytes.data(), needed);
      *dataSize = needed;
    }
    if (type) *type = valueType;
    if (!fits) return static_cast<long>(err::kMoreData);
    std::memcpy(name, valueName.c_str(), valueName.size() + 1);
    *nameLength = static_cast<uint32_t>(valueName.size());
    return 0;
  });
}

long EnumKey(HKey key, uint32_t index, char* name, uint32_t* nameLength) {
  if (!name || !nameLength) return static_cast<long>(err::kInvalidParameter);
  return Call([&](State& state, sqlite3* db) -> long {
    KeyObject k = Resolve(state, key);
    Require(k, kKeyEnumerateSubKeys);
    Transaction t(db, false);
    RequireLive(db, k);
    // Sorted by folded name, the order Fold gives. A short buffer returns kMoreData without
    // changing *nameLength.
    Statement s(db, "SELECT name FROM keys WHERE parent = ? ORDER BY fold, id LIMIT 1 OFFSET ?");
    s.Int(1, k.id).Int(2, index);
    if (!s.Step()) Fail(err::kNoMoreItems);
    std::string keyName = s.ColumnText(0);
    t.Commit();
    if (!NameFits(keyName, nameLength)) return static_cast<long>(err::kMoreData);
    std::memcpy(name, keyName.c_str(), keyName.size() + 1);
    *nameLength = static_cast<uint32_t>(keyName.size());
    return 0;
  });
}

// Lengths are in bytes (CAST AS BLOB), and MAX over no rows becomes 0 through IFNULL. Each
// aggregate query yields exactly one row, so Step's result is not checked. There is no Commit: the
// destructor's rollback ends this read-only transaction.
long QueryInfoKey(HKey key, uint32_t* subKeys, uint32_t* maxSubKeyLength, uint32_t* values,
                  uint32_t* maxValueNameLength, uint32_t* maxValueLength) {
  return Call([&](State& state, sqlite3* db) -> long {
    KeyObject k = Resolve(state, key);
    Require(k, kKeyQueryValue);
    Transaction t(db, false);
    RequireLive(db, k);
    Statement ks(db, "SELECT COUNT(*), IFNULL(MAX(LENGTH(CAST(name AS BLOB))), 0) FROM keys WHERE parent = ?");
    ks.Int(1, k.id).Step();
    Statement vs(db,
                 "SELECT COUNT(*), IFNULL(MAX(LENGTH(CAST(name AS BLOB))), 0), IFNULL(MAX(LENGTH(data)), 0) "
                 "FROM vals WHERE key = ?");
    vs.Int(1, k.id).Step();
    if (subKeys) *subKeys = static_cast<uint32_t>(ks.ColumnInt(0));
    if (maxSubKeyLength) *maxSubKeyLength = static_cast<uint32_t>(ks.ColumnInt(1));
    if (values) *values = static_cast<uint32_t>(vs.ColumnInt(0));
    if (maxValueNameLength) *maxValueNameLength = static_cast<uint32_t>(vs.ColumnInt(1));
    if (maxValueLength) *maxValueLength = static_cast<uint32_t>(vs.ColumnInt(2));
    return 0;
  });
}

}  // namespace platform::reg
