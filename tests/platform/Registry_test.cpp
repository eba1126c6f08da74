// Tests of the registry store (case rules, enumeration order, deleting keys and trees, value
// types, handles, transactions, several threads) and of TRegistry on top of it.
#include "platform/Registry.h"
#include "platform/TRegistry.h"

#include <sqlite3.h>

#include <thread>

#include "support/TestSupport.h"

using namespace platform;

namespace {

class RegistryTest : public qeltest::ScratchPrefix {};

// Collects subkey names by asking for index 0, 1, 2 and so on until a call fails, so any error
// code, not only ERROR_NO_MORE_ITEMS, ends the list.
std::vector<std::string> SubKeys(HKEY k) {
    std::vector<std::string> out;
    std::string name;
    for (uint32_t i = 0; RegEnumKeyEx(k, i, &name) == ERROR_SUCCESS; ++i) out.push_back(name);
    return out;
}

// The same loop over value names; the default value shows up as an empty name.
std::vector<std::string> ValueNames(HKEY k) {
    std::vector<std::string> out;
    std::string name;
    for (uint32_t i = 0; RegEnumValue(k, i, &name) == ERROR_SUCCESS; ++i) out.push_back(name);
    return out;
}

TEST_F(RegistryTest, CreatesDatabaseInMissingPrefixOnFirstUse) {
    // Nothing exists before the first registry call, which creates the prefix directory and its
    // database.
    ASSERT_FALSE(qeltest::Exists(root));
    HKEY k = 0;
    bool created = false;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\QEL", &k, &created), ERROR_SUCCESS);
    EXPECT_TRUE(created);
    EXPECT_TRUE(qeltest::Exists(root + "/registry.db"));
    EXPECT_EQ(RegDatabasePath(), root + "/registry.db");
    // Leading and trailing backslashes are ignored, so this opens the key just made and reports
    // created as false; a null handle pointer is accepted.
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "\\Software\\QEL\\", nullptr, &created), ERROR_SUCCESS);
    EXPECT_FALSE(created);
    EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    // A closed handle is forgotten, so closing it again fails. The predefined root handles accept
    // a close and stay usable.
    EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);

    // The database is in write-ahead-log mode.
    sqlite3* db = nullptr;
    // Opens the file with SQLite directly to read its journal mode.
    ASSERT_EQ(sqlite3_open((root + "/registry.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "wal");
    sqlite3_finalize(st);
    sqlite3_close(db);
}

TEST_F(RegistryTest, KeysCompareWithoutCaseAndKeepTheirCase) {
    HKEY k = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\MyApp", &k, nullptr), ERROR_SUCCESS);
    RegCloseKey(k);
    // Lookups ignore case, also with a leading backslash.
    EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, "SOFTWARE\\myapp"));
    EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, "\\software\\MYAPP"));
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, "Software\\MyApp"));  // roots are separate
    EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, "Software\\MyApp\\Sub"));

    bool created = true;
    // Case folding covers non-ASCII letters too, so Ö and ö name the same key.
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\MYAPP\\Ölfass", &k, &created), ERROR_SUCCESS);
    EXPECT_TRUE(created);
    RegCloseKey(k);
    EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, "software\\myapp\\ÖLFASS"));

    HKEY sw = 0;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "software", &sw), ERROR_SUCCESS);
    // Enumeration returns the spelling used at creation, not the spelling used in the lookup.
    EXPECT_EQ(SubKeys(sw), std::vector<std::string>{"MyApp"});
    HKEY app = 0;
    ASSERT_EQ(RegOpenKeyEx(sw, "myAPP", &app), ERROR_SUCCESS);
    EXPECT_EQ(SubKeys(app), std::vector<std::string>{"Ölfass"});

    // Value names: same rules; an overwrite keeps the first spelling.
    ASSERT_EQ(RegSetValueEx(app, "Path", REG_SZ, RegStringData("a")), ERROR_SUCCESS);
    // The second write matches "Path" and replaces its data, while the stored name stays "Path".
    ASSERT_EQ(RegSetValueEx(app, "PATH", REG_SZ, RegStringData("b")), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(app), std::vector<std::string>{"Path"});
    std::string data;
    ASSERT_EQ(RegQueryValueEx(app, "path", nullptr, &data), ERROR_SUCCESS);
    EXPECT_EQ(RegDataToString(data), "b");
    RegCloseKey(app);
    RegCloseKey(sw);
}

TEST_F(RegistryTest, RefusesMalformedPathsAndUnknownHandles) {
    HKEY k = 0;
    // Empty path parts, embedded NULs and names longer than 255 characters are refused; a name of
    // exactly 255 characters is accepted.
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "a\\\\b", &k), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, std::string("a\0b", 3), &k), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, std::string(256, 'x'), &k), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, std::string(255, 'x'), &k), ERROR_SUCCESS);
    RegCloseKey(k);
    // 0x1234567 was never returned by an open, so it is refused as a handle.
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Missing", &k), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyEx(0x1234567, "", &k), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegSetValueEx(0x1234567, "x", REG_SZ, ""), ERROR_INVALID_HANDLE);
    // An empty subkey names the root itself.
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED);  // a root stays
}

TEST_F(RegistryTest, EnumeratesInCaseInsensitiveOrder) {
    HKEY k = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Order", &k), ERROR_SUCCESS);
    // Each name becomes both a subkey and a DWORD value, so both lists must come out in the same
    // order.
    for (const char* n : {"beta", "Alpha", "gamma", "ALPHA2", "Delta", "_x"}) {
        ASSERT_EQ(RegCreateKeyEx(k, n, nullptr), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueEx(k, n, REG_DWORD, RegDwordData(1)), ERROR_SUCCESS);
    }
    ASSERT_EQ(RegSetValueEx(k, "", REG_SZ, RegStringData("default")), ERROR_SUCCESS);
    // Upper-cased comparison: "_" (0x5F) sorts after the letters.
    std::vector<std::string> expected{"Alpha", "ALPHA2", "beta", "Delta", "gamma", "_x"};
    // "Alpha" comes before "ALPHA2" because it is a prefix of it, and case does not separate
    // "beta" from "Delta".
    EXPECT_EQ(SubKeys(k), expected);
    std::vector<std::string> listed;
    // RegListKeys and RegListValues return the whole list in one call and must agree with
    // enumeration by index.
    ASSERT_EQ(RegListKeys(k, listed), ERROR_SUCCESS);
    EXPECT_EQ(listed, expected);
    expected.insert(expected.begin(), "");  // the default value first
    EXPECT_EQ(ValueNames(k), expected);
    ASSERT_EQ(RegListValues(k, listed), ERROR_SUCCESS);
    EXPECT_EQ(listed, expected);

    std::string name;
    uint32_t type = 99;
    std::string data;
    // Enumerating a value also fills its type and data; string data keeps its closing NUL.
    ASSERT_EQ(RegEnumValue(k, 0, &name, &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(data, std::string("default\0", 8));
    // There are seven values (the default plus six) and six subkeys, so indexes 7 and 6 are one
    // past the end.
    EXPECT_EQ(RegEnumValue(k, 7, &name), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegEnumKeyEx(k, 6, &name), ERROR_NO_MORE_ITEMS);
    RegCloseKey(k);
}

TEST_F(RegistryTest, DeleteKeyNeedsLeafDeleteTreeTakesAll) {
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "T\\A\\B\\C", nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "T\\A2", nullptr), ERROR_SUCCESS);  // a sibling whose name starts alike
    // ']' is the character right after the backslash in ASCII, so deleting the tree of T\A must
    // not reach a sibling that only follows its subkeys in sort order.
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "T\\A]", nullptr), ERROR_SUCCESS);
    HKEY b = 0;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "T\\A\\B", &b), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(b, "v", REG_DWORD, RegDwordData(7)), ERROR_SUCCESS);

    // RegDeleteKey refuses a key that still has subkeys, returns not found for an absent key, and
    // matches the path without case.
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "T\\A"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "T\\A\\B\\Missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "t\\a\\b\\c"), ERROR_SUCCESS);
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, "T\\A\\B\\C"));

    // RegDeleteTree removes the key with all its subkeys and values, while siblings with similar
    // names stay.
    ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "T\\A"), ERROR_SUCCESS);
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, "T\\A"));
    EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, "T\\A2"));
    EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, "T\\A]"));
    // The handle on the deleted key now says so, and does not recreate the key on a write.
    EXPECT_EQ(RegSetValueEx(b, "v", REG_DWORD, RegDwordData(8)), ERROR_KEY_DELETED);
    EXPECT_EQ(RegQueryValueEx(b, "v", nullptr, nullptr), ERROR_KEY_DELETED);
    // The refused write did not recreate T\A\B.
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, "T\\A\\B"));
    RegCloseKey(b);

    // A recreated key does not bring old values back.
    HKEY again = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "T\\A\\B", &again), ERROR_SUCCESS);
    // Values belong to the key, so deleting the key dropped "v" for good.
    EXPECT_EQ(RegQueryValueEx(again, "v", nullptr, nullptr), ERROR_FILE_NOT_FOUND);

    // Without a subkey, DeleteTree empties the handle's key and keeps it.
    HKEY t = 0;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "T", &t), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(t, "x", REG_SZ, RegStringData("y")), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteTree(t, ""), ERROR_SUCCESS);
    EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, "T"));
    EXPECT_TRUE(SubKeys(t).empty());
    EXPECT_TRUE(ValueNames(t).empty());
    RegCloseKey(t);
    RegCloseKey(again);
}

TEST_F(RegistryTest, ValuesKeepTypeAndBytes) {
    HKEY k = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Values", &k), ERROR_SUCCESS);
    // Zero bytes at both ends and a 0xFF byte check that data is kept as raw bytes and not as a C
    // string.
    std::string bin("\x00\x01\xff\x00", 4);
    struct Case {
        const char* name;
        uint32_t type;
        std::string data;
    } cases[] = {
        {"sz", REG_SZ, RegStringData("Grüße")},
        {"exp", REG_EXPAND_SZ, RegStringData("%WINDIR%\\x")},
        {"bin", REG_BINARY, bin},
        {"empty", REG_BINARY, ""},
        {"dw", REG_DWORD, RegDwordData(0xDEADBEEF)},
        {"qw", REG_QWORD, RegQwordData(0x0102030405060708ull)},
        {"multi", REG_MULTI_SZ, RegMultiStringData({"a", "bc"})},
        {"none", REG_NONE, std::string("\x01", 1)},
        {"odd", 0x1F, "z"},
    };
    for (auto& c : cases) ASSERT_EQ(RegSetValueEx(k, c.name, c.type, c.data), ERROR_SUCCESS) << c.name;
    for (auto& c : cases) {
        // Type and data are filled with junk first, so each check proves the query overwrote them,
        // also for the empty binary value.
        uint32_t type = 1234;
        std::string data = "junk";
        ASSERT_EQ(RegQueryValueEx(k, c.name, &type, &data), ERROR_SUCCESS) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(data, c.data) << c.name;
    }
    // DWORD data is four bytes, least significant first.
    EXPECT_EQ(RegDwordData(0x12345678), std::string("\x78\x56\x34\x12", 4));
    EXPECT_EQ(RegDataToInt(RegQwordData(0x0102030405060708ull)), 0x0102030405060708ull);
    // A multi-string is each string with its NUL, plus one closing NUL; RegDataToString drops a
    // trailing NUL.
    EXPECT_EQ(RegMultiStringData({"a", "bc"}), std::string("a\0bc\0\0", 6));
    EXPECT_EQ(RegDataToMultiString(std::string("a\0bc\0\0", 6)), (std::vector<std::string>{"a", "bc"}));
    EXPECT_EQ(RegDataToString(std::string("ab\0", 3)), "ab");

    // Changing the type of a value replaces it whole.
    ASSERT_EQ(RegSetValueEx(k, "dw", REG_SZ, RegStringData("now text")), ERROR_SUCCESS);
    uint32_t type = 0;
    // The type is read back through a name in different case.
    ASSERT_EQ(RegQueryValueEx(k, "DW", &type, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);

    // Deleting also ignores case, and a second delete finds nothing.
    EXPECT_EQ(RegDeleteValue(k, "Dw"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValue(k, "dw"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueEx(k, "dw", &type, nullptr), ERROR_FILE_NOT_FOUND);
    RegCloseKey(k);
}

TEST_F(RegistryTest, RootNamesAndTypeNames) {
    HKEY r = 0;
    // Root names parse in short and long form, in any case.
    for (const char* n : {"HKLM", "hklm", "HKEY_LOCAL_MACHINE", "hkey_local_machine"}) {
        ASSERT_TRUE(RegParseRoot(n, r)) << n;
        EXPECT_EQ(r, HKEY_LOCAL_MACHINE);
    }
    ASSERT_TRUE(RegParseRoot("HKCU", r));
    EXPECT_EQ(r, HKEY_CURRENT_USER);
    ASSERT_TRUE(RegParseRoot("HKCR", r));
    EXPECT_EQ(r, HKEY_CLASSES_ROOT);
    ASSERT_TRUE(RegParseRoot("HKU", r));
    EXPECT_EQ(r, HKEY_USERS);
    ASSERT_TRUE(RegParseRoot("HKCC", r));
    EXPECT_EQ(r, HKEY_CURRENT_CONFIG);
    EXPECT_FALSE(RegParseRoot("HKXX", r));
    EXPECT_FALSE(RegParseRoot("", r));
    EXPECT_EQ(RegRootName(HKEY_LOCAL_MACHINE), "HKEY_LOCAL_MACHINE");
    // The second argument picks the short form; by default the long name is returned.
    EXPECT_EQ(RegRootName(HKEY_CURRENT_USER, false), "HKCU");
    EXPECT_EQ(RegRootName(HKEY_DYN_DATA), "HKEY_DYN_DATA");

    std::string path;
    // RegParseKeyName splits a full name into its root and the rest. A root alone gives an empty
    // path, and a name without a known root is refused.
    ASSERT_TRUE(RegParseKeyName("hklm\\Software\\QEL", r, path));
    EXPECT_EQ(r, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(path, "Software\\QEL");
    ASSERT_TRUE(RegParseKeyName("HKEY_USERS", r, path));
    EXPECT_EQ(path, "");
    EXPECT_FALSE(RegParseKeyName("Software\\QEL", r, path));

    uint32_t t = 0;
    // Type names parse without regard to case; unknown names are refused.
    ASSERT_TRUE(RegParseTypeName("reg_qword", t));
    EXPECT_EQ(t, REG_QWORD);
    EXPECT_EQ(RegTypeName(REG_EXPAND_SZ), "REG_EXPAND_SZ");
    EXPECT_FALSE(RegParseTypeName("REG_TEXT", t));
}

TEST_F(RegistryTest, CopyTreeCopiesValuesAndSubkeys) {
    HKEY src = 0, dst = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Src\\Sub\\Deep", nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Src", &src), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(src, "a", REG_DWORD, RegDwordData(1)), ERROR_SUCCESS);
    HKEY deep = 0;
    ASSERT_EQ(RegOpenKeyEx(src, "Sub\\Deep", &deep), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(deep, "d", REG_SZ, RegStringData("deep")), ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Dst", &dst), ERROR_SUCCESS);
    // The copy puts Src's values and subkeys into Dst itself, so Dst's only subkey is "Sub" and
    // there is no "Src" key under it.
    ASSERT_EQ(RegCopyTree(HKEY_CURRENT_USER, "Src", dst), ERROR_SUCCESS);
    std::string data;
    HKEY copied = 0;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Dst\\Sub\\Deep", &copied), ERROR_SUCCESS);
    // Value names in the copied key still match without case.
    ASSERT_EQ(RegQueryValueEx(copied, "D", nullptr, &data), ERROR_SUCCESS);
    EXPECT_EQ(RegDataToString(data), "deep");
    EXPECT_EQ(SubKeys(dst), std::vector<std::string>{"Sub"});
    // Copying a key into its own subtree is refused.
    EXPECT_EQ(RegCopyTree(HKEY_CURRENT_USER, "Src", deep), ERROR_INVALID_PARAMETER);
    for (HKEY h : {src, dst, deep, copied}) RegCloseKey(h);
}

TEST_F(RegistryTest, TransactionAppliesAllOrNothing) {
    {
        // Each registry call made while tx is alive belongs to it, and reads inside the
        // transaction see its changes.
        RegTransaction tx;
        ASSERT_EQ(tx.Status(), ERROR_SUCCESS);
        ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Tx\\One", nullptr), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueEx(HKEY_CURRENT_USER, "tx", REG_SZ, RegStringData("1")), ERROR_SUCCESS);
        EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, "Tx\\One"));  // seen inside
    }  // not committed
    // The transaction ended without Commit, so both the key and the value are gone.
    EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, "Tx"));
    EXPECT_EQ(RegQueryValueEx(HKEY_CURRENT_USER, "tx", nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    {
        RegTransaction tx;
        ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Tx\\Two", nullptr), ERROR_SUCCESS);
        // A failing call inside leaves the calls before it in place.
        EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Tx"), ERROR_ACCESS_DENIED);
        // Commit applies the earlier create even though a later call in the same transaction
        // failed.
        EXPECT_EQ(tx.Commit(), ERROR_SUCCESS);
    }
    EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, "Tx\\Two"));
}

TEST_F(RegistryTest, FollowsPrefixChange) {
    // The registry follows QEL_ROOT on each call, so pointing it elsewhere switches to another
    // database, and pointing it back brings the first one back.
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "InFirst", nullptr), ERROR_SUCCESS);
    std::string other = tmp + "/other";
    setenv("QEL_ROOT", other.c_str(), 1);
    EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, "InFirst"));
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "InSecond", nullptr), ERROR_SUCCESS);
    // The second prefix gets its own registry.db.
    EXPECT_TRUE(qeltest::Exists(other + "/registry.db"));
    setenv("QEL_ROOT", root.c_str(), 1);
    EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, "InFirst"));
    EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, "InSecond"));
}

TEST_F(RegistryTest, SeveralThreadsWriteAndReadAtOnce) {
    // Four threads each write 200 values into one shared key and into their own subkey, and read
    // every shared value back. Failures are counted per thread, so a broken thread is named in the
    // output.
    constexpr int kThreads = 4, kValues = 200;
    HKEY shared = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Threads", &shared), ERROR_SUCCESS);
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            HKEY own = 0;
            // Each thread creates its subkey through the shared handle, so that handle is used by
            // several threads at once.
            if (RegCreateKeyEx(shared, "T" + std::to_string(t), &own) != ERROR_SUCCESS) {
                ++failures[size_t(t)];
                return;
            }
            for (int i = 0; i < kValues; ++i) {
                std::string name = "v" + std::to_string(t) + "_" + std::to_string(i);
                if (RegSetValueEx(shared, name, REG_DWORD, RegDwordData(uint32_t(i))) != ERROR_SUCCESS)
                    ++failures[size_t(t)];
                if (RegSetValueEx(own, name, REG_DWORD, RegDwordData(uint32_t(i))) != ERROR_SUCCESS)
                    ++failures[size_t(t)];
                std::string data;
                // Names carry the thread number, so no two threads write the same value and each
                // readback must return its own index.
                if (RegQueryValueEx(shared, name, nullptr, &data) != ERROR_SUCCESS || RegDataToInt(data) != uint64_t(i))
                    ++failures[size_t(t)];
            }
            RegCloseKey(own);
        });
    }
    for (auto& th : threads) th.join();
    // 4 × 200 = 800 distinct values in the shared key, and one subkey per thread.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[size_t(t)], 0) << "thread " << t;
    EXPECT_EQ(ValueNames(shared).size(), size_t(kThreads * kValues));
    EXPECT_EQ(SubKeys(shared).size(), size_t(kThreads));
    RegCloseKey(shared);
}

// ---- TRegistry ----------------------------------------------------------------------------------

TEST_F(RegistryTest, TRegistryOpensRelativeAndAbsolutePaths) {
    // A new TRegistry starts at HKEY_CURRENT_USER with no key open, so CurrentKey is 0.
    TRegistry reg;
    EXPECT_EQ(reg.RootKey(), HKEY_CURRENT_USER);
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    // Without the create flag an absent key is not opened, and nothing stays open.
    EXPECT_FALSE(reg.OpenKey("Software\\QEL", false));
    EXPECT_EQ(reg.CurrentKey(), 0u);
    ASSERT_TRUE(reg.OpenKey("\\Software\\QEL\\", true));
    EXPECT_EQ(reg.CurrentPath(), "Software\\QEL");
    EXPECT_NE(reg.CurrentKey(), 0u);
    // A path without a leading backslash is taken relative to the open key. A leading backslash
    // starts at the root key, and the stored path drops outer backslashes.
    ASSERT_TRUE(reg.OpenKey("RegisteredPackages", true));  // relative to the current key
    EXPECT_EQ(reg.CurrentPath(), "Software\\QEL\\RegisteredPackages");
    EXPECT_TRUE(reg.KeyExists("\\SOFTWARE\\qel"));
    EXPECT_FALSE(reg.KeyExists("Software"));  // relative: ...\RegisteredPackages\Software
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software"));
    EXPECT_EQ(reg.CurrentPath(), "Software");
    // OpenKeyReadOnly fails for an absent key.
    EXPECT_FALSE(reg.OpenKeyReadOnly("Missing"));
    EXPECT_EQ(reg.CurrentPath(), "Software");  // a failed open keeps the current key
    // Software has only QEL under it here, since Other is created further down.
    EXPECT_TRUE(reg.HasSubKeys());
    TStringList names;
    reg.GetKeyNames(names);
    ASSERT_EQ(names.Count(), 1);
    EXPECT_EQ(names[0], "QEL");
    reg.CloseKey();
    // CloseKey clears the current path.
    EXPECT_EQ(reg.CurrentPath(), "");
    EXPECT_TRUE(reg.CreateKey("\\Software\\Other\\Deep"));
    EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, "Software\\Other\\Deep"));
    // Where the raw call returns an error code, TRegistry throws ERegistryException.
    EXPECT_THROW(reg.CreateKey("bad\\\\name"), ERegistryException);
}

TEST_F(RegistryTest, TRegistryTypedValuesRoundTrip) {
    TRegistry reg;
    // Writes one value of each supported kind and reads each back by name; names match without
    // case.
    ASSERT_TRUE(reg.OpenKey("\\Software\\QEL\\Types", true));
    reg.WriteString("s", "Grüße");
    reg.WriteExpandString("e", "%TEMP%\\x");
    reg.WriteInteger("i", -5);
    reg.WriteBool("b", true);
    reg.WriteFloat("f", 3.25);
    // Currency keeps four decimals as a scaled integer, so 12.3456 becomes 123456.
    reg.WriteCurrency("c", Currency::FromDouble(12.3456));
    reg.WriteDateTime("d", 45000.5);
    reg.WriteDate("date", 45000.0);
    reg.WriteTime("time", 0.25);
    const unsigned char bytes[3] = {1, 0, 255};
    reg.WriteBinaryData("bin", bytes, 3);

    EXPECT_EQ(reg.ReadString("S"), "Grüße");
    EXPECT_EQ(reg.ReadString("e"), "%TEMP%\\x");
    EXPECT_EQ(reg.ReadInteger("i"), -5);
    EXPECT_TRUE(reg.ReadBool("b"));
    EXPECT_DOUBLE_EQ(reg.ReadFloat("f"), 3.25);
    EXPECT_EQ(reg.ReadCurrency("c").Scaled, 123456);
    EXPECT_DOUBLE_EQ(reg.ReadDateTime("d"), 45000.5);
    EXPECT_DOUBLE_EQ(reg.ReadDate("date"), 45000.0);
    EXPECT_DOUBLE_EQ(reg.ReadTime("time"), 0.25);
    unsigned char back[8] = {};
    // ReadBinaryData returns the number of bytes copied, and 0 for an absent value instead of
    // raising.
    EXPECT_EQ(reg.ReadBinaryData("bin", back, sizeof back), 3);
    EXPECT_EQ(back[2], 255);
    EXPECT_EQ(reg.ReadBinaryData("missing", back, sizeof back), 0);

    // The stored bytes are the documented encodings.
    std::string raw;
    uint32_t type = 0;
    // The raw bytes show the storage form: strings end in NUL, a bool is a DWORD 1, and a currency
    // is REG_BINARY holding the scaled integer as 8 bytes, least significant first.
    ASSERT_EQ(RegQueryValueEx(reg.CurrentKey(), "s", &type, &raw), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(raw, std::string("Grüße\0", sizeof("Grüße")));
    ASSERT_EQ(RegQueryValueEx(reg.CurrentKey(), "b", &type, &raw), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(raw, RegDwordData(1));
    ASSERT_EQ(RegQueryValueEx(reg.CurrentKey(), "c", &type, &raw), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(raw, RegQwordData(123456));

    // Floats are stored as binary, so GetDataType reports rdBinary; an absent value gives
    // rdUnknown and size -1.
    EXPECT_EQ(reg.GetDataType("s"), rdString);
    EXPECT_EQ(reg.GetDataType("e"), rdExpandString);
    EXPECT_EQ(reg.GetDataType("i"), rdInteger);
    EXPECT_EQ(reg.GetDataType("f"), rdBinary);
    EXPECT_EQ(reg.GetDataType("missing"), rdUnknown);
    EXPECT_EQ(reg.GetDataSize("i"), 4);
    EXPECT_EQ(reg.GetDataSize("s"), int(sizeof("Grüße")));
    EXPECT_EQ(reg.GetDataSize("missing"), -1);

    TStringList names;
    reg.GetValueNames(names);
    // Ten values were written, and "b" comes first in case-insensitive order, ahead of "bin".
    EXPECT_EQ(names.Count(), 10);
    EXPECT_EQ(names[0], "b");
}

TEST_F(RegistryTest, TRegistryRaisesOnWrongTypeAndMissingValues) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\QEL\\Wrong", true));
    reg.WriteString("text", "12");
    reg.WriteInteger("num", 12);
    try {
        // The message names the value and is in German.
        reg.ReadInteger("text");
        FAIL() << "no exception";
    } catch (const ERegistryException& e) {
        EXPECT_EQ(e.Message, "Ungültiger Datentyp für 'text'");
    }
    // Reads check the stored type, so a DWORD gives no string, float or currency.
    EXPECT_THROW(reg.ReadString("num"), ERegistryException);
    EXPECT_THROW(reg.ReadFloat("num"), ERegistryException);
    EXPECT_THROW(reg.ReadCurrency("text"), ERegistryException);
    unsigned char small[2];
    EXPECT_THROW(reg.ReadBinaryData("num", small, 2), ERegistryException);  // an integer is no binary
    reg.WriteBinaryData("four", "abcd", 4);
    EXPECT_THROW(reg.ReadBinaryData("four", small, 2), ERegistryException);  // too large for the buffer
    EXPECT_THROW(reg.ReadFloat("four"), ERegistryException);                 // wrong size
    // An absent string reads as empty, but an absent integer raises.
    EXPECT_EQ(reg.ReadString("missing"), "");
    try {
        reg.ReadInteger("missing");
        FAIL() << "no exception";
    } catch (const ERegistryException& e) {
        EXPECT_EQ(e.Message, "Fehler beim Lesen der Daten für 'missing'");
    }
    // A write through a key deleted meanwhile fails loudly.
    ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Software\\QEL\\Wrong"), ERROR_SUCCESS);
    try {
        // As with the raw API above, the handle now reports its key deleted, and TRegistry turns
        // that into an exception.
        reg.WriteString("x", "y");
        FAIL() << "no exception";
    } catch (const ERegistryException& e) {
        EXPECT_EQ(e.Message, "Fehler beim Setzen der Daten für 'x'");
    }
}

TEST_F(RegistryTest, TRegistryDeleteRenameAndMove) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\A\\B\\C", true));
    reg.WriteInteger("deep", 1);
    // OpenKey with false opens the existing \A, where the next values go.
    ASSERT_TRUE(reg.OpenKey("\\A", false));
    reg.WriteString("old", "v");
    // RenameValue keeps the data under the new name and removes the old one; the new spelling
    // "New" is then found as "new".
    reg.RenameValue("old", "New");
    EXPECT_FALSE(reg.ValueExists("old"));
    EXPECT_EQ(reg.ReadString("new"), "v");
    reg.WriteString("other", "w");
    reg.RenameValue("other", "new");  // taken: nothing happens
    EXPECT_EQ(reg.ReadString("other"), "w");
    // DeleteValue reports whether it removed a value.
    EXPECT_TRUE(reg.DeleteValue("other"));
    EXPECT_FALSE(reg.DeleteValue("other"));

    // With true the source is deleted after copying, so B moves to \Moved with its subkey C and
    // its values.
    reg.MoveKey("B", "\\Moved", true);
    EXPECT_FALSE(reg.KeyExists("B"));
    EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, "Moved\\C"));
    ASSERT_TRUE(reg.OpenKey("\\Moved\\C", false));
    EXPECT_EQ(reg.ReadInteger("deep"), 1);
    // With false the source stays and only a copy is made.
    reg.MoveKey("\\Moved", "\\Copy", false);
    EXPECT_TRUE(reg.KeyExists("\\Moved\\C"));
    EXPECT_TRUE(reg.KeyExists("\\Copy\\C"));

    EXPECT_TRUE(reg.DeleteKey("\\Moved"));  // with its subkeys
    EXPECT_FALSE(reg.KeyExists("\\Moved"));
    // A second delete finds nothing to remove.
    EXPECT_FALSE(reg.DeleteKey("\\Moved"));
    EXPECT_FALSE(reg.DeleteKey("\\"));  // never the root
}

}  // namespace
