// The registry store: keys and values of every root in one SQLite database per prefix, reached
// through Win32-shaped calls; see Registry.h for the storage rules.
#include "platform/Registry.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/Paths.h"
#include "platform/SysCalls.h"
#include "platform/SysUtils.h"
#include "platform/Text.h"

namespace platform {
namespace {

// Passed to sqlite3_busy_timeout in Open, so a call that finds the database locked by another
// process retries for up to ten seconds before SQLite reports it as busy.
constexpr int kBusyTimeoutMs = 10000;
// SplitPath checks this per component and counts it with Utf8Length, so the limit is in
// characters: a name of 255 two-byte characters passes, and one of 256 fails.
constexpr size_t kMaxKeyNameChars = 255;

// The thread's last error text. A registry call can come while the process ends, from a static
// object's destructor (the text table stores its language then), after the thread's own objects
// are gone: so the text lives in a buffer that needs no destructor, never in a std::string.
struct LastErrorText {
    // Text longer than the buffer is cut to its first 1024 bytes by the assignment below.
    char text[1024];
    size_t size;
    void clear() { size = 0; }
    // Copies min(size, 1024) bytes. A 2000-byte SQLite message keeps its first 1024 bytes, and an
    // empty view only sets size to 0.
    LastErrorText& operator=(std::string_view s) {
        size = std::min(s.size(), sizeof text);
        std::memcpy(text, s.data(), size);
        return *this;
    }
    // Builds the std::string only when it is read, through RegLastErrorText, so storing a message
    // never allocates.
    operator std::string() const { return std::string(text, size); }
};
// Each thread sees only the text of its own last call. A thread_local of trivial type is
// zero-initialised, so size is 0 before the thread's first call.
thread_local LastErrorText tLastError;

// Thrown by Exec, Stmt and Open. WriteOp, ReadOp and RegTransaction catch it and turn it into a
// registry error code plus the last error text. It is not a std::exception, which is why those
// functions catch it separately.
struct SqlError {
    std::string text;
};

// ---- the connection ------------------------------------------------------------------------

// One connection per process, guarded by one recursive mutex (a RegTransaction keeps it locked
// across calls of its thread). The connection follows QEL_ROOT: when the prefix changes, the next
// call opens the other database.
struct Connection {
    // Null while closed. Open sets it only after the whole set-up has succeeded.
    sqlite3* db = nullptr;
    // The database file the connection was opened on; Open compares it with the current prefix to
    // decide whether to reopen.
    std::string path;
    // Keyed by the address of the SQL string literal, not its text, so each call site that passes
    // its own literal gets its own prepared statement.
    std::unordered_map<const char*, sqlite3_stmt*> stmts;
    // Only ever 0 or 1, because RegTransaction refuses to nest. WriteOp uses it to choose a
    // savepoint instead of its own transaction, and Open uses it to stay on the current file.
    int depth = 0;  // > 0 while a RegTransaction is open

    // Finalizes every cached statement before closing the connection, so the statements never
    // outlive the connection that prepared them. Clearing path makes the next Open reopen the
    // file.
    void Close() {
        for (auto& [sql, st] : stmts) sqlite3_finalize(st);
        stmts.clear();
        if (db) sqlite3_close_v2(db);
        db = nullptr;
        path.clear();
    }
    ~Connection() { Close(); }
};

// Neither the mutex nor the connection is ever destroyed, for the same reason: a call made from
// a static destructor at the end finds them whole. The connection is closed when the statics go
// (Closer), and opened again should a later call need it.
std::recursive_mutex& Mutex() {
    // Allocated once and never deleted, so it still works for a registry call made during static
    // destruction.
    static auto* m = new std::recursive_mutex;
    return *m;
}
Connection& Conn() {
    // Also never deleted, for the same reason; only its database is closed at exit.
    static auto* c = new Connection;
    // The first call to Conn constructs this after c, so it is destroyed at static destruction. It
    // takes Mutex first, so it never closes the database under a call that is still running on
    // another thread.
    static struct Closer {
        ~Closer() {
            std::lock_guard<std::recursive_mutex> g(Mutex());
            c->Close();
        }
    } closer;
    return *c;
}

// sqlite3_exec may run several semicolon-separated statements. On failure the SQL text and
// SQLite's message go into the SqlError, and msg is freed first so that throwing does not leak it.
void Exec(sqlite3* db, const char* sql) {
    char* msg = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
        std::string text = std::string(sql) + ": " + (msg ? msg : sqlite3_errstr(rc));
        sqlite3_free(msg);
        throw SqlError{text};
    }
}

// A cached prepared statement, reset and unbound when the wrapper goes out of scope.
class Stmt {
public:
    // Looks the statement up by the literal's address and prepares it only on first use.
    // SQLITE_PREPARE_PERSISTENT fits here because the statement stays cached until
    // Connection::Close. After a reopen the cache is empty, so the statement is prepared again
    // against the new database.
    explicit Stmt(const char* sql) {
        Connection& c = Conn();
        auto it = c.stmts.find(sql);
        if (it != c.stmts.end()) {
            st_ = it->second;
        } else {
            int rc = sqlite3_prepare_v3(c.db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st_, nullptr);
            if (rc != SQLITE_OK) throw SqlError{std::string("prepare: ") + sqlite3_errmsg(c.db)};
            c.stmts[sql] = st_;
        }
    }
    // Resetting and unbinding on scope exit leaves the shared cached statement ready for the next
    // Stmt built from the same SQL.
    ~Stmt() {
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& Bind(int i, int64_t v) {
        sqlite3_bind_int64(st_, i, v);
        return *this;
    }
    Stmt& Bind(int i, std::string_view s) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may die before Step runs.
        sqlite3_bind_text(st_, i, s.data(), int(s.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // A zero-length view can have a null data pointer, and binding a null pointer would store
    // NULL. The NOT NULL data column would then reject it.
    Stmt& BindBlob(int i, std::string_view s) {
        // A zero-length blob must still be a blob, not NULL.
        sqlite3_bind_blob(st_, i, s.empty() ? "" : s.data(), int(s.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // True while a row is there.
    bool Step() {
        // A row returns true. Done resets at once, so a nested Stmt on the same SQL, such as in
        // the recursive copy, can reuse it. Any other code throws with the message of the
        // statement's own connection.
        int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) {
            sqlite3_reset(st_);  // free for a nested use of the same statement
            return false;
        }
        throw SqlError{std::string("step: ") + sqlite3_errmsg(sqlite3_db_handle(st_))};
    }
    // For statements that return no rows; any row they did return would be ignored.
    void Run() { Step(); }
    int64_t Int(int col) { return sqlite3_column_int64(st_, col); }
    // Reads the column as a blob, so embedded NUL bytes and binary value data come back whole. A
    // NULL column gives an empty string.
    std::string Text(int col) {
        const void* p = sqlite3_column_blob(st_, col);
        int n = sqlite3_column_bytes(st_, col);
        return p ? std::string(static_cast<const char*>(p), size_t(n)) : std::string();
    }

private:
    sqlite3_stmt* st_ = nullptr;
};


// Uses an uncached statement on the db it is given, because InitSchema calls it before the
// connection is stored. A failed prepare or step throws, so the -1 is never returned.
int UserVersion(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr) != SQLITE_OK)
        throw SqlError{std::string("user_version: ") + sqlite3_errmsg(db)};
    int rc = sqlite3_step(st);
    int v = rc == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    if (rc != SQLITE_ROW) throw SqlError{std::string("user_version: ") + sqlite3_errmsg(db)};
    return v;
}

// Checks the version before taking the lock. If two processes race, the second waits at BEGIN
// IMMEDIATE and then finds the tables already there, which IF NOT EXISTS and INSERT OR IGNORE make
// harmless to repeat.
void InitSchema(sqlite3* db) {
    if (UserVersion(db) >= 1) return;  // made by an earlier run
    Exec(db, "BEGIN IMMEDIATE");
    try {
        Exec(db,
             "CREATE TABLE IF NOT EXISTS keys("
             " id INTEGER PRIMARY KEY AUTOINCREMENT,"
             " root INTEGER NOT NULL,"
             " fpath TEXT NOT NULL,"  // upper-cased full path, '' for the root itself
             " parent INTEGER,"       // id of the parent key, NULL for a root
             " name TEXT NOT NULL,"   // last component as created
             " fname TEXT NOT NULL,"  // its upper-cased form (enumeration order)
             " UNIQUE(root, fpath));"
             "CREATE INDEX IF NOT EXISTS keys_parent ON keys(parent, fname);"
             "CREATE TABLE IF NOT EXISTS vals("
             " key INTEGER NOT NULL,"
             " fname TEXT NOT NULL,"
             " name TEXT NOT NULL,"
             " type INTEGER NOT NULL,"
             " data BLOB NOT NULL,"
             " PRIMARY KEY(key, fname)) WITHOUT ROWID;");
        // Adds one root row per handle value in the same range IsRoot accepts, each with an empty
        // fpath. This is the row that FindKey(root, "") finds for CreatePath and CheckBase.
        for (HKEY r = HKEY_CLASSES_ROOT; r <= HKEY_DYN_DATA; ++r) {
            std::string sql = "INSERT OR IGNORE INTO keys(root, fpath, parent, name, fname) VALUES(" +
                              std::to_string(r) + ", '', NULL, '', '')";
            Exec(db, sql.c_str());
        }
        // Set inside the transaction, so a set-up that fails leaves the version at 0 and is redone
        // on the next open.
        Exec(db, "PRAGMA user_version = 1");
        Exec(db, "COMMIT");
    } catch (...) {
        // Rolls back before rethrowing, so Open can close the handle with no half-made schema left
        // behind.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// Opens (or keeps) the database of the current prefix. Throws SqlError.
void Open() {
    Connection& c = Conn();
    // While a RegTransaction is open, every call stays on the database it began on, even if
    // QEL_ROOT has changed in between.
    if (c.db && c.depth > 0) return;  // a transaction stays on its database
    std::string root = PrefixRoot();  // $QEL_ROOT, else ~/.qel
    std::string path = root + "/registry.db";
    // Same file as before: the connection and its cached statements are reused.
    if (c.db && c.path == path) return;
    // Close drops statements prepared on the old database before the other one is opened.
    c.Close();
    std::error_code ec;
    // An error here is ignored on purpose of ordering: sqlite3_open_v2 below fails and reports it
    // with the path.
    std::filesystem::create_directories(root, ec);  // the prefix may not exist yet
    sqlite3* db = nullptr;
    // SQLITE_OPEN_NOMUTEX turns off SQLite's own locking; every use of the connection already runs
    // under Mutex().
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                    SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string text = "open " + path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        // SQLite can return a handle even when the open fails, and it has to be closed;
        // sqlite3_close_v2 accepts null.
        sqlite3_close_v2(db);
        throw SqlError{text};
    }
    try {
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        // Switching to WAL needs a short exclusive lock; the busy handler covers a racing opener.
        Exec(db, "PRAGMA journal_mode = WAL");
        Exec(db, "PRAGMA synchronous = NORMAL");
        // The schema declares no foreign keys; the parent column and the deletion of subtrees are
        // kept consistent by this file's own statements.
        Exec(db, "PRAGMA foreign_keys = OFF");
        InitSchema(db);
    } catch (...) {
        sqlite3_close_v2(db);
        throw;
    }
    c.db = db;
    c.path = path;
}

// ---- handles and paths ---------------------------------------------------------------------

bool IsRoot(HKEY k) { return k >= HKEY_CLASSES_ROOT && k <= HKEY_DYN_DATA; }

// Components keep the caller's case; Resolve copies them and they are folded on every lookup.
struct HandleInfo {
    HKEY root;
    std::vector<std::string> comps;  // as given when opened
};

// A separate lock for the handle table, which never touches the database, so closing a handle does
// not wait for a running RegTransaction.
std::mutex& HandleMutex() {
    static std::mutex m;
    return m;
}
std::map<HKEY, HandleInfo>& Handles() {
    static std::map<HKEY, HandleInfo> h;
    return h;
}
// Read and advanced only under HandleMutex, in NewHandle.
HKEY gNextHandle = 0x1000;

HKEY NewHandle(HKEY root, std::vector<std::string> comps) {
    std::lock_guard<std::mutex> g(HandleMutex());
    HKEY h = gNextHandle++;
    // Skips the root range, so a handle never equals a root value that IsRoot would treat as a
    // root key.
    if (gNextHandle == HKEY_CLASSES_ROOT) gNextHandle = HKEY_DYN_DATA + 1;
    Handles()[h] = HandleInfo{root, std::move(comps)};
    return h;
}

// Splits a subkey path: one leading and one trailing "\" ignored; empty components, NUL bytes
// and over-long names refused.
bool SplitPath(std::string_view p, std::vector<std::string>& out) {
    // Example: "\A\B\" gives A and B, "\" alone gives no components (the handle's own key), and
    // "A\\B" fails on its empty component. Components are appended to out, which Resolve relies on
    // to extend the handle's base.
    if (!p.empty() && p.front() == '\\') p.remove_prefix(1);
    if (!p.empty() && p.back() == '\\') p.remove_suffix(1);
    if (p.empty()) return true;
    size_t start = 0;
    while (true) {
        size_t end = p.find('\\', start);
        std::string_view comp = p.substr(start, end == std::string_view::npos ? p.npos : end - start);
        if (comp.empty() || comp.find('\0') != comp.npos || Utf8Length(comp) > kMaxKeyNameChars)
            return false;
        out.emplace_back(comp);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return true;
}

// Lookups are case-insensitive because keys and values are found by this upper-cased form, stored
// in the fpath and fname columns.
std::string Fold(std::string_view s) { return AnsiUpperCase(s); }

// Joins the first count components, folded. For example, {"Soft", "x"} with count 2 gives
// "SOFT\X", and count 0 gives "", the fpath of the root row.
std::string FoldedPath(const std::vector<std::string>& comps, size_t count) {
    std::string f;
    for (size_t i = 0; i < count; ++i) {
        if (i) f += '\\';
        f += Fold(comps[i]);
    }
    return f;
}

// The key a call names: the handle's key (`base`) and the key below it (`full`).
struct Target {
    HKEY root = 0;
    std::vector<std::string> base;  // components of the handle's own key
    std::vector<std::string> full;  // base + subKey
    bool handleIsRoot = true;
};

// Only copies the handle's components under HandleMutex and does not touch the database. Whether
// the keys exist is checked later by CheckBase and TargetKey inside the transaction, and a handle
// closed after this point does not affect the call.
long Resolve(HKEY key, std::string_view subKey, Target& t) {
    if (IsRoot(key)) {
        t.root = key;
    } else {
        std::lock_guard<std::mutex> g(HandleMutex());
        auto it = Handles().find(key);
        if (it == Handles().end()) return ERROR_INVALID_HANDLE;
        t.root = it->second.root;
        t.base = it->second.comps;
        t.handleIsRoot = false;
    }
    t.full = t.base;
    if (!SplitPath(subKey, t.full)) return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}

// Id of a key, 0 when missing.
int64_t FindKey(HKEY root, const std::string& fpath) {
    // UNIQUE(root, fpath) means at most one row matches.
    Stmt s("SELECT id FROM keys WHERE root = ?1 AND fpath = ?2");
    s.Bind(1, int64_t(root)).Bind(2, fpath);
    return s.Step() ? s.Int(0) : 0;
}

// Checks that the handle's own key still exists (roots always do).
long CheckBase(const Target& t) {
    // A handle stays in the table after its key is deleted; this check turns such a handle into
    // ERROR_KEY_DELETED rather than ERROR_FILE_NOT_FOUND.
    if (t.handleIsRoot) return ERROR_SUCCESS;
    return FindKey(t.root, FoldedPath(t.base, t.base.size())) ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// Id of the key the target names, after checking the handle; sets `err` when missing.
int64_t TargetKey(const Target& t, long& err) {
    // The handle is checked first, so a deleted handle key is reported as such even when the
    // subkey is also missing.
    err = CheckBase(t);
    if (err != ERROR_SUCCESS) return 0;
    int64_t id = FindKey(t.root, FoldedPath(t.full, t.full.size()));
    if (!id) err = ERROR_FILE_NOT_FOUND;
    return id;
}

// Creates the missing keys along the path; returns the id of the last one.
int64_t CreatePath(HKEY root, const std::vector<std::string>& comps, bool* created) {
    // Walks down from the root row, looking up each prefix and inserting it if missing. With no
    // components it returns the root id and reports nothing created.
    int64_t parent = FindKey(root, "");
    if (!parent) throw SqlError{"root key missing"};
    bool made = false;
    for (size_t i = 0; i < comps.size(); ++i) {
        std::string fpath = FoldedPath(comps, i + 1);
        int64_t id = FindKey(root, fpath);
        if (!id) {
            Stmt ins("INSERT INTO keys(root, fpath, parent, name, fname) VALUES(?1, ?2, ?3, ?4, ?5)");
            ins.Bind(1, int64_t(root)).Bind(2, fpath).Bind(3, parent).Bind(4, comps[i]).Bind(5, Fold(comps[i]));
            ins.Run();
            // The new row's id becomes the parent of the next component.
            id = sqlite3_last_insert_rowid(Conn().db);
            // True only when the last component was inserted. If A exists and A\B is new, created
            // is true; if A\B already exists, it is false.
            made = i + 1 == comps.size();
        }
        parent = id;
    }
    if (created) *created = made;
    return parent;
}

// Deletes the subtree below a key (its subkeys and all their values); with `self` also the key
// itself and its values, else only the values of the key.
void DeleteBelow(HKEY root, const std::string& fpath, int64_t id, bool self) {
    // For a root, fpath > '' selects every key of that root except the root row itself.
    if (fpath.empty()) {
        Stmt v("DELETE FROM vals WHERE key IN (SELECT id FROM keys WHERE root = ?1 AND fpath > '')");
        v.Bind(1, int64_t(root)).Run();
        Stmt k("DELETE FROM keys WHERE root = ?1 AND fpath > ''");
        k.Bind(1, int64_t(root)).Run();
    } else {
        // The character ']' is the byte right after '\', so this half-open range matches exactly
        // the paths that begin with "fpath\". For "A" it is ["A\", "A]"), which takes "A\X" and
        // leaves out "AB", because 'B' sorts before '\'.
        std::string lo = fpath + '\\', hi = fpath + ']';  // every path that starts with "fpath\"
        Stmt v("DELETE FROM vals WHERE key IN (SELECT id FROM keys WHERE root = ?1 AND fpath >= ?2 AND fpath < ?3)");
        v.Bind(1, int64_t(root)).Bind(2, lo).Bind(3, hi).Run();
        Stmt k("DELETE FROM keys WHERE root = ?1 AND fpath >= ?2 AND fpath < ?3");
        k.Bind(1, int64_t(root)).Bind(2, lo).Bind(3, hi).Run();
    }
    // The key's own values are deleted in both cases; its row only when self is set.
    Stmt v("DELETE FROM vals WHERE key = ?1");
    v.Bind(1, id).Run();
    if (self) {
        Stmt k("DELETE FROM keys WHERE id = ?1");
        k.Bind(1, id).Run();
    }
}

bool HasChildren(int64_t id) {
    Stmt s("SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
    s.Bind(1, id);
    return s.Step();
}

// ---- transactions around each call ---------------------------------------------------------

template <class F>
long WriteOp(F&& f) {
    // Holds the lock for the whole call. BEGIN IMMEDIATE takes the write lock before any read, so
    // the checks and the writes see the same state, and the busy timeout applies only at the
    // start. Inside a RegTransaction a savepoint is used instead, so a failed call undoes only its
    // own changes and leaves the outer transaction open.
    std::lock_guard<std::recursive_mutex> g(Mutex());
    tLastError.clear();
    Connection& c = Conn();
    bool began = false;
    try {
        Open();
        Exec(c.db, c.depth > 0 ? "SAVEPOINT regop" : "BEGIN IMMEDIATE");
        began = true;
        long rc = f();
        // Any error code, such as ERROR_KEY_DELETED or a refused change, rolls back everything the
        // call did.
        if (rc == ERROR_SUCCESS) {
            Exec(c.db, c.depth > 0 ? "RELEASE regop" : "COMMIT");
        } else {
            Exec(c.db, c.depth > 0 ? "ROLLBACK TO regop; RELEASE regop" : "ROLLBACK");
        }
        return rc;
    } catch (const SqlError& e) {
        tLastError = e.text;
        // The rollback after an exception is best effort; its own result is not checked.
        if (began && c.db)
            sqlite3_exec(c.db, c.depth > 0 ? "ROLLBACK TO regop; RELEASE regop" : "ROLLBACK", nullptr,
                         nullptr, nullptr);
        return ERROR_CANTWRITE;
    } catch (const std::exception& e) {
        tLastError = e.what();
        if (began && c.db)
            sqlite3_exec(c.db, c.depth > 0 ? "ROLLBACK TO regop; RELEASE regop" : "ROLLBACK", nullptr,
                         nullptr, nullptr);
        return ERROR_CANTWRITE;
    }
}

template <class F>
long ReadOp(F&& f) {
    // A deferred BEGIN makes the several SELECTs of one call, such as CheckBase and then FindKey,
    // read a single snapshot. Inside a RegTransaction the call runs in that transaction instead.
    std::lock_guard<std::recursive_mutex> g(Mutex());
    tLastError.clear();
    Connection& c = Conn();
    bool began = false;
    try {
        Open();
        if (c.depth == 0) {
            Exec(c.db, "BEGIN");
            began = true;
        }
        long rc = f();
        if (began) Exec(c.db, "COMMIT");
        return rc;
    } catch (const SqlError& e) {
        tLastError = e.text;
        if (began && c.db) sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, nullptr);
        return ERROR_REGISTRY_IO_FAILED;
    } catch (const std::exception& e) {
        tLastError = e.what();
        if (began && c.db) sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, nullptr);
        return ERROR_REGISTRY_IO_FAILED;
    }
}

}  // namespace

// ---- the calls -------------------------------------------------------------------------------

// A change the call table refuses (tests inject faults there; by default none is refused):
// ERROR_CANTWRITE, with the reason as the last error text. `name` is a value's name.
static long RefusedChange(const Target& t, std::string_view name = {}) {
    // Builds the full name, such as "HKEY_CURRENT_USER\Software\X\Name", for
    // SysCalls().registryWrite. A nonzero errno refuses the change, and because callers run this
    // inside WriteOp, the refusal rolls the call back.
    std::string path = RegRootName(t.root, true);
    for (const std::string& c : t.full) path += "\\" + c;
    if (!name.empty()) path += "\\" + std::string(name);
    const int err = SysCalls().registryWrite(path.c_str());
    if (!err) return ERROR_SUCCESS;
    tLastError = std::strerror(err);
    return ERROR_CANTWRITE;
}

long RegCreateKeyEx(HKEY key, std::string_view subKey, HKEY* result, bool* created) {
    // Opening a key that already exists also succeeds, with created set to false.
    Target t;
    long rc = Resolve(key, subKey, t);
    if (rc != ERROR_SUCCESS) return rc;
    rc = WriteOp([&]() -> long {
        long err = CheckBase(t);
        if (err != ERROR_SUCCESS) return err;
        if ((err = RefusedChange(t)) != ERROR_SUCCESS) return err;
        CreatePath(t.root, t.full, created);
        return ERROR_SUCCESS;
    });
    // The handle is made only after the commit, so a failed call leaves no handle. An empty path
    // gives back the root itself, which needs no closing.
    if (rc == ERROR_SUCCESS && result) *result = t.full.empty() ? t.root : NewHandle(t.root, t.full);
    return rc;
}

// Each successful open makes a new handle, even for a key that is already open; each one must be
// closed with RegCloseKey.
long RegOpenKeyEx(HKEY key, std::string_view subKey, HKEY* result) {
    Target t;
    long rc = Resolve(key, subKey, t);
    if (rc != ERROR_SUCCESS) return rc;
    rc = ReadOp([&]() -> long {
        long err;
        TargetKey(t, err);
        return err;
    });
    if (rc == ERROR_SUCCESS && result) *result = t.full.empty() ? t.root : NewHandle(t.root, t.full);
    return rc;
}

long RegCloseKey(HKEY key) {
    // Roots are not in the handle table and always close successfully; an unknown or already
    // closed handle gives ERROR_INVALID_HANDLE.
    if (IsRoot(key)) return ERROR_SUCCESS;
    std::lock_guard<std::mutex> g(HandleMutex());
    return Handles().erase(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// Does not touch the database, so it succeeds for a handle whose key has been deleted. The path
// keeps the case the components were opened with.
bool RegHandleInfo(HKEY key, HKEY& root, std::string& path) {
    Target t;
    if (Resolve(key, "", t) != ERROR_SUCCESS) return false;
    root = t.root;
    path.clear();
    for (size_t i = 0; i < t.full.size(); ++i) path += (i ? "\\" : "") + t.full[i];
    return true;
}

namespace {
// Runs `fn` with the database id of the key an open handle names, in one read operation; the
// handle's own failures (closed, key deleted) are returned without running it.
long ReadKey(HKEY key, const std::function<long(int64_t id)>& fn) {
    // The empty subkey makes the target the handle's own key.
    Target t;
    long rc = Resolve(key, "", t);
    if (rc != ERROR_SUCCESS) return rc;
    return ReadOp([&]() -> long {
        long err;
        int64_t id = TargetKey(t, err);
        if (!id) return err;
        return fn(id);
    });
}
}  // namespace

// The name is folded, so "Foo" finds a value stored as "FOO". A null type or data pointer skips
// that output.
long RegQueryValueEx(HKEY key, std::string_view name, uint32_t* type, std::string* data) {
    return ReadKey(key, [&](int64_t id) -> long {
        Stmt s("SELECT type, data FROM vals WHERE key = ?1 AND fname = ?2");
        s.Bind(1, id).Bind(2, Fold(name));
        if (!s.Step()) return ERROR_FILE_NOT_FOUND;
        if (type) *type = uint32_t(s.Int(0));
        if (data) *data = s.Text(1);
        return ERROR_SUCCESS;
    });
}

long RegSetValueEx(HKEY key, std::string_view name, uint32_t type, std::string_view data) {
    Target t;
    long rc = Resolve(key, "", t);
    if (rc != ERROR_SUCCESS) return rc;
    // Refused before any transaction, because SQLite would cut a bound name at the NUL or compare
    // it in ways the fold cannot match.
    if (name.find('\0') != name.npos) return ERROR_INVALID_PARAMETER;
    return WriteOp([&]() -> long {
        long err;
        int64_t id = TargetKey(t, err);
        // The target is the handle's own key, so a missing key means the handle's key was deleted.
        if (!id) return err == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DELETED : err;
        if ((err = RefusedChange(t, name)) != ERROR_SUCCESS) return err;
        std::string fname = Fold(name);
        // An existing value keeps the case of its name, as on Windows.
        Stmt upd("UPDATE vals SET type = ?3, data = ?4 WHERE key = ?1 AND fname = ?2");
        upd.Bind(1, id).Bind(2, fname).Bind(3, int64_t(type)).BindBlob(4, data).Run();
        // sqlite3_changes counts the rows of the UPDATE just run; 0 means the value is new.
        // Updating first keeps the stored name's original case.
        if (sqlite3_changes(Conn().db) == 0) {
            Stmt ins("INSERT INTO vals(key, fname, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5)");
            ins.Bind(1, id).Bind(2, fname).Bind(3, name).Bind(4, int64_t(type)).BindBlob(5, data).Run();
        }
        return ERROR_SUCCESS;
    });
}

long RegDeleteValue(HKEY key, std::string_view name) {
    Target t;
    long rc = Resolve(key, "", t);
    if (rc != ERROR_SUCCESS) return rc;
    return WriteOp([&]() -> long {
        long err;
        int64_t id = TargetKey(t, err);
        if (!id) return err;
        if ((err = RefusedChange(t, name)) != ERROR_SUCCESS) return err;
        Stmt s("DELETE FROM vals WHERE key = ?1 AND fname = ?2");
        s.Bind(1, id).Bind(2, Fold(name)).Run();
        // Deleting a name that is not there gives ERROR_FILE_NOT_FOUND, which also makes WriteOp
        // roll back.
        return sqlite3_changes(Conn().db) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

long RegDeleteKey(HKEY key, std::string_view subKey) {
    Target t;
    long rc = Resolve(key, subKey, t);
    if (rc != ERROR_SUCCESS) return rc;
    // A root cannot be deleted; this holds whether the root was passed directly or reached with an
    // empty subkey.
    if (t.full.empty()) return ERROR_ACCESS_DENIED;  // a root
    return WriteOp([&]() -> long {
        long err;
        int64_t id = TargetKey(t, err);
        if (!id) return err;
        // Only a key without subkeys is deleted; its values go with it. DeleteBelow's subtree part
        // then finds nothing.
        if (HasChildren(id)) return ERROR_ACCESS_DENIED;
        if ((err = RefusedChange(t)) != ERROR_SUCCESS) return err;
        DeleteBelow(t.root, FoldedPath(t.full, t.full.size()), id, true);
        return ERROR_SUCCESS;
    });
}

long RegDeleteTree(HKEY key, std::string_view subKey) {
    Target t;
    long rc = Resolve(key, subKey, t);
    if (rc != ERROR_SUCCESS) return rc;
    // Without a subkey the handle's key stays and only its contents go.
    bool self = t.full.size() > t.base.size();
    return WriteOp([&]() -> long {
        long err;
        int64_t id = TargetKey(t, err);
        if (!id) return err;
        if ((err = RefusedChange(t)) != ERROR_SUCCESS) return err;
        DeleteBelow(t.root, FoldedPath(t.full, t.full.size()), id, self);
        return ERROR_SUCCESS;
    });
}

long RegCopyTree(HKEY key, std::string_view subKey, HKEY dest) {
    Target src, dst;
    long rc = Resolve(key, subKey, src);
    if (rc != ERROR_SUCCESS) return rc;
    rc = Resolve(dest, "", dst);
    if (rc != ERROR_SUCCESS) return rc;
    // Rejects a destination equal to the source or inside its subtree in the same root, because
    // the recursive copy would walk into the keys it is creating. An empty sf is a root, and every
    // key lies below it. For example, "A" onto "A\B" is refused, while "A" onto "AB" is allowed.
    std::string sf = FoldedPath(src.full, src.full.size()), df = FoldedPath(dst.full, dst.full.size());
    if (src.root == dst.root && (sf == df || sf.empty() || df.compare(0, sf.size() + 1, sf + '\\') == 0))
        return ERROR_INVALID_PARAMETER;  // into itself or below itself
    return WriteOp([&]() -> long {
        long err;
        int64_t sid = TargetKey(src, err);
        if (!sid) return err;
        int64_t did = TargetKey(dst, err);
        if (!did) return err;
        struct Copy {
            // Merges into the destination: values with the same folded name are replaced, and
            // subkeys that already exist are reused. New keys keep the case of their source names.
            static void Run(HKEY root, int64_t from, int64_t to, const std::string& toPath) {
                Stmt v("INSERT OR REPLACE INTO vals(key, fname, name, type, data)"
                       " SELECT ?2, fname, name, type, data FROM vals WHERE key = ?1");
                v.Bind(1, from).Bind(2, to).Run();
                std::vector<std::pair<int64_t, std::string>> kids;
                {
                    Stmt k("SELECT id, name FROM keys WHERE parent = ?1 ORDER BY fname");
                    k.Bind(1, from);
                    while (k.Step()) kids.emplace_back(k.Int(0), k.Text(1));
                }
                for (auto& [kid, name] : kids) {
                    std::string path = toPath.empty() ? Fold(name) : toPath + '\\' + Fold(name);
                    int64_t target = FindKey(root, path);
                    if (!target) {
                        Stmt ins("INSERT INTO keys(root, fpath, parent, name, fname) VALUES(?1, ?2, ?3, ?4, ?5)");
                        ins.Bind(1, int64_t(root)).Bind(2, path).Bind(3, to).Bind(4, name).Bind(5, Fold(name));
                        ins.Run();
                        target = sqlite3_last_insert_rowid(Conn().db);
                    }
                    Run(root, kid, target, path);
                }
            }
        };
        // Key ids are unique across roots, so the source may lie in another root while every path
        // and new row uses the destination's root.
        Copy::Run(dst.root, sid, did, df);
        return ERROR_SUCCESS;
    });
}

long RegEnumKeyEx(HKEY key, uint32_t index, std::string* name) {
    return ReadKey(key, [&](int64_t id) -> long {
        // Each index runs its own query with OFFSET in folded-name order; keys added or removed
        // between calls shift the indices. An index past the end gives ERROR_NO_MORE_ITEMS.
        Stmt s("SELECT name FROM keys WHERE parent = ?1 ORDER BY fname LIMIT 1 OFFSET ?2");
        s.Bind(1, id).Bind(2, int64_t(index));
        if (!s.Step()) return ERROR_NO_MORE_ITEMS;
        if (name) *name = s.Text(0);
        return ERROR_SUCCESS;
    });
}

long RegEnumValue(HKEY key, uint32_t index, std::string* name, uint32_t* type, std::string* data) {
    return ReadKey(key, [&](int64_t id) -> long {
        // Same scheme as RegEnumKeyEx, for values.
        Stmt s("SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY fname LIMIT 1 OFFSET ?2");
        s.Bind(1, id).Bind(2, int64_t(index));
        if (!s.Step()) return ERROR_NO_MORE_ITEMS;
        if (name) *name = s.Text(0);
        if (type) *type = uint32_t(s.Int(1));
        if (data) *data = s.Text(2);
        return ERROR_SUCCESS;
    });
}

namespace {
// The names of a key's subkeys or values in enumeration order; `sql` selects them by key id.
long ListNames(HKEY key, const char* sql, std::vector<std::string>& names) {
    // Cleared first, so a failed call leaves an empty list. The SQL pointer is also the statement
    // cache key.
    names.clear();
    return ReadKey(key, [&](int64_t id) -> long {
        Stmt s(sql);
        s.Bind(1, id);
        while (s.Step()) names.push_back(s.Text(0));
        return ERROR_SUCCESS;
    });
}
}  // namespace

long RegListKeys(HKEY key, std::vector<std::string>& names) {
    return ListNames(key, "SELECT name FROM keys WHERE parent = ?1 ORDER BY fname", names);
}

long RegListValues(HKEY key, std::vector<std::string>& names) {
    return ListNames(key, "SELECT name FROM vals WHERE key = ?1 ORDER BY fname", names);
}

bool RegKeyExists(HKEY key, std::string_view subKey) {
    Target t;
    if (Resolve(key, subKey, t) != ERROR_SUCCESS) return false;
    // Any failure, including an invalid handle or a database error, reads as false.
    return ReadOp([&]() -> long {
               long err;
               TargetKey(t, err);
               return err;
           }) == ERROR_SUCCESS;
}

std::string RegLastErrorText() { return tLastError; }

// Computed like Open computes it, without opening anything.
std::string RegDatabasePath() { return PrefixRoot() + "/registry.db"; }

// ---- one transaction over several calls ----------------------------------------------------

RegTransaction::RegTransaction(bool write) : FStatus(ERROR_SUCCESS) {
    // The lock is held from here until Commit or Rollback, so other threads' registry calls wait
    // for the whole transaction. A second transaction on the same thread gets through the
    // recursive lock, but then finds depth set and is refused.
    Mutex().lock();
    tLastError.clear();
    Connection& c = Conn();
    if (c.depth > 0) {  // no nesting
        FStatus = ERROR_INVALID_PARAMETER;
        Mutex().unlock();
        return;
    }
    try {
        Open();
        // A write transaction takes the write lock at once, so its later calls never meet
        // SQLITE_BUSY partway through.
        Exec(c.db, write ? "BEGIN IMMEDIATE" : "BEGIN");
        c.depth = 1;
        FOpen = true;
    } catch (const SqlError& e) {
        tLastError = e.text;
        FStatus = ERROR_CANTWRITE;
        Mutex().unlock();
    }
}

long RegTransaction::Commit() {
    // After a successful constructor, FOpen false means the transaction was already finished,
    // giving ERROR_INVALID_HANDLE; otherwise the constructor's error is returned again.
    if (!FOpen) return FStatus == ERROR_SUCCESS ? ERROR_INVALID_HANDLE : FStatus;
    Connection& c = Conn();
    long rc = ERROR_SUCCESS;
    try {
        Exec(c.db, "COMMIT");
    } catch (const SqlError& e) {
        tLastError = e.text;
        // A failed COMMIT is rolled back, and the state and lock are released in both outcomes.
        sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, nullptr);
        rc = ERROR_CANTWRITE;
    }
    c.depth = 0;
    FOpen = false;
    Mutex().unlock();
    return rc;
}

void RegTransaction::Rollback() {
    // Does nothing once Commit or Rollback has run, so the destructor after a Commit does nothing
    // either.
    if (!FOpen) return;
    Connection& c = Conn();
    sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, nullptr);
    c.depth = 0;
    FOpen = false;
    Mutex().unlock();
}

RegTransaction::~RegTransaction() { Rollback(); }

// ---- names -------------------------------------------------------------------------------------

namespace {
struct RootNames {
    HKEY key;
    const char* longName;
    const char* shortName;
};
constexpr RootNames kRoots[] = {
    {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT", "HKCR"},
    {HKEY_CURRENT_USER, "HKEY_CURRENT_USER", "HKCU"},
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", "HKLM"},
    {HKEY_USERS, "HKEY_USERS", "HKU"},
    {HKEY_PERFORMANCE_DATA, "HKEY_PERFORMANCE_DATA", "HKPD"},
    {HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG", "HKCC"},
    {HKEY_DYN_DATA, "HKEY_DYN_DATA", "HKDD"},
};
}  // namespace

// Returns an empty string for a value that is not a root.
std::string RegRootName(HKEY root, bool longForm) {
    for (auto& r : kRoots)
        if (r.key == root) return longForm ? r.longName : r.shortName;
    return {};
}

bool RegParseRoot(std::string_view name, HKEY& root) {
    for (auto& r : kRoots) {
        // SameText makes the match case-insensitive, so "hkcu" and "Hkey_Current_User" both give
        // HKEY_CURRENT_USER.
        if (SameText(name, r.longName) || SameText(name, r.shortName)) {
            root = r.key;
            return true;
        }
    }
    return false;
}

// Example: "HKCU\Software\X" gives HKEY_CURRENT_USER and "Software\X", and "HKCU" alone gives an
// empty path. Extra leading backslashes are stripped; a trailing one is left for SplitPath.
bool RegParseKeyName(std::string_view fullName, HKEY& root, std::string& path) {
    size_t p = fullName.find('\\');
    if (!RegParseRoot(fullName.substr(0, p), root)) return false;
    path = p == fullName.npos ? std::string() : std::string(fullName.substr(p + 1));
    while (!path.empty() && path.front() == '\\') path.erase(0, 1);
    return true;
}

// ---- encodings ---------------------------------------------------------------------------------

std::string RegStringData(std::string_view text) {
    // Appends the terminating NUL with which string data is stored.
    std::string s(text);
    s.push_back('\0');
    return s;
}

std::string RegDataToString(std::string_view data) {
    while (!data.empty() && data.back() == '\0') data.remove_suffix(1);
    return std::string(data);
}

// Example: {"a", "b"} gives "a\0b\0\0"; an empty list gives a single "\0".
std::string RegMultiStringData(const std::vector<std::string>& items) {
    std::string s;
    for (auto& i : items) {
        s += i;
        s.push_back('\0');
    }
    s.push_back('\0');
    return s;
}

// Example: "a\0b\0\0" gives {"a", "b"}, and data without its final NUL still yields the last
// entry.
std::vector<std::string> RegDataToMultiString(std::string_view data) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\0', start);
        if (end == data.npos) end = data.size();
        if (end == start) break;  // the empty entry ends the list
        out.emplace_back(data.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Little-endian: 0x12345678 becomes the bytes 78 56 34 12.
std::string RegDwordData(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[size_t(i)] = char((v >> (8 * i)) & 0xFF);
    return s;
}

std::string RegQwordData(uint64_t v) {
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i) s[size_t(i)] = char((v >> (8 * i)) & 0xFF);
    return s;
}

// Reads at most eight bytes, little-endian. Four bytes of DWORD data come back zero-extended, and
// empty data gives 0.
uint64_t RegDataToInt(std::string_view data) {
    uint64_t v = 0;
    for (size_t i = 0; i < data.size() && i < 8; ++i) v |= uint64_t(uint8_t(data[i])) << (8 * i);
    return v;
}

namespace {
struct TypeName {
    uint32_t type;
    const char* name;
};
// Types without a named constant here are written as their numbers.
constexpr TypeName kTypes[] = {
    {REG_NONE, "REG_NONE"},         {REG_SZ, "REG_SZ"},
    {REG_EXPAND_SZ, "REG_EXPAND_SZ"}, {REG_BINARY, "REG_BINARY"},
    {REG_DWORD, "REG_DWORD"},       {5, "REG_DWORD_BIG_ENDIAN"},
    {6, "REG_LINK"},                {REG_MULTI_SZ, "REG_MULTI_SZ"},
    {8, "REG_RESOURCE_LIST"},       {9, "REG_FULL_RESOURCE_DESCRIPTOR"},
    {10, "REG_RESOURCE_REQUIREMENTS_LIST"}, {REG_QWORD, "REG_QWORD"},
};
}  // namespace

std::string RegTypeName(uint32_t type) {
    for (auto& t : kTypes)
        if (t.type == type) return t.name;
    // An unknown type is written as "REG_0x" followed by its value in hexadecimal.
    return "REG_0x" + IntToHex(type, 1);
}

bool RegParseTypeName(std::string_view name, uint32_t& type) {
    // Only the names in kTypes are recognised, compared case-insensitively; the "REG_0x" form is
    // not parsed back.
    for (auto& t : kTypes) {
        if (SameText(name, t.name)) {
            type = t.type;
            return true;
        }
    }
    return false;
}

}  // namespace platform
