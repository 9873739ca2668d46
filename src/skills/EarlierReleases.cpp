/*
 * Turns the package's record of what earlier releases placed into two lookup tables, then answers
 * whether a skill file's hash or a role's workspace matches one of them. `load` checks the whole
 * record as it fills the tables. Any member of the wrong shape, any malformed hash or any read
 * failure gives an empty result, so callers see either the full record or none of it.
 */
#include "skills/EarlierReleases.h"

#include "base/FilePrimitives.h"
#include "base/Json.h"

namespace orvek::skills {

namespace {

constexpr const char* kRecordName = "toolkit/earlier-releases.json";

// Only exactly 64 lowercase hexadecimal characters pass. An uppercase or shorter value makes
// `load` reject the whole record.
bool isHash(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

} // namespace

bool EarlierReleases::knownSkill(const std::string& name, const std::string& hash) const {
    const auto known = skills.find(name);
    return known != skills.end() && known->second.contains(hash);
}

const std::vector<EarlierReleases::HashMap>&
EarlierReleases::workspacesOf(const std::string& role) const {
    // The static empty vector lets an unknown role still get a reference that outlives the call.
    static const std::vector<HashMap> kNone;
    const auto known = workspaces.find(role);
    return known == workspaces.end() ? kNone : known->second;
}

EarlierReleases EarlierReleases::load(const installer::Locations& locations) {
    EarlierReleases releases;
    try {
        const auto record = base::readObject(locations.resources() / kRecordName);
        const auto skills = record.find("skills");
        const auto workspaces = record.find("workspaces");
        if (skills == record.end() || !skills->is_object() || workspaces == record.end() ||
            !workspaces->is_object())
            return {};
        // Each skill name must map to an array of strings. Hashes go into a set, so a repeated
        // hash counts once.
        for (const auto& [name, hashes] : skills->items()) {
            if (!hashes.is_array())
                return {};
            for (const auto& hash : hashes) {
                if (!hash.is_string() || !isHash(hash.get<std::string>()))
                    return {};
                releases.skills[name].insert(hash.get<std::string>());
            }
        }
        for (const auto& [role, built] : workspaces->items()) {
            if (!built.is_array())
                return {};
            for (const auto& workspace : built) {
                auto hashes = base::stringMap(workspace);
                // A workspace that is not a string map, or that lists no files, is malformed.
                if (!hashes || hashes->empty())
                    return {};
                for (const auto& [relative, hash] : *hashes)
                    if (!isHash(hash))
                        return {};
                releases.workspaces[role].push_back(std::move(*hashes));
            }
        }
    } catch (const std::exception&) {
        // Returning `{}` rather than `releases` drops whatever was already filled in before the
        // failure.
        return {};
    }
    return releases;
}

} // namespace orvek::skills
