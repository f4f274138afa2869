// defaults: the two uses of macOS's `defaults` that the installer makes.
//
//   defaults write <domain|plist> <key> [-string] <value>
//   defaults read <domain|plist> [<key>]
//
// A plain domain names ~/Library/Preferences/<domain>.plist; an argument that
// holds a "/" is a path (".plist" is added when missing). Values are written
// through the program's plist code; reading prints the file in the old-style
// text form (or one value) and fails when the file or key does not exist.

#include "Vek/OS/PlistDictionary.h"

#include <boost/filesystem/operations.hpp>
#include <plist/plist.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;

// plist_free releases a node together with everything below it, so one PlistPtr on the root owns
// the whole tree. Nodes taken out of that tree stay plain plist_t and must not be wrapped or
// freed.
struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Returns the exit status 2 for a malformed command line, which callers can tell from the 1 that
// Read and Write return for a failed operation.
int Usage()
{
    std::cerr << "usage: defaults write <domain|plist> <key> [-string] <value>\n"
                 "       defaults read <domain|plist> [<key>]\n";
    return 2;
}

// Dots do not make an argument a path: "com.example.app" becomes
// $HOME/Library/Preferences/com.example.app.plist, while "./app" becomes "./app.plist" and
// "/tmp/a.b" becomes "/tmp/a.b.plist".
fs::path PlistPath(const std::string& domain)
{
    if (domain.find('/') == std::string::npos) {
        const char* home = std::getenv("HOME");
        // With HOME unset the path starts at "Library", relative to the working directory; the
        // fallback keeps a null pointer out of the path constructor.
        return fs::path(home ? home : "") / "Library" / "Preferences" / (domain + ".plist");
    }
    fs::path path(domain);
    if (path.extension() != ".plist") {
        path += ".plist";
    }
    return path;
}

// Tells whether text can be printed without quotes. Empty text cannot, because it would vanish
// from the output; Quoted turns it into a pair of quotes.
bool IsBare(const std::string& text)
{
    if (text.empty()) {
        return false;
    }
    // The loop variable is unsigned because std::isalnum is undefined for negative values, which
    // bytes above 127 would give as signed char.
    for (unsigned char c : text) {
        if (!std::isalnum(c) && c != '_' && c != '.') {
            return false;
        }
    }
    return true;
}

std::string Quoted(const std::string& text)
{
    if (IsBare(text)) {
        return text;
    }
    std::string quoted = "\"";
    for (char c : text) {
        // The backslash is escaped as well as the quote, so that a backslash in the text is not
        // read as the start of an escape: a"b\c prints as "a\"b\\c".
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

// Declared ahead because Print and the two container printers call one another for nested values.
void Print(std::ostream& out, plist_t node, int depth);

void PrintIndent(std::ostream& out, int depth)
{
    out << std::string(static_cast<std::size_t>(depth) * 4, ' ');
}

void PrintDictionary(std::ostream& out, plist_t node, int depth)
{
    out << "{\n";
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(node, &it);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        // The key comes back as an allocated copy that must be freed here, while the value still
        // belongs to the dictionary. A null key marks the end, so an empty dictionary leaves the
        // loop at once.
        plist_dict_next_item(node, it, &key, &value);
        if (key == nullptr) {
            break;
        }
        PrintIndent(out, depth + 1);
        out << Quoted(key) << " = ";
        std::free(key);
        Print(out, value, depth + 1);
        out << ";\n";
    }
    std::free(it);
    PrintIndent(out, depth);
    out << "}";
}

void PrintArray(std::ostream& out, plist_t node, int depth)
{
    out << "(\n";
    const std::uint32_t size = plist_array_get_size(node);
    for (std::uint32_t i = 0; i < size; ++i) {
        PrintIndent(out, depth + 1);
        Print(out, plist_array_get_item(node, i), depth + 1);
        // Commas go between items, not after the last: with three items, indexes 0 and 1 get one
        // and index 2 gets a bare newline. Dictionary entries differ, as they all end in a
        // semicolon.
        out << (i + 1 < size ? ",\n" : "\n");
    }
    PrintIndent(out, depth);
    out << ")";
}

void Print(std::ostream& out, plist_t node, int depth)
{
    switch (plist_get_node_type(node)) {
    case PLIST_DICT:
        PrintDictionary(out, node, depth);
        break;
    case PLIST_ARRAY:
        PrintArray(out, node, depth);
        break;
    case PLIST_STRING: {
        char* value = nullptr;
        plist_get_string_val(node, &value);
        out << Quoted(value ? value : "");
        std::free(value);
        break;
    }
    case PLIST_BOOLEAN: {
        std::uint8_t value = 0;
        plist_get_bool_val(node, &value);
        // Turned into an int first, because streaming a uint8_t would write it as a character.
        out << (value ? 1 : 0);
        break;
    }
    case PLIST_UINT: {
        std::uint64_t value = 0;
        plist_get_uint_val(node, &value);
        out << value;
        break;
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        out << value;
        break;
    }
    case PLIST_DATA: {
        char* data = nullptr;
        std::uint64_t length = 0;
        plist_get_data_val(node, &data, &length);
        out << "{length = " << length << ", bytes = 0x";
        for (std::uint64_t i = 0; i < length; ++i) {
            // The mask undoes sign extension: byte 0x8f in a signed char would otherwise print as
            // ffffff8f. The width applies to one output only and so is set again for each byte,
            // while std::hex lasts until std::dec below resets it for later numbers.
            out << std::hex << std::setw(2) << std::setfill('0') << (static_cast<unsigned>(data[i]) & 0xffU);
        }
        out << std::dec << "}";
        std::free(data);
        break;
    }
    // Node types without a case above, such as dates, print a placeholder, so the rest of the file
    // still comes out.
    default:
        out << "\"<unsupported value>\"";
        break;
    }
}

// The plist's root dictionary, or null (with a message) when there is none.
PlistPtr ReadDictionary(const fs::path& path)
{
    std::ifstream file(path.string(), std::ios::binary);
    if (!file) {
        std::cerr << "Domain " << path.string() << " does not exist\n";
        return nullptr;
    }
    std::ostringstream content;
    content << file.rdbuf();
    const std::string data = content.str();
    plist_t root = nullptr;
    // An empty file skips the parser and leaves root null, which gives the same message as a file
    // that does not parse.
    if (!data.empty()) {
        plist_from_memory(data.data(), static_cast<std::uint32_t>(data.size()), &root);
    }
    // Takes ownership before the type check, so that a root of another type is freed on the early
    // return.
    PlistPtr owned(root);
    if (!root || plist_get_node_type(root) != PLIST_DICT) {
        std::cerr << "Domain " << path.string() << " holds no preferences\n";
        return nullptr;
    }
    return owned;
}

int Read(const std::vector<std::string>& args)
{
    if (args.size() != 1 && args.size() != 2) {
        return Usage();
    }
    const fs::path path = PlistPath(args[0]);
    const PlistPtr root = ReadDictionary(path);
    if (!root) {
        return 1;
    }
    if (args.size() == 1) {
        Print(std::cout, root.get(), 0);
        std::cout << "\n";
        return 0;
    }
    // The value is borrowed from root, so it stays valid while root lives and must not be freed.
    plist_t value = plist_dict_get_item(root.get(), args[1].c_str());
    if (value == nullptr) {
        std::cerr << "The domain/default pair of (" << path.string() << ", " << args[1] << ") does not exist\n";
        return 1;
    }
    // A single string is printed raw, so a script gets a b rather than "a b"; strings inside a
    // container, or in a print of the whole file, go through Quoted.
    if (plist_get_node_type(value) == PLIST_STRING) {
        char* text = nullptr;
        plist_get_string_val(value, &text);
        std::cout << (text ? text : "") << "\n";
        std::free(text);
    } else {
        Print(std::cout, value, 0);
        std::cout << "\n";
    }
    return 0;
}

// The value is stored as a string in both accepted forms, so writing 1 gives the text "1", not a
// number.
int Write(const std::vector<std::string>& args)
{
    std::string value;
    if (args.size() == 3) {
        value = args[2];
    } else if (args.size() == 4 && args[2] == "-string") {
        value = args[3];
    } else {
        return Usage();
    }
    const fs::path path = PlistPath(args[0]);
    try {
        // The opened dictionary is a temporary that is gone by the end of this statement, so
        // exceptions from opening and setting both reach the handler below.
        Korvel::Util::OpenPlistDictionary(path)->SetString(args[1], value);
    } catch (const std::exception& error) {
        std::cerr << "Cannot write " << path.string() << ": " << error.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        return Usage();
    }
    const std::string command = argv[1];
    // Relies on the argc check above: with argc equal to 2 the range is empty, and the subcommand
    // answers with the usage text for write and read alike.
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "write") {
        return Write(args);
    }
    if (command == "read") {
        return Read(args);
    }
    return Usage();
}
