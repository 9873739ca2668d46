#include "skills/AwarenessTransaction.h"

#include <unistd.h>

#include <cerrno>

#include "base/Base64.h"
#include "base/FilePrimitives.h"
#include "base/Flush.h"
#include "base/Json.h"
#include "base/PathPresence.h"
#include "base/PlatformError.h"
#include "config/ConfigReader.h"
#include "config/PreservedConfig.h"

namespace orvek::skills::AwarenessTransaction {

namespace fs = std::filesystem;

namespace {

// Each of the record's four members is the Base64 form of a settings file of at most
// `base::kReadLimit` bytes, and the serialiser writes each "/" of it as "\/": two bytes for every
// Base64 character at worst. With room for the names and punctuation this bounds every record
// written, by this code or by releases that wrote the same members, so each can be read back.
constexpr std::size_t kEncodedFileLimit = 2 * ((base::kReadLimit + 2) / 3 * 4);
constexpr std::size_t kRecordLimit = 4 * kEncodedFileLimit + 4096;

std::optional<base::Bytes> decodedMember(const base::JsonValue& record, const char* key) {
    const auto member = record.find(key);
    if (member == record.end() || !member->is_string())
        return std::nullopt;
    return base::base64Decode(member->get_ref<const std::string&>());
}

void removeFile(const fs::path& path) {
    base::noLinks(path);
    if (::unlink(path.c_str()) != 0)
        throw base::PlatformError(errno, "удалить файл", path);
    base::flushToDrive(path.parent_path());
}

// The files the record protects, then their folder, reach stable storage before the record
// goes: a power cut then finds either the record or both files as the record left them.
void release(const fs::path& folder) {
    for (const char* name : {kAgentsName, kStateName})
        if (const auto path = folder / name; base::presentOrFail(path))
            base::flushToStableStorage(path);
    base::flushToStableStorage(folder);
    removeFile(folder / kPendingName);
}

// The record's bytes, known before anything is written; throws "Файл настроек слишком большой."
// for a file over the settings limit or a record the next run could not read back.
base::Bytes serialised(const Change& change) {
    const auto fits = [](const std::optional<base::Bytes>& bytes) {
        return !bytes || bytes->size() <= base::kReadLimit;
    };
    // A file the next run could not read back would stop every later run at the same place.
    if (!fits(change.oldAgents) || !fits(change.oldState) || !fits(change.newAgents) ||
        !fits(change.newState))
        throw base::tooLarge();
    base::JsonValue record = base::JsonValue::object();
    record["newAgents"] = base::base64Encode(change.newAgents);
    record["newState"] = base::base64Encode(change.newState);
    if (change.oldAgents)
        record["oldAgents"] = base::base64Encode(*change.oldAgents);
    if (change.oldState)
        record["oldState"] = base::base64Encode(*change.oldState);
    auto bytes = base::json(record);
    if (bytes.size() > kRecordLimit)
        throw base::tooLarge();
    return bytes;
}

// Brings one file from `current` to `updated`: created when it did not exist, otherwise
// replaced only while it still holds `current`.
void commit(const fs::path& path, const std::optional<base::Bytes>& current,
            const base::Bytes& updated, const base::CrashPoints& points) {
    const auto name = path.filename().string();
    if (current) {
        base::CrashPoints guarded;
        if (points)
            guarded = [&](base::CrashPoint point, std::string_view) { points(point, name); };
        config::PreservedConfig::write(path, *current, updated, guarded);
    } else {
        base::create(path, updated);
    }
    base::reach(points, base::CrashPoint::committed, name);
}

// `recovery`, telling whether the pair ended committed (true) or rolled back (false).
bool settle(const fs::path& folder) {
    const auto pending = folder / kPendingName;
    base::noLinks(pending);
    if (!base::presentOrFail(pending))
        return false;
    const auto record = base::readObject(pending, kRecordLimit);
    const auto newAgents = decodedMember(record, "newAgents");
    const auto newState = decodedMember(record, "newState");
    if (!newAgents || !newState)
        throw config::ConfigReader::failure();

    const auto agentsPath = folder / kAgentsName;
    const auto statePath = folder / kStateName;
    base::noLinks(agentsPath);
    base::noLinks(statePath);
    const auto currentAgents = base::readIfPresent(agentsPath);
    const auto currentState = base::readIfPresent(statePath);
    const auto oldAgents = decodedMember(record, "oldAgents");
    const auto oldState = decodedMember(record, "oldState");

    if (currentState == newState && currentAgents == newAgents) {
        release(folder);
        return true;
    }

    // Not both committed: roll back. The state is written last, so it must still be the old one.
    if (currentState != oldState)
        throw config::ConfigReader::failure();
    if (!currentAgents) {
        if (oldAgents)
            throw config::ConfigReader::failure();
    } else if (*currentAgents != *newAgents) {
        if (*currentAgents != oldAgents)
            throw config::ConfigReader::failure();
    } else if (oldAgents) {
        if (*oldAgents != *newAgents)
            config::PreservedConfig::write(agentsPath, *newAgents, *oldAgents);
    } else {
        // The transaction created the file; it goes only while it still holds what it wrote.
        base::noLinks(agentsPath);
        if (base::read(agentsPath) != *newAgents)
            throw config::ConfigReader::failure();
        removeFile(agentsPath);
    }
    release(folder);
    return false;
}

} // namespace

void check(const Change& change) {
    (void)serialised(change);
}

void recovery(const fs::path& folder) {
    (void)settle(folder);
}

void write(const fs::path& folder, const Change& change, const base::CrashPoints& points) {
    const auto record = serialised(change);
    // Durable before either file changes, so a crash after it can always be rolled back: its full
    // flush comes before its name, and the first commit's full flush before that file changes.
    base::create(folder / kPendingName, record);
    base::reach(points, base::CrashPoint::recorded);
    commit(folder / kAgentsName, change.oldAgents, change.newAgents, points);
    commit(folder / kStateName, change.oldState, change.newState, points);
    // Another program may have put a file back meanwhile; the pair is then rolled back, and
    // that is no success.
    if (!settle(folder))
        throw config::ConfigReader::failure();
}

} // namespace orvek::skills::AwarenessTransaction
