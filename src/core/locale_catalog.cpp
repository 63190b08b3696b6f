// Catalog loading: the strict JSON reader, the key checks, pattern checks, formatting.
#include "core/locale_catalog.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "platform/utf8.h"

namespace vellantro::core {

// Generated from locales/en.json (see this folder's CMakeLists.txt).
std::string_view builtInEnglishCatalogJson();

namespace {

// Throws std::runtime_error, which loadCatalogOrEnglish catches as a std::exception. Because it is
// marked noreturn, callers may rely on it ending the path: readHex4 leaves digit unset in its last
// branch, and the default escape case has no break.
[[noreturn]] void fail(const char* text) {
    throw std::runtime_error(text);
}

bool isJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads one flat object of string keys and string values in a single forward pass. A nested
// object, array, number or literal fails, because readString insists on a quote wherever a key or
// value is due. The reader only borrows the text, so the bytes must outlive it, and since the
// cursor never rewinds each instance serves one readObject call.
class CatalogReader {
  public:
    explicit CatalogReader(std::string_view in) : in_(in) {}

    std::map<std::string, std::string> readObject() {
        std::map<std::string, std::string> members;
        skipSpace();
        if (atEnd() || in_[pos_] != '{') {
            fail("malformed locale JSON");
        }
        ++pos_;
        skipSpace();
        if (!atEnd() && in_[pos_] == '}') {
            ++pos_;
            return members;
        }
        for (;;) {
            std::string key = readString();
            skipSpace();
            if (atEnd() || in_[pos_] != ':') {
                fail("malformed locale JSON");
            }
            ++pos_;
            skipSpace();
            std::string value = readString();
            // emplace leaves an existing entry alone and reports false, so a repeated key is an
            // error instead of one text silently hiding the other.
            if (!members.emplace(std::move(key), std::move(value)).second) {
                fail("duplicate locale key");
            }
            skipSpace();
            if (atEnd()) {
                fail("malformed locale JSON");
            }
            char c = in_[pos_];
            if (c == '}') {
                ++pos_;
                skipSpace();
                if (!atEnd()) {
                    fail("characters after locale object");
                }
                return members;
            }
            if (c != ',') {
                fail("malformed locale JSON");
            }
            ++pos_;
            // The loop goes straight back to readString, so a trailing comma as in {"a":"b",}
            // fails: a quote is required where the brace stands.
            skipSpace();
        }
    }

  private:
    bool atEnd() const { return pos_ >= in_.size(); }

    void skipSpace() {
        while (!atEnd() && isJsonSpace(in_[pos_])) {
            ++pos_;
        }
    }

    // Expects the cursor on the opening quote and leaves it just past the closing one. Bytes from
    // 0x20 up, other than the quote and the backslash, are copied unchanged, so multi-byte UTF-8
    // text passes through without being decoded.
    std::string readString() {
        if (atEnd() || in_[pos_] != '"') {
            fail("malformed locale JSON");
        }
        ++pos_;
        std::string out;
        for (;;) {
            if (atEnd()) {
                fail("unterminated locale string");
            }
            char c = in_[pos_++];
            if (c == '"') {
                return out;
            }
            // The cast matters where char is signed: without it UTF-8 bytes from 0x80 up would be
            // negative and be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) {
                fail("control character in locale string");
            }
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (atEnd()) {
                fail("truncated locale escape");
            }
            char e = in_[pos_++];
            switch (e) {
                case '"':
                case '/':
                case '\\':
                    out.push_back(e);
                    break;
                case 'b':
                    out.push_back('\x08');
                    break;
                case 'f':
                    out.push_back('\x0C');
                    break;
                case 'n':
                    out.push_back('\x0A');
                    break;
                case 'r':
                    out.push_back('\x0D');
                    break;
                case 't':
                    out.push_back('\x09');
                    break;
                case 'u':
                    platform::appendUtf8(out, readUnicodeEscape());
                    break;
                default:
                    fail("invalid locale escape");
            }
        }
    }

    // Takes exactly four hex digits in either case, each shifting the earlier ones up by 16:
    // "00e9" gives 0, 0, 14, then 14 * 16 + 9 = 233.
    unsigned readHex4() {
        unsigned unit = 0;
        for (int k = 0; k < 4; ++k) {
            if (atEnd()) {
                fail("truncated Unicode escape");
            }
            char h = in_[pos_++];
            unsigned digit;
            if (h >= '0' && h <= '9') {
                digit = static_cast<unsigned>(h - '0');
            } else if (h >= 'a' && h <= 'f') {
                digit = static_cast<unsigned>(h - 'a' + 10);
            } else if (h >= 'A' && h <= 'F') {
                digit = static_cast<unsigned>(h - 'A' + 10);
            } else {
                fail("invalid Unicode escape");
            }
            unit = unit * 16 + digit;
        }
        return unit;
    }

    // Called after "\u"; returns the code point, joining a surrogate pair.
    char32_t readUnicodeEscape() {
        unsigned unit = readHex4();
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // The subtraction cannot wrap, because pos_ moves only after a bounds check and so
            // never passes the end of the text. The first half of a pair is meaningless alone, so
            // the second escape must follow at once.
            if (in_.size() - pos_ < 2 || in_[pos_] != '\\' || in_[pos_ + 1] != 'u') {
                fail("missing Unicode low surrogate");
            }
            pos_ += 2;
            unsigned low = readHex4();
            if (low < 0xDC00 || low > 0xDFFF) {
                fail("invalid Unicode low surrogate");
            }
            // Each half carries ten bits. For D83D DE00 that is 0x3D * 0x400 = 0xF400, plus 0x200,
            // plus 0x10000, which gives 0x1F600.
            return 0x10000 + (unit - 0xD800) * 0x400 + (low - 0xDC00);
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            fail("orphan Unicode low surrogate");
        }
        return unit;
    }

    std::string_view in_;
    std::size_t pos_ = 0;
};

// The conversions each GUI pattern receives from the studio, in order. The three
// pattern keys that the studio shows without arguments must hold no conversion.
struct PatternRule {
    // One character in expected stands for one conversion, in argument order; printfPatternMatches
    // defines the codes. Changing the arguments passed for a key means changing its row here as
    // well.
    MessageKey key;
    std::string_view expected;
};

constexpr PatternRule kPatternRules[] = {
    {MessageKey::ui_format_text, "s"},         {MessageKey::ui_format_number, "f"},
    {MessageKey::ui_format_percent, "f"},      {MessageKey::ui_format_db, "f"},
    {MessageKey::ui_format_counter, "sU"},     {MessageKey::ui_format_count, "si"},
    {MessageKey::ui_format_label_index, "sU"}, {MessageKey::ui_format_endpoint, "ssi"},
    {MessageKey::ui_memory_mb, "ff"},          {MessageKey::ui_format_index_label, ""},
    {MessageKey::ui_format_pad_empty, ""},     {MessageKey::ui_format_pad, ""},
};

}  // namespace

std::map<std::string, std::string> parseCatalogJson(std::string_view json) {
    return CatalogReader(json).readObject();
}

// Expected codes: 's' text, 'f' double, 'i' int-sized integer (d, i or u; a 16-bit port
// arrives promoted to int), 'U' unsigned 64-bit (llu).
bool printfPatternMatches(std::string_view pattern, std::string_view expected) {
    // Counts the expected codes already matched. Each conversion takes the next one, so "%s %llu"
    // fits "sU" while "%llu %s" does not. A mismatch must be caught here because printf-style
    // formatting trusts the pattern about its argument types.
    std::size_t next = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            continue;
        }
        ++i;
        // A doubled percent sign prints a literal one and takes no argument, so it uses up no
        // expected code.
        if (i < pattern.size() && pattern[i] == '%') {
            continue;
        }
        // Flags, width and precision don't change the argument type and are skipped. A '*' is not
        // skipped: it would take an extra int argument, so it ends up as the conversion character
        // and matches no code.
        while (i < pattern.size() &&
               std::string_view("-+ #0").find(pattern[i]) != std::string_view::npos) {
            ++i;
        }
        while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9') {
            ++i;
        }
        if (i < pattern.size() && pattern[i] == '.') {
            ++i;
            while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9') {
                ++i;
            }
        }
        std::string_view length;
        // Only "ll" is recognised as a length. Any other modifier, such as 'h' or a single 'l', is
        // then read as the conversion character and refused.
        if (pattern.substr(i, 2) == "ll") {
            length = "ll";
            i += 2;
        }
        // Covers both a pattern that ends inside a conversion and one with more conversions than
        // arguments. With an empty expected string the first real conversion fails here.
        if (i >= pattern.size() || next >= expected.size()) {
            return false;
        }
        char conv = pattern[i];
        char want = expected[next++];
        bool ok = false;
        switch (want) {
            case 's':
                ok = length.empty() && conv == 's';
                break;
            case 'f':
                ok = length.empty() &&
                     std::string_view("fFeEgG").find(conv) != std::string_view::npos;
                break;
            case 'i':
                ok = length.empty() && (conv == 'd' || conv == 'i' || conv == 'u');
                break;
            case 'U':
                ok = length == "ll" && conv == 'u';
                break;
            default:
                ok = false;
        }
        if (!ok) {
            return false;
        }
    }
    // Too few conversions also fail, since a value the caller passes would then not be shown.
    return next == expected.size();
}

LocaleCatalog LocaleCatalog::fromJson(std::string_view json) {
    std::map<std::string, std::string> members = parseCatalogJson(json);
    // Together with the lookup of every key name below, the equal count also rules out unknown
    // keys: an extra member would have to take the place of a required one.
    if (members.size() != kMessageKeyCount) {
        fail("locale catalog key count mismatch");
    }
    LocaleCatalog catalog;
    for (std::size_t i = 0; i < kMessageKeyCount; ++i) {
        // The loop index doubles as the enum value and the slot in texts_, so the enumerators have
        // to run from 0 without gaps.
        auto it = members.find(std::string(messageKeyName(static_cast<MessageKey>(i))));
        if (it == members.end() || it->second.empty()) {
            fail("missing locale catalog key");
        }
        catalog.texts_[i] = std::move(it->second);
    }
    // Runs once all the texts are in place, because it reads them back through the catalog.
    for (const PatternRule& rule : kPatternRules) {
        if (!printfPatternMatches(catalog.text(rule.key), rule.expected)) {
            fail("locale catalog pattern mismatch");
        }
    }
    return catalog;
}

LocaleCatalog LocaleCatalog::builtInEnglish() {
    return fromJson(builtInEnglishCatalogJson());
}

// A failed load yields the English catalog with the error text beside it; a successful one leaves
// that text empty. The built-in catalog goes through the same checks in fromJson, and as it is
// built inside the handler, a failure there reaches the caller.
CatalogLoad loadCatalogOrEnglish(const std::filesystem::path& folder, std::string_view code) {
    try {
        return {LocaleCatalog::load(folder, code), {}};
    } catch (const std::exception& error) {
        return {LocaleCatalog::builtInEnglish(), error.what()};
    }
}

LocaleCatalog LocaleCatalog::load(const std::filesystem::path& folder, std::string_view code) {
    // Checked before the path is built, so the file name can only be en.json or tr.json.
    if (code != "en" && code != "tr") {
        throw std::invalid_argument("unsupported locale");
    }
    std::filesystem::path file = folder / (std::string(code) + ".json");
    // Binary mode keeps the platform from translating line ends, so the reader sees the bytes as
    // stored. A leading byte order mark is neither space nor a brace and makes the parse fail.
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) {
        fail("unable to open locale catalog");
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        fail("unable to open locale catalog");
    }
    return fromJson(bytes);
}

// Replaces every {name} with its value, one argument after another: "{n} of {n}" with n = 3
// becomes "3 of 3". A token that no argument names stays in the text as it is.
std::string formatMessage(std::string_view text, std::initializer_list<MessageArgument> args) {
    std::string out(text);
    for (const MessageArgument& arg : args) {
        std::string token;
        token.reserve(arg.name.size() + 2);
        token += '{';
        token += arg.name;
        token += '}';
        std::size_t pos = 0;
        while ((pos = out.find(token, pos)) != std::string::npos) {
            out.replace(pos, token.size(), arg.value);
            // Steps over the inserted value; a value containing its own token would otherwise be
            // found again and the loop would never end.
            pos += arg.value.size();
        }
    }
    return out;
}

std::string LocaleCatalog::format(MessageKey key,
                                  std::initializer_list<MessageArgument> args) const {
    return formatMessage(text(key), args);
}

// Looks for a locales folder beside the executable, so /opt/app/studio leads to /opt/app/locales,
// and accepts it only if en.json there is a regular file. Otherwise the folder fixed at build time
// is returned, without being checked.
std::filesystem::path resolveLocaleFolder(std::string_view argv0) {
    std::filesystem::path exe;
    std::error_code ec;
    try {
        exe = std::filesystem::absolute(platform::pathFromUtf8(argv0), ec);
    } catch (const std::system_error&) {
        // A path that cannot be converted is turned into an error code, so it takes the fallback
        // below instead of ending the call.
        ec = std::make_error_code(std::errc::illegal_byte_sequence);
    }
    if (!ec && !argv0.empty()) {
        std::filesystem::path folder = exe.parent_path() / "locales";
        std::filesystem::path en = folder / "en.json";
        std::filesystem::file_status st = std::filesystem::status(en, ec);
        // A missing file or folder just means no catalogs sit beside the executable. Any other
        // error, such as denied access, is thrown so that it isn't mistaken for absence.
        if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
            throw std::filesystem::filesystem_error("status", en, ec);
        }
        if (std::filesystem::is_regular_file(st)) {
            return folder;
        }
    }
    return std::filesystem::path(VELLANTRO_FALLBACK_LOCALE_DIR);
}

}  // namespace vellantro::core
