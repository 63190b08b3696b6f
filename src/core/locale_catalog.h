// The user-visible texts of one language, loaded once from "locales/<code>.json" and
// then an immutable value. `text` and `format` never touch the file system, so the
// studio may call them every frame; any thread may read a catalog it holds.
#pragma once

#include <array>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "core/message_key.h"

namespace vellantro::core {

struct MessageArgument {
    std::string_view name;
    std::string_view value;
};

class LocaleCatalog {
  public:
    // Loads `folder`/`code`.json. Raises std::invalid_argument "unsupported locale" for a
    // code other than "en" or "tr", and std::runtime_error for every file, JSON, key
    // count and missing-key fault (texts as in parseCatalogJson plus "unable to open
    // locale catalog", "locale catalog key count mismatch", "missing locale catalog
    // key", "locale catalog pattern mismatch").
    static LocaleCatalog load(const std::filesystem::path& folder, std::string_view code);

    // The same checks over catalog bytes already in memory.
    static LocaleCatalog fromJson(std::string_view json);

    // The English catalog built into the executable (locales/en.json at build time).
    static LocaleCatalog builtInEnglish();

    const std::string& text(MessageKey key) const { return texts_[static_cast<std::size_t>(key)]; }

    // Replaces each "{name}" token by its value, argument by argument, rescanning the
    // whole text for each; an inserted value is never expanded by its own argument.
    std::string format(MessageKey key, std::initializer_list<MessageArgument> args) const;

  private:
    LocaleCatalog() = default;
    std::array<std::string, kMessageKeyCount> texts_;
};

// A catalog that is always there: the one asked for, or the built-in English one with
// the reason the other failed (the fixed text of load's exception).
struct CatalogLoad {
    LocaleCatalog catalog;
    std::string failure;  // empty when `code`'s catalog loaded
};

// LocaleCatalog::load, falling back to builtInEnglish on any failure. Never throws for
// a catalog fault.
CatalogLoad loadCatalogOrEnglish(const std::filesystem::path& folder, std::string_view code);

// The replacement step of LocaleCatalog::format on any text.
std::string formatMessage(std::string_view text, std::initializer_list<MessageArgument> args);

// Strict reader for one JSON object of string members. Raises std::runtime_error with
// the reader's fixed texts ("malformed locale JSON", "duplicate locale key", ...).
std::map<std::string, std::string> parseCatalogJson(std::string_view json);

// Checks that a printf pattern holds exactly the conversions `expected` lists, in order
// ('d' int, 'u' unsigned, 'f' double, 's' string; "%%" is free), allowing flags, width
// and precision. Used for the catalog's ui.format_ patterns and ui.memory_mb.
bool printfPatternMatches(std::string_view pattern, std::string_view expected);

// The "locales" folder next to the executable named by argv0 (made absolute against
// the working directory) when it holds a regular file "en.json"; otherwise the
// build-time fallback folder. Raises std::filesystem::filesystem_error "status" for an
// error other than "not found" while checking.
std::filesystem::path resolveLocaleFolder(std::string_view argv0);

}  // namespace vellantro::core
