/*
 * Tests saving a registry tree to a text file in the registry editor's style and loading it back.
 * The round trips build keys through RegKey, dump them, clear the tree, restore it and compare
 * both states as text. Other tests write the file by hand to settle what the reader accepts, or
 * provoke a failure and check the result code, the log and what is left behind. The RegDumper
 * tests work on the same subtree of the current user's hive, so each clears it before building its
 * own; the last test needs the parser alone.
 */
#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "RegDumper.h"
#include "RegFile.h"
#include "RegistryStore.h"
#include "StringUtilities.h"
#include "TestSupport.h"

using halvex::platform::RegKey;
using halvex::platform::RegRoot;
using halvex::platform::RegType;
using halvex::platform::RegValue;
using tnUtils::Registry::parseRegFile;
using tnUtils::Registry::RegDumper;
namespace fs = std::filesystem;

namespace {

// The key to dump, with the root's name in front as section headings carry it. The paths given to
// RegKey leave that name out, since the root is passed separately.
const std::wstring kSaveKey = L"HKEY_CURRENT_USER\\Software\\Tolvern";
// Restores name the parent, so that the section of Tolvern itself and those under it lie below the
// given key.
const std::wstring kRestoreKey = L"HKEY_CURRENT_USER\\Software\\";

tn::Path pathOf(const fs::path& native) { return tn::Path::file(tnUtils::Strings::ToWide(native.string())); }

// Makes the key or opens the one that is there with its contents, so tests also call it to read
// back a restored tree.
RegKey userKey(const std::wstring& path) {
    auto key = RegKey::create(RegRoot::CurrentUser, path);
    EXPECT_TRUE(key) << tnUtils::Strings::ToNarrow(path);
    return *key;
}

// Deletes the key with everything below it; if the parent does not exist there is nothing to clear
// and the call does nothing.
void removeTree(const std::wstring& parent, const std::wstring& name) {
    if (auto key = RegKey::open(RegRoot::CurrentUser, parent)) key->deleteSubKeyTree(name);
}

// A key's values and subkeys as text, for comparing whole trees.
std::string treeOf(const RegKey& key, const std::string& indent = "") {
    std::string text;
    // One line per value with the type's number and the bytes in decimal: a DWORD 1 named Kept
    // gives "Kept type 4 bytes 1 0 0 0". Comparing bytes instead of decoded text makes a changed
    // terminator or an odd size visible.
    for (const auto& [name, value] : key.values()) {
        text += indent + tnUtils::Strings::ToUtf8(name) + " type " + std::to_string(static_cast<int>(value.type)) +
                " bytes";
        for (auto b : value.data) text += " " + std::to_string(b);
        text += "\n";
    }
    for (const auto& name : key.subKeys()) {
        // The deeper indent makes the same key at another level give different text, so a
        // misplaced subtree is noticed.
        text += indent + "[" + tnUtils::Strings::ToUtf8(name) + "]\n" + treeOf(*key.openSubKey(name), indent + "  ");
    }
    return text;
}

}  // namespace

// Fixes the dump byte for byte: a parent's section comes before those of its subkeys, the dumped
// key's own heading ends in a backslash while the ones below it do not, and two empty lines close
// each section.
TEST(RegDumper, WritesTheExportFormat) {
    removeTree(L"Software", L"Tolvern");
    auto root = userKey(L"Software\\Tolvern");
    root.setValue(L"", RegValue::fromString(L"root default"));
    // 30 is 0x1e and is written as eight lower-case digits, dword:0000001e.
    root.setValue(L"Count", RegValue::fromDword(30));
    root.setValue(L"Bytes", RegValue::fromBinary({0, 255, 16}));
    // Lists are stored as UTF-16 with a zero after each item and one more at the end: 61,00 and
    // 00,00 for "a", 62,00 and 00,00 for "b", then 00,00, which makes the ten bytes expected
    // below.
    root.setValue(L"List", RegValue::fromMultiString({L"a", L"b"}));
    // Quotes and backslashes inside a text are expected in the file as they are, without escapes.
    userKey(L"Software\\Tolvern\\Halvex").setValue(L"Text", RegValue::fromString(L"say \"hi\" C:\\dir hex dword:1"));
    // A key without values still gets its section, or a restore would lose it.
    userKey(L"Software\\Tolvern\\Halvex\\Empty");
    userKey(L"Software\\Tolvern\\Other").setValue(L"Name", RegValue::fromString(L"Stra\u00dfe \u65e5\u672c"));

    const fs::path file = halvex::test::freshDir("dump") / "clientConfig.tnr";
    ASSERT_EQ(RegDumper(RegRoot::CurrentUser, kSaveKey).dumpRegistry(pathOf(file)), 0);
    // The literal is split after \x9F because the "e" that follows would otherwise be taken as a
    // further digit of the escape.
    EXPECT_EQ(halvex::test::readFile(file),
              "Windows Registry Editor Version 5.00\n"
              "[HKEY_CURRENT_USER\\Software\\Tolvern\\]\n"
              "\"\"=\"root default\"\n"
              "\"Count\"=dword:0000001e\n"
              "\"Bytes\"=hex:00,ff,10\n"
              "\"List\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
              "\n\n"
              "[HKEY_CURRENT_USER\\Software\\Tolvern\\Halvex]\n"
              "\"Text\"=\"say \"hi\" C:\\dir hex dword:1\"\n"
              "\n\n"
              "[HKEY_CURRENT_USER\\Software\\Tolvern\\Halvex\\Empty]\n"
              "\n\n"
              "[HKEY_CURRENT_USER\\Software\\Tolvern\\Other]\n"
              "\"Name\"=\"Stra\xC3\x9F"
              "e \xE6\x97\xA5\xE6\x9C\xAC\"\n"
              "\n\n");
}

TEST(RegDumper, ADumpRestoresToTheSameTree) {
    removeTree(L"Software", L"Tolvern");
    auto root = userKey(L"Software\\Tolvern");
    root.setValue(L"", RegValue::fromString(L""));
    // Line breaks cannot stand in a format read line by line, so this text must go out as hex(1)
    // bytes.
    root.setValue(L"Lines", RegValue::fromString(L"first\r\nsecond\nthird\r"));
    root.setValue(L"Quoted", RegValue::fromString(L"\"in quotes\" and \\ back\\slashes\\"));
    // The last character lies beyond U+FFFF and takes two UTF-16 units, both of which have to
    // survive the way through UTF-8.
    root.setValue(L"\u00c9t\u00e9 \u65e5\u672c",
                  RegValue::fromString(L"\u041c\u043e\u0441\u043a\u0432\u0430 \U0001F600"));
    // The variable must stay unexpanded and the type must come back too, since treeOf prints it.
    root.setValue(L"Path", RegValue::fromString(L"%HOME%\\media", RegType::ExpandString));
    root.setValue(L"Big", RegValue::fromQword(0x0123456789abcdefULL));
    // Three bytes are no whole number of UTF-16 units, so writing this value as text would change
    // it.
    root.setValue(L"Odd", RegValue::fromBinary({'a', 0, 'b'}, RegType::String));
    // The zero unit in the middle would end a text after "a"; the bytes behind it have to return
    // as well.
    root.setValue(L"Nul inside", RegValue::fromBinary({'a', 0, 0, 0, 'b', 0, 0, 0}, RegType::String));
    // A value of no bytes differs from a missing value and must come back as an empty one.
    root.setValue(L"None", RegValue::fromBinary({}));
    root.setValue(L"Zero", RegValue::fromDword(0));
    root.setValue(L"Items", RegValue::fromMultiString({L"one", L"\u65e5", L"three"}));
    auto deep = userKey(L"Software\\Tolvern\\Halvex\\Server\\\u65e5\u672c");
    // A single very long line, to show that neither the writer nor the reader cuts it.
    deep.setValue(L"Large", RegValue::fromString(std::wstring(3000, L'z')));
    userKey(L"Software\\Tolvern\\Halvex\\Client").setValue(L"Window", RegValue::fromBinary({1, 2, 3, 4, 5}));
    const std::string before = treeOf(root);

    const fs::path file = halvex::test::freshDir("dump") / "clientConfig.tnr";
    ASSERT_EQ(RegDumper(RegRoot::CurrentUser, kSaveKey).dumpRegistry(pathOf(file)), 0);
    const std::string text = halvex::test::readFile(file);
    EXPECT_EQ(text.find('\r'), std::string::npos) << "lines end with LF, and line breaks of values are escaped";
    // 66,00,69,00 is "fi", the start of "first", in UTF-16 with the low byte first.
    EXPECT_NE(text.find("\"Lines\"=hex(1):66,00,69,00"), std::string::npos) << text;

    // With the tree gone, whatever the comparison finds must have come from the file.
    removeTree(L"Software", L"Tolvern");
    ASSERT_EQ(RegDumper(RegRoot::CurrentUser, kRestoreKey).restoreRegistry(pathOf(file)), 0);
    EXPECT_EQ(treeOf(userKey(L"Software\\Tolvern")), before);
}

TEST(RegDumper, RestoresHandWrittenFilesInEitherEncoding) {
    // Mixes lines to restore with lines to refuse. The first line is no known header, and "Bytes"
    // ends in a stray CR. 100000000 is 2^32, one more than a DWORD holds. "Wrapped" goes on after
    // the backslash, so it has four bytes. In "List" the second 00,00 after "b" ends the list, so
    // the 63,00 behind it is dropped.
    const std::string fixture =
        "REGEDIT style file\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Elsewhere]\r\n"
        "\"NotMine\"=dword:00000001\r\n"
        "[HKEY_CURRENT_USER\\Software\\Tolvern\\Halvex]\r\n"
        "@=\"default via at\"\r\n"
        "\"Bytes\"=hex:00,ff,10\r\r\n"
        "\"Count\"=dword:0000001E\r\n"
        "\"Too big\"=dword:100000000\r\n"
        "\"Not a number\"=dword:12zz\r\n"
        "\"Wrapped\"=hex:01,02,\\\r\n"
        "  03,04\r\n"
        "\"List\"=hex(7):61,00,00,00,62,00,00,00,00,00,63,00\r\n"
        "\"Expand\"=hex(2):25,00,00,00\r\n"
        "\"Nothing\"=\r\n"
        "\"Deleted\"=-\r\n"
        "no equals sign here\r\n"
        "  \"Text\"=\"C:\\Program Files\\x\"  \r\n"
        "[HKEY_CURRENT_USER\\Software\\TolvernOther\\]\r\n"
        "\"Text\"=\"not below the key\"\r\n";
    // FF FE marks UTF-16 with the low byte first. The fixture is plain ASCII, so one unit per
    // character is enough: "[" becomes 5B 00.
    std::string utf16 = "\xFF\xFE";
    for (const wchar_t c : tnUtils::Strings::ToWide(fixture)) {
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    for (const std::string& bytes : {fixture, utf16}) {
        // Both encodings start from nothing, so the second pass cannot succeed on values left by
        // the first.
        removeTree(L"Software", L"Tolvern");
        removeTree(L"Software", L"TolvernOther");
        const fs::path file = halvex::test::freshDir("reg") / "settings.reg";
        halvex::test::writeFile(file, bytes);
        // Its lines that say nothing this format describes are not restored, so
        // neither is the file as a whole; everything else is.
        EXPECT_EQ(
            RegDumper(RegRoot::CurrentUser, L"HKEY_CURRENT_USER\\Software\\Tolvern").restoreRegistry(pathOf(file)),
            TN_E_CONFIG_HIVE_LOAD);
        const auto key = RegKey::open(RegRoot::CurrentUser, L"Software\\Tolvern\\Halvex");
        ASSERT_TRUE(key);
        using Values = std::vector<std::pair<std::wstring, RegValue>>;
        // The comparison is ordered: values come back in the order of the file. The two bad
        // numbers, the name without data and the deletion leave no value at all.
        EXPECT_EQ(key->values(), (Values{
                                     {L"", RegValue::fromString(L"default via at")},
                                     {L"Bytes", RegValue::fromBinary({0, 255, 16})},
                                     {L"Count", RegValue::fromDword(30)},
                                     {L"Wrapped", RegValue::fromBinary({1, 2, 3, 4})},
                                     {L"List", RegValue::fromMultiString({L"a", L"b"})},
                                     {L"Expand", RegValue::fromString(L"%", RegType::ExpandString)},
                                     {L"Text", RegValue::fromString(L"C:\\Program Files\\x")},
                                 }));
        // That section belongs to the machine root; its values must not turn up under the user's
        // root instead.
        EXPECT_FALSE(RegKey::open(RegRoot::CurrentUser, L"Software\\Elsewhere"));
        // This name merely begins with the same letters as the key to restore, so matching has to
        // stop at a path separator and not at a plain prefix.
        EXPECT_FALSE(RegKey::open(RegRoot::CurrentUser, L"Software\\TolvernOther"));
        EXPECT_FALSE(RegKey::open(RegRoot::CurrentUser, L"Software\\Tolvern\\Other"));
    }
}

// A failed dump must not leave half a file that could later pass for a whole one, yet it must not
// destroy an older file before it has anything to write.
TEST(RegDumper, ADumpThatCannotFinishLeavesNoFile) {
    ASSERT_TRUE(halvex::test::haveTool("sqlite3"));
    removeTree(L"Software", L"Tolvern");
    userKey(L"Software\\Tolvern\\Halvex\\Deep").setValue(L"Kept", RegValue::fromDword(1));
    userKey(L"Software\\Fine").setValue(L"Kept", RegValue::fromDword(1));
    // A subkey two levels down that no path can open.
    const fs::path hive = halvex::platform::registryHiveFile(RegRoot::CurrentUser);
    // The row goes straight into the hive's table because a path cannot make such a name: its
    // backslash would be read as a separator. For the same reason the key is listed under its
    // parent but cannot be opened by its name.
    const auto added = halvex::test::run(
        {"sqlite3", hive.string(),
         "INSERT INTO keys(parent, name, lname) SELECT id, 'bad\\name', 'bad\\name' FROM keys WHERE lname = 'deep';"});
    ASSERT_EQ(added.exitCode, 0) << added.err;

    const fs::path folder = halvex::test::freshDir("dump");
    // A plain file stands where the second case needs a folder, so nothing can be created below
    // it.
    const fs::path blocker = folder / "file";
    halvex::test::writeFile(blocker, "a file, not a folder");
    struct Case {
        const char* what;
        std::wstring keyText;
        fs::path file;
        const char* left;  // what is in the file afterwards; null: no file
    };
    const Case cases[] = {
        {"a subkey that does not open", kSaveKey, folder / "clientConfig.tnr", nullptr},
        {"a file that cannot be made", L"HKEY_CURRENT_USER\\Software\\Fine", blocker / "x.tnr", nullptr},
        // The dump stops before it touches the file.
        {"a key that does not exist", L"HKEY_CURRENT_USER\\Software\\Missing", folder / "missing.tnr", "old content"},
    };
    for (const auto& c : cases) {
        // Old content tells a dump that removes its file from one that never touched it.
        halvex::test::writeFile(c.file, "old content");
        EXPECT_EQ(RegDumper(RegRoot::CurrentUser, c.keyText).dumpRegistry(pathOf(c.file)), TN_E_CONFIG_HIVE_DUMP)
            << c.what;
        if (c.left) {
            EXPECT_EQ(halvex::test::readFile(c.file), c.left) << c.what;
        } else {
            EXPECT_FALSE(fs::exists(c.file)) << c.what;
        }
    }
}

TEST(RegDumper, RestoringNothingSaysSoAndChangesNothing) {
    removeTree(L"Software", L"Tolvern");
    userKey(L"Software\\Tolvern").setValue(L"Kept", RegValue::fromDword(1));
    const fs::path folder = halvex::test::freshDir("reg");
    halvex::test::writeFile(folder / "empty.reg", "");
    // The heading has no values under it, which is different from an empty file: there is a key to
    // make.
    halvex::test::writeFile(folder / "no values.reg",
                            "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Software\\Tolvern\\New]\n\n");
    for (const char* name : {"missing.reg", "empty.reg"}) {
        EXPECT_EQ(RegDumper(RegRoot::CurrentUser, kRestoreKey).restoreRegistry(pathOf(folder / name)),
                  TN_E_CONFIG_HIVE_LOAD)
            << name;
    }
    // Creating a key does not count as restoring something, so the result is still the load
    // failure although New exists afterwards.
    EXPECT_EQ(RegDumper(RegRoot::CurrentUser, kRestoreKey).restoreRegistry(pathOf(folder / "no values.reg")),
              TN_E_CONFIG_HIVE_LOAD);
    EXPECT_EQ(treeOf(userKey(L"Software\\Tolvern")), "Kept type 4 bytes 1 0 0 0\n[New]\n")
        << "a section without values makes its key only";
}

TEST(RegDumper, EveryValueNameComesBack) {
    removeTree(L"Software", L"Tolvern");
    auto root = userKey(L"Software\\Tolvern");
    // Names chosen to look like the format's own marks. Written bare, x"="y would give a line that
    // reads as the name x with a text value, and a name ending in a backslash seems to escape its
    // closing quote. "@" and the empty name must also stay apart.
    const std::wstring names[] = {L"",   L"a=b",     L"=",         L"x\"=\"y",         L"say \"hi\"",
                                  L"\"", L"\\",      L"ends\\",    L"ends\\\"",        L"C:\\media\\a.mxf",
                                  L"@",  L"dword:1", L"a\\\\\"=b", L"\\\\host\\share", L"\u65e5=\u672c"};
    // Each name stores its own index, so two names swapped or merged show up as wrong numbers. The
    // path with a.mxf has index 9, hence dword:00000009 below.
    for (std::uint32_t i = 0; i < std::size(names); ++i) root.setValue(names[i], RegValue::fromDword(i));
    root.setValue(L"Text", RegValue::fromString(L"\\\\host\\share\\\"a=b\""));
    const std::string before = treeOf(root);

    const fs::path file = halvex::test::freshDir("dump") / "clientConfig.tnr";
    ASSERT_EQ(RegDumper(RegRoot::CurrentUser, kSaveKey).dumpRegistry(pathOf(file)), 0);
    const std::string text = halvex::test::readFile(file);
    // Names and texts without quotes are written as earlier versions wrote them.
    EXPECT_NE(text.find("\n\"C:\\media\\a.mxf\"=dword:00000009\n"), std::string::npos) << text;
    // A text keeps inner quotes and backslashes bare even when it ends in a quote: the last quote
    // on the line is the one that closes it.
    EXPECT_NE(text.find("\n\"Text\"=\"\\\\host\\share\\\"a=b\"\"\n"), std::string::npos) << text;

    removeTree(L"Software", L"Tolvern");
    ASSERT_EQ(RegDumper(RegRoot::CurrentUser, kRestoreKey).restoreRegistry(pathOf(file)), 0);
    EXPECT_EQ(treeOf(userKey(L"Software\\Tolvern")), before);
}

// A value's data can fall back to hex bytes when it holds a line break, but a name has no such
// form and would split its line. The whole dump therefore fails instead of dropping the entry.
TEST(RegDumper, ANameTheFileCannotCarryFailsTheDump) {
    const struct {
        const char* what;
        std::wstring key;
        std::wstring value;
    } cases[] = {
        {"a value name with a line break", L"Software\\Tolvern", L"two\nlines"},
        {"a value name with a CR", L"Software\\Tolvern", L"cr\r"},
        {"a key name with a line break", L"Software\\Tolvern\\two\nlines", L"Fine"},
    };
    for (const auto& c : cases) {
        removeTree(L"Software", L"Tolvern");
        // A value that could be saved stands beside the bad name, to show that no partial file is
        // written for its sake.
        userKey(L"Software\\Tolvern").setValue(L"Kept", RegValue::fromDword(1));
        userKey(c.key).setValue(c.value, RegValue::fromDword(2));
        const fs::path file = halvex::test::freshDir("dump") / "clientConfig.tnr";
        halvex::test::CapturedLog log;
        EXPECT_EQ(RegDumper(RegRoot::CurrentUser, kSaveKey).dumpRegistry(pathOf(file)), TN_E_CONFIG_HIVE_DUMP)
            << c.what;
        EXPECT_FALSE(fs::exists(file)) << c.what;
        EXPECT_EQ(log.linesWith("cannot be saved to a file").size(), 1u) << c.what;
    }
}

TEST(RegDumper, ALineThatCannotBeReadIsNotRestoredAsSuccess) {
    // Three good lines come first, so the line under test is number 4, the number the log has to
    // give.
    const std::string start =
        "Windows Registry Editor Version 5.00\n"
        "[HKEY_CURRENT_USER\\Software\\Tolvern\\Halvex]\n"
        "\"Kept\"=dword:00000001\n";
    // A comment is the one case that may be passed over in silence. Among the others, 100000000
    // needs 33 bits, 61,00,00 stops in the middle of a UTF-16 unit, and the byte C3 has to be
    // followed by a continuation byte, which "(" is not.
    const struct {
        const char* what;
        std::string line;  // the file's line 4
        tnResult result;
    } cases[] = {
        {"a comment", "; a comment\n\n", 0},
        {"a number too big", "\"Big\"=dword:100000000\n", TN_E_CONFIG_HIVE_LOAD},
        {"not a number", "\"N\"=dword:12zz\n", TN_E_CONFIG_HIVE_LOAD},
        {"no data", "\"Nothing\"=\n", TN_E_CONFIG_HIVE_LOAD},
        {"a deletion", "\"Deleted\"=-\n", TN_E_CONFIG_HIVE_LOAD},
        {"no value at all", "no equals sign here\n", TN_E_CONFIG_HIVE_LOAD},
        {"a byte that is not hexadecimal", "\"B\"=hex:0g,01\n", TN_E_CONFIG_HIVE_LOAD},
        {"bytes run together", "\"B\"=hex:0001\n", TN_E_CONFIG_HIVE_LOAD},
        {"half a character", "\"L\"=hex(7):61,00,00\n", TN_E_CONFIG_HIVE_LOAD},
        {"an open text", "\"T\"=\"open\n", TN_E_CONFIG_HIVE_LOAD},
        {"an open name", "\"T=dword:1\n", TN_E_CONFIG_HIVE_LOAD},
        {"a list going on past the end", "\"W\"=hex:01,\\\n", TN_E_CONFIG_HIVE_LOAD},
        {"not UTF-8", "\"\xC3(\"=dword:00000001\n", TN_E_CONFIG_HIVE_LOAD},
        // Names a dump could not write back: restored, they would fail every dump.
        {"a CR inside a value name", "\"cr\rname\"=dword:00000001\n", TN_E_CONFIG_HIVE_LOAD},
        {"a CR inside a key name", "[HKEY_CURRENT_USER\\Software\\Tolvern\\Halvex\\cr\rkey]\n\"X\"=dword:00000002\n",
         TN_E_CONFIG_HIVE_LOAD},
    };
    for (const auto& c : cases) {
        removeTree(L"Software", L"Tolvern");
        const fs::path file = halvex::test::freshDir("reg") / "settings.reg";
        halvex::test::writeFile(file, start + c.line);
        halvex::test::CapturedLog log;
        EXPECT_EQ(RegDumper(RegRoot::CurrentUser, kRestoreKey).restoreRegistry(pathOf(file)), c.result) << c.what;
        // The value before the bad line stays restored, and the bad line leaves nothing behind.
        // Under the refused key name, X must not slip into Halvex either.
        EXPECT_EQ(treeOf(userKey(L"Software\\Tolvern")), "[Halvex]\n  Kept type 4 bytes 1 0 0 0\n") << c.what;
        // One message names the line for a refusal, and none appears for the comment.
        EXPECT_EQ(log.linesWith("Line 4 of registry file [").size(), c.result ? 1u : 0u) << c.what;
    }
}

TEST(RegDumper, ValuesStayInTheirOwnSection) {
    removeTree(L"Software", L"Tolvern");
    const fs::path file = halvex::test::freshDir("reg") / "settings.reg";
    // Two ways in which a section could leak into another: "Cut" announces a further line but a
    // heading follows, and the last heading has no closing bracket.
    halvex::test::writeFile(file,
                            "Windows Registry Editor Version 5.00\r\n"
                            "[HKEY_CURRENT_USER\\Software\\Tolvern\\Halvex]\r\n"
                            "\"Kept\"=dword:00000001\r\n"
                            "\"Cut\"=hex:01,\\\r\n"
                            "[HKEY_CURRENT_USER\\Software\\Tolvern\\Next]\r\n"
                            "\"Next\"=dword:00000002\r\n"
                            "[HKEY_CURRENT_USER\\Software\\Tolvern\\Open\r\n"
                            "\"Lost\"=dword:00000003\r\n");
    halvex::test::CapturedLog log;
    EXPECT_EQ(RegDumper(RegRoot::CurrentUser, kRestoreKey).restoreRegistry(pathOf(file)), TN_E_CONFIG_HIVE_LOAD);
    // The heading after "Cut" still opens its section, and "Lost" goes nowhere instead of landing
    // in Next, the last section that was open.
    EXPECT_EQ(treeOf(userKey(L"Software\\Tolvern")),
              "[Halvex]\n  Kept type 4 bytes 1 0 0 0\n[Next]\n  Next type 4 bytes 2 0 0 0\n");
    // The cut value is reported at the line where it starts, not at the heading that interrupts
    // it.
    EXPECT_EQ(log.linesWith("Line 4 of registry file [").size(), 1u);
    EXPECT_EQ(log.linesWith("Line 7 of registry file [").size(), 1u);
}

// Names as the registry editor escapes them, and as earlier versions wrote
// them without escapes, read alike.
TEST(RegFile, ReadsNamesWithEscapesAndAsEarlierVersionsWroteThem) {
    // A name is unescaped where it can be, so a\\b gives a\b, while the single backslashes of
    // C:\media stay. "dir\" must end in a backslash, because an escaped quote would leave the name
    // open. Texts are taken as they stand: \\host keeps both backslashes and \" keeps its own.
    const struct {
        std::string line;
        std::wstring name;
        RegValue value;
    } cases[] = {
        {"\"a\\\\b\"=dword:00000001", L"a\\b", RegValue::fromDword(1)},
        {"\"x\\\"=\\\"y\"=dword:00000001", L"x\"=\"y", RegValue::fromDword(1)},
        {"\"a=b\"=dword:00000001", L"a=b", RegValue::fromDword(1)},
        {"\"C:\\media\\a.mxf\"=dword:00000001", L"C:\\media\\a.mxf", RegValue::fromDword(1)},
        {"\"say \"hi\"\"=dword:00000001", L"say \"hi\"", RegValue::fromDword(1)},
        {"\"dir\\\"=dword:00000001", L"dir\\", RegValue::fromDword(1)},
        {"@=\"\\\\host\\share\"", L"", RegValue::fromString(L"\\\\host\\share")},
        {"\"T\"=\"say \"hi\" \\\"\"", L"T", RegValue::fromString(L"say \"hi\" \\\"")},
    };
    for (const auto& c : cases) {
        // The parser works on text alone, so the heading can be a made-up key and no hive is
        // involved.
        const auto sections = parseRegFile("[K]\n" + c.line + "\n");
        ASSERT_EQ(sections.size(), 1u) << c.line;
        // A line that was misread could also end up among the refused ones, so both lists are
        // checked.
        EXPECT_TRUE(sections[0].refused.empty()) << c.line;
        ASSERT_EQ(sections[0].values.size(), 1u) << c.line;
        EXPECT_EQ(sections[0].values[0].first, c.name) << c.line;
        EXPECT_EQ(sections[0].values[0].second, c.value) << c.line;
    }
}
