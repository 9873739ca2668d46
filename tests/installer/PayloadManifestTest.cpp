// The payload manifest decoded whole: each broken entry refuses only the step that uses it,
// with that step's own sentence, while the file as a whole goes through the engine's capped read.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "Outcome.h"
#include "TempHome.h"
#include "base/Json.h"
#include "installer/PayloadManifest.h"

namespace orvek::installer {
namespace {

namespace fs = std::filesystem;
using base::JsonValue;

// Each constant is the exact refusal text one accessor or the file read produces; the rows compare
// whole sentences, so a changed wording fails the matching rows.
constexpr const char* kNoPublisher = "Отсутствует проверенный издатель OpenCode.";
constexpr const char* kNoComponent = "Отсутствует компонент для этого Mac.";
constexpr const char* kNoHelperArchive = "Отсутствует компонент подключения.";
constexpr const char* kNoBinaryHash = "Отсутствует проверенная контрольная сумма подключения.";
constexpr const char* kUnsupported = "Неподдерживаемый файл настроек.";
constexpr const char* kTooLarge = "Файл настроек слишком большой.";
constexpr const char* kLink =
    "Путь содержит символическую ссылку. Выберите обычную локальную папку.";

// A valid team is ten characters of upper-case letters and digits: the rows show that nine,
// eleven, lower case, a dash and a number are all refused.
constexpr const char* kTeam = "ORVEKSBX01";
constexpr const char* kImageUrl = "https://downloads.example.com/OpenCode-2.1.4-arm64.dmg";
// 64 lower-case hex digits, the only form a hash is accepted in.
constexpr const char* kImageHash =
    "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";
constexpr const char* kArchiveUrl = "https://downloads.example.com/orvek-0.1.10-arm64.tar.gz";
// The pin passed to helperArchive(); the manifest's cli-arm64 sha256 must equal it exactly.
constexpr const char* kPin = "d91b6032f654ee4c7f276d725a8dfd2d2ce823dc16a65baf5a3143c11d901f86";
constexpr const char* kBinaryHash =
    "aa11bb22cc33dd44ee55ff6600112233445566778899aabbccddeeff00112233";
// The size comes from the decimal string "121400000" in validManifest(), parsed to 121'400'000.
const PayloadManifest::Download kImage{kImageUrl, kImageHash, 121'400'000};
// No size, because the valid manifest gives none for cli-arm64.
const PayloadManifest::Download kArchive{kArchiveUrl, kPin, std::nullopt};

// Every accessor passes on this object; each row mutates a fresh copy of it.
JsonValue validManifest() {
    return {{"desktopTeamID", kTeam},
            {"arm64", {{"url", kImageUrl}, {"sha256", kImageHash}, {"size", "121400000"}}},
            {"cli-arm64", {{"url", kArchiveUrl}, {"sha256", kPin}, {"binarySha256", kBinaryHash}}}};
}

// Each accessor's outcome: `test::kPassed` once it returned the value the valid file holds.
template <typename Value>
std::string outcomeOf(const std::function<Value()>& accessor, const Value& expected) {
    // Stays empty when the accessor throws, so only a value that was actually returned is
    // compared.
    std::optional<Value> value;
    const auto outcome = test::outcomeOf([&] { value = accessor(); });
    // A read that succeeds but yields the wrong value is reported as "another value" instead of
    // passing silently.
    if (value && *value != expected)
        return "another value";
    return outcome;
}

// All four default to kPassed, so a row names only the steps it expects to be refused.
struct Outcomes {
    std::string team = test::kPassed;
    std::string image = test::kPassed;
    std::string helperArchive = test::kPassed;
    std::string helperBinary = test::kPassed;
    bool operator==(const Outcomes&) const = default;
};

// Each accessor runs on its own, so one refusal does not keep the others from being checked.
Outcomes outcomesOf(const PayloadManifest& manifest) {
    return {outcomeOf<std::string>([&] { return manifest.desktopTeamID(); }, kTeam),
            outcomeOf<PayloadManifest::Download>([&] { return manifest.image(); }, kImage),
            outcomeOf<PayloadManifest::Download>([&] { return manifest.helperArchive(kPin); },
                                                 kArchive),
            outcomeOf<std::string>([&] { return manifest.helperBinarySha256(); }, kBinaryHash)};
}

// Found by gtest through argument-dependent lookup; failure messages then show all four outcomes.
void PrintTo(const Outcomes& outcomes, std::ostream* out) {
    *out << "{team: " << outcomes.team << "; image: " << outcomes.image
         << "; helper archive: " << outcomes.helperArchive
         << "; helper binary: " << outcomes.helperBinary << "}";
}

TEST(PayloadManifest, EachBrokenEntryRefusesOnlyTheStepThatUsesIt) {
    struct Row {
        const char* name;
        std::function<void(JsonValue&)> change;
        Outcomes outcomes;
    };
    // Each helper builds Outcomes with one refused step and the rest passing.
    const auto team = [](const char* text) { return Outcomes{.team = text}; };
    const auto image = [](const char* text) { return Outcomes{.image = text}; };
    const auto archive = [](const char* text) { return Outcomes{.helperArchive = text}; };
    const auto binary = [](const char* text) { return Outcomes{.helperBinary = text}; };
    const Row rows[] = {
        {"valid", [](JsonValue&) {}, {}},
        {"other keys are ignored",
         [](JsonValue& m) {
             // Unknown keys at the top and inside an entry must not affect any accessor.
             m["notes"] = JsonValue::array({1, 2});
             m["arm64"]["mirror"] = "https://mirror.example.com/a.dmg";
         },
         {}},
        {"no team", [](JsonValue& m) { m.erase("desktopTeamID"); }, team(kNoPublisher)},
        {"team of nine", [](JsonValue& m) { m["desktopTeamID"] = "ORVEKSBX1"; },
         team(kNoPublisher)},
        {"team of eleven", [](JsonValue& m) { m["desktopTeamID"] = "ORVEKSBX012"; },
         team(kNoPublisher)},
        {"team in lower case", [](JsonValue& m) { m["desktopTeamID"] = "orveksbx01"; },
         team(kNoPublisher)},
        {"team with a dash", [](JsonValue& m) { m["desktopTeamID"] = "ORVEK-SBX1"; },
         team(kNoPublisher)},
        {"team as a number", [](JsonValue& m) { m["desktopTeamID"] = 1234567890; },
         team(kNoPublisher)},
        {"no arm64 entry", [](JsonValue& m) { m.erase("arm64"); }, image(kNoComponent)},
        {"arm64 is text", [](JsonValue& m) { m["arm64"] = kImageUrl; }, image(kNoComponent)},
        {"a number inside arm64", [](JsonValue& m) { m["arm64"]["size"] = 121400000; },
         image(kNoComponent)},
        {"arm64 without url", [](JsonValue& m) { m["arm64"].erase("url"); }, image(kNoComponent)},
        {"arm64 without sha256", [](JsonValue& m) { m["arm64"].erase("sha256"); },
         image(kNoComponent)},
        {"no cli-arm64 entry",
         [](JsonValue& m) { m.erase("cli-arm64"); },
         {.helperArchive = kNoHelperArchive, .helperBinary = kNoBinaryHash}},
        {"cli-arm64 is an array",
         [](JsonValue& m) { m["cli-arm64"] = JsonValue::array(); },
         {.helperArchive = kNoHelperArchive, .helperBinary = kNoBinaryHash}},
        {"a number inside cli-arm64",
         [](JsonValue& m) { m["cli-arm64"]["size"] = 4096; },
         {.helperArchive = kNoHelperArchive, .helperBinary = kNoBinaryHash}},
        {"cli-arm64 without url", [](JsonValue& m) { m["cli-arm64"].erase("url"); },
         archive(kNoHelperArchive)},
        {"cli-arm64 without sha256", [](JsonValue& m) { m["cli-arm64"].erase("sha256"); },
         archive(kNoHelperArchive)},
        {"archive other than the pinned one",
         [](JsonValue& m) { m["cli-arm64"]["sha256"] = kImageHash; }, archive(kNoHelperArchive)},
        {"no binarySha256", [](JsonValue& m) { m["cli-arm64"].erase("binarySha256"); },
         binary(kNoBinaryHash)},
        {"binarySha256 in upper case",
         [](JsonValue& m) {
             // The hash must be in lower case: the same digits in upper case are refused.
             m["cli-arm64"]["binarySha256"] =
                 "AA11BB22CC33DD44EE55FF6600112233445566778899AABBCCDDEEFF00112233";
         },
         binary(kNoBinaryHash)},
        {"binarySha256 of 63 digits",
         [](JsonValue& m) { m["cli-arm64"]["binarySha256"] = std::string(kBinaryHash).substr(1); },
         binary(kNoBinaryHash)},
        {"every entry broken",
         [](JsonValue& m) {
             // An empty team, an empty arm64 object and a null cli-arm64 each refuse their own
             // step, and all four at once still leave read() passing.
             m["desktopTeamID"] = "";
             m["arm64"] = JsonValue::object();
             m["cli-arm64"] = nullptr;
         },
         {kNoPublisher, kNoComponent, kNoHelperArchive, kNoBinaryHash}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const test::TempHome home;
        auto manifest = validManifest();
        row.change(manifest);
        // Written under resources with the engine's file name, so read() goes through the same
        // file path as in use.
        home.write(fs::path("resources") / PayloadManifest::kFileName, manifest.dump());

        // Reading never refuses an entry: only the accessor of the step that needs it does.
        std::optional<PayloadManifest> read;
        // ASSERT, since the comparisons below dereference read.
        ASSERT_EQ(test::outcomeOf([&] { read = PayloadManifest::read(home / "resources"); }),
                  test::kPassed);
        EXPECT_EQ(outcomesOf(*read), row.outcomes);
        // The file read and the in-memory decode of the same JSON must give equal manifests.
        EXPECT_EQ(*read, PayloadManifest::fromObject(manifest));
    }
}

// Failures of the file itself (parse, type, size, absence, link) come out of read() before any
// entry is examined.
TEST(PayloadManifest, FileFailuresPassThroughBeforeAnyEntryIsLookedAt) {
    const test::TempHome home;
    const auto resources = home / "resources";
    const auto file = resources / PayloadManifest::kFileName;
    // A valid manifest padded with spaces to exactly `size` bytes.
    const auto padded = [](std::size_t size) {
        auto bytes = validManifest().dump();
        bytes.resize(size, ' ');
        return bytes;
    };
    struct Row {
        const char* name;
        std::function<void()> arrange;
        std::string outcome;
    };
    const Row rows[] = {
        {"not JSON", [&] { home.write(file.lexically_relative(home.path()), "{\"arm64\": "); },
         "json"},
        {"an array", [&] { home.write(file.lexically_relative(home.path()), "[]"); }, kUnsupported},
        {"a string", [&] { home.write(file.lexically_relative(home.path()), "\"arm64\""); },
         kUnsupported},
        {"1,048,576 bytes",
         [&] { home.write(file.lexically_relative(home.path()), padded(1'048'576)); },
         test::kPassed},
        {"1,048,577 bytes",
         [&] { home.write(file.lexically_relative(home.path()), padded(1'048'577)); }, kTooLarge},
        {"missing", [&] { fs::remove(file); },
         "errno " + std::to_string(ENOENT) + " at " + file.string()},
        {"a link to a valid manifest",
         [&] {
             // The link's target is a valid manifest, so the refusal comes only from the link
             // itself.
             home.write("elsewhere.json", validManifest().dump());
             fs::create_symlink(home / "elsewhere.json", file);
         },
         kLink},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from an existing folder with no file, so no row sees what the previous
        // one left behind.
        fs::create_directories(resources);
        fs::remove(file);
        row.arrange();
        std::optional<PayloadManifest> read;
        EXPECT_EQ(test::outcomeOf([&] { read = PayloadManifest::read(resources); }), row.outcome);
        // Only the row at exactly the cap produces a manifest, and its entries must all pass.
        if (read) {
            EXPECT_EQ(outcomesOf(*read), Outcomes{});
        }
    }
}

// A size is only ASCII digits: "007" reads as 7, and UINT64_MAX reads as itself while one more
// overflows to nullopt. "0", signs, spaces, an exponent, a decimal point and a digit outside 0–9
// all give nullopt.
TEST(PayloadManifest, ASizeIsAPositiveCountInDecimalDigitsOrNothing) {
    struct Row {
        const char* text;
        std::optional<std::uint64_t> size;
    };
    const Row rows[] = {
        {"121400000", 121'400'000},
        {"1", 1},
        {"007", 7},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"0", std::nullopt},
        {"", std::nullopt},
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {"5 ", std::nullopt},
        {" 5", std::nullopt},
        {"1e6", std::nullopt},
        {"12.5", std::nullopt},
        {"٣", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        auto manifest = validManifest();
        // The same text goes into both entries, so both accessors parse it.
        manifest["arm64"]["size"] = row.text;
        manifest["cli-arm64"]["size"] = row.text;
        const auto read = PayloadManifest::fromObject(manifest);
        EXPECT_EQ(read.image().size, row.size);
        EXPECT_EQ(read.helperArchive(kPin).size, row.size);
        // An unreadable size is no refusal: the entry keeps it as written for the release's check.
        ASSERT_TRUE(read.imageEntry());
        // The entry keeps the raw text as written.
        EXPECT_EQ(read.imageEntry()->size, row.text);
    }
    // An absent size also gives nullopt.
    auto manifest = validManifest();
    manifest["arm64"].erase("size");
    EXPECT_EQ(PayloadManifest::fromObject(manifest).image().size, std::nullopt);
}

} // namespace
} // namespace orvek::installer
