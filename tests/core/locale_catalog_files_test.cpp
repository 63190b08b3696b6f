// Checks the catalogs shipped in locales/: they load, every text carries exactly the
// placeholders the program fills in, and the Turkish file is really translated.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>

#include "core/locale_catalog.h"
#include "platform/utf8.h"

namespace vellantro::core {
namespace {

using Names = std::set<std::string>;

LocaleCatalog loadShipped(const char* code) {
    return LocaleCatalog::load(VELLANTRO_SOURCE_LOCALES, code);
}

// The placeholder names of `text`; braces that do not form a {name} token are reported
// as the pseudo-name "<stray brace>" so that a typo such as "{path" cannot pass.
Names placeholdersOf(const std::string& text) {
    static const std::regex kToken(R"(\{([a-z_]+)\})");
    Names names;
    std::size_t braces = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kToken);
         it != std::sregex_iterator(); ++it) {
        names.insert((*it)[1].str());
        braces += 2;
    }
    std::size_t allBraces = 0;
    for (char c : text) {
        allBraces += (c == '{' || c == '}') ? 1 : 0;
    }
    if (allBraces != braces) {
        names.insert("<stray brace>");
    }
    return names;
}

// Placeholders the program passes; every key not listed here is shown as it is.
const std::map<MessageKey, Names>& expectedPlaceholders() {
    static const std::map<MessageKey, Names> kExpected = {
        {MessageKey::cli_log_path, {"path"}},
        {MessageKey::cli_self_test, {"version", "audio", "selftest"}},
        {MessageKey::cli_unknown_argument, {"argument"}},
        {MessageKey::dsp_effects_latency, {"milliseconds"}},
        {MessageKey::library_usage, {"current", "budget"}},
        {MessageKey::library_sound, {"format", "duration", "memory", "tier"}},
        {MessageKey::library_loudness, {"gain", "loudness", "peak"}},
        {MessageKey::device_input_source, {"source"}},
        {MessageKey::ui_db_value, {"value"}},
        {MessageKey::ui_action_favourite, {"number", "label"}},
        {MessageKey::ui_settings_too_large, {"bytes", "limit"}},
        {MessageKey::ui_format_pad_action, {"number", "name"}},
        {MessageKey::ui_key_in_use, {"chord", "action"}},
        {MessageKey::device_mic_default_is_cable, {"name"}},
        {MessageKey::device_source_restored, {"source"}},
        {MessageKey::ui_not_a_cable, {"name"}},
        {MessageKey::cli_version, {"version"}},
        {MessageKey::cli_catalog_failed, {"language", "reason"}},
        {MessageKey::ui_language_failed, {"language", "reason"}},
        {MessageKey::ui_settings_incomplete, {"line", "file"}},
        {MessageKey::device_cable_create_failed, {"reason"}},
        {MessageKey::device_cable_kept, {"file"}},
        {MessageKey::device_cable_keep_failed, {"reason"}},
        {MessageKey::pairing_last_seen, {"time"}},
        {MessageKey::pairing_store_set_aside, {"path"}},
        {MessageKey::pairing_store_unavailable, {"path"}},
        {MessageKey::ui_link_loss, {"late", "lost", "percent"}},
        {MessageKey::ui_link_jitter, {"ms"}},
        {MessageKey::ui_link_buffer, {"fill", "target"}},
        {MessageKey::ui_link_drift, {"ppm"}},
        {MessageKey::ui_link_delay, {"ms"}},
        {MessageKey::ui_link_concealed, {"dry", "lost"}},
        {MessageKey::ui_link_restarts, {"count", "trimmed"}},
        // An import that stored a sound, or failed for memory, reports both figures.
        {MessageKey::library_ok, {"current", "required"}},
        {MessageKey::library_budget, {"current", "required"}},
    };
    return kExpected;
}

// The other import results may use either figure where it means something to the user.
bool isImportResultKey(MessageKey key) {
    return key >= MessageKey::library_ok && key <= MessageKey::library_full;
}

class ShippedCatalog : public ::testing::TestWithParam<const char*> {};

TEST_P(ShippedCatalog, EveryTextIsUtf8WithExactlyItsPlaceholders) {
    const LocaleCatalog catalog = loadShipped(GetParam());
    for (std::size_t i = 0; i < kMessageKeyCount; ++i) {
        const auto key = static_cast<MessageKey>(i);
        const std::string& text = catalog.text(key);
        SCOPED_TRACE(std::string(messageKeyName(key)) + " = \"" + text + "\"");
        EXPECT_TRUE(platform::isValidUtf8(text));

        const Names found = placeholdersOf(text);
        auto expected = expectedPlaceholders().find(key);
        if (expected != expectedPlaceholders().end()) {
            EXPECT_EQ(found, expected->second);
        } else if (isImportResultKey(key)) {
            for (const std::string& name : found) {
                EXPECT_TRUE(name == "current" || name == "required") << name;
            }
        } else {
            EXPECT_TRUE(found.empty());
        }
    }
}

TEST_P(ShippedCatalog, FormattedLinesLeaveNoTokenBehind) {
    const LocaleCatalog catalog = loadShipped(GetParam());
    const std::string line =
        catalog.format(MessageKey::cli_self_test,
                       {{"version", "0.1.0"}, {"audio", "libpulse 16.1.0"}, {"selftest", "yes"}});
    EXPECT_EQ(line.find('{'), std::string::npos) << line;
    EXPECT_NE(line.find("0.1.0"), std::string::npos) << line;
    EXPECT_NE(line.find("libpulse 16.1.0"), std::string::npos) << line;
}

// The Linux cable steps name a device to pick, which must stay literal in every
// language; the command itself comes from the cable maker, not from a catalog. The
// Windows steps name no Linux tool.
TEST_P(ShippedCatalog, CableStepsKeepTheDeviceNameAndStayOnTheirPlatform) {
    const LocaleCatalog catalog = loadShipped(GetParam());
    for (MessageKey key :
         {MessageKey::device_linux_step_select, MessageKey::device_cable_created}) {
        EXPECT_NE(catalog.text(key).find("Monitor of Virtual Audio Cable"), std::string::npos);
    }
    for (MessageKey key : {MessageKey::device_step_download, MessageKey::device_step_install,
                           MessageKey::device_step_select}) {
        for (const char* linuxWord : {"Linux", "pactl", "PulseAudio", "Monitor of"}) {
            EXPECT_EQ(catalog.text(key).find(linuxWord), std::string::npos)
                << messageKeyName(key) << " names " << linuxWord;
        }
    }
}

TEST(BuiltInCatalog, IsTheShippedEnglishOne) {
    const LocaleCatalog builtIn = LocaleCatalog::builtInEnglish();
    const LocaleCatalog shipped = loadShipped("en");
    for (std::size_t i = 0; i < kMessageKeyCount; ++i) {
        const auto key = static_cast<MessageKey>(i);
        EXPECT_EQ(builtIn.text(key), shipped.text(key)) << messageKeyName(key);
    }
    const CatalogLoad missing = loadCatalogOrEnglish("/nonexistent-locales", "tr");
    EXPECT_EQ(missing.failure, "unable to open locale catalog");
    EXPECT_EQ(missing.catalog.text(MessageKey::ui_mixer), shipped.text(MessageKey::ui_mixer));
    EXPECT_EQ(loadCatalogOrEnglish("/nonexistent-locales", "de").failure, "unsupported locale");
}

INSTANTIATE_TEST_SUITE_P(Locales, ShippedCatalog, ::testing::Values("en", "tr"));

TEST(ShippedCatalogs, TurkishIsTranslated) {
    const LocaleCatalog english = loadShipped("en");
    const LocaleCatalog turkish = loadShipped("tr");
    std::size_t differing = 0;
    for (std::size_t i = 0; i < kMessageKeyCount; ++i) {
        const auto key = static_cast<MessageKey>(i);
        differing += english.text(key) != turkish.text(key) ? 1 : 0;
    }
    // Product names, format names, key caps and bare number patterns may stay the same.
    EXPECT_GE(differing, 120u);
    EXPECT_NE(turkish.text(MessageKey::value_yes), english.text(MessageKey::value_yes));
}

}  // namespace
}  // namespace vellantro::core
